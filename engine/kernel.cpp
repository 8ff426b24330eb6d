#include "engine/engine.hpp"

namespace memband::engine {

const char* kernel_name(Kernel kernel) {
  switch (kernel) {
    case Kernel::copy:
      return "copy";
    case Kernel::scale:
      return "scale";
    case Kernel::add:
      return "add";
    case Kernel::triad:
      return "triad";
    case Kernel::read:
      return "read";
    case Kernel::write:
      return "write";
  }
  return "?";
}

bool kernel_from_name(std::string_view name, Kernel& kernel) {
  for (Kernel candidate : kAllKernels) {
    if (name == kernel_name(candidate)) {
      kernel = candidate;
      return true;
    }
  }
  return false;
}

unsigned words_per_element(Kernel kernel) {
  switch (kernel) {
    case Kernel::copy:
    case Kernel::scale:
      return 2;
    case Kernel::add:
    case Kernel::triad:
      return 3;
    case Kernel::read:
    case Kernel::write:
      return 1;
  }
  return 0;
}

}  // namespace memband::engine
