#include "platform/platform.hpp"

#include <cstdint>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <cstdio>
#else
#include <sys/mman.h>
#endif

namespace memband::platform {

void use_binary_stdout() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

const char* console_input_name() {
#ifdef _WIN32
  return "CONIN$";
#else
  return "/dev/stdin";
#endif
}

void advise_huge_pages(void* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kPage = 4096;
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kPage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

}  // namespace memband::platform
