/*
 * Wraps a few system calls whose form differs by platform: stdout's mode, the console input's
 * name, and page-level memory. Each function picks its platform's branch at compile time.
 * map_fresh_memory() and unmap_fresh_memory() work as a pair with no record kept here, so the
 * caller holds both the pointer and the size.
 */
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
  // Start rounded up, end rounded down, so only pages wholly inside the range are advised: 0x3000
  // bytes at 0x1100 give 0x2000 to 0x4000. A range holding no whole page is skipped.
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kPage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

void* map_fresh_memory(std::size_t bytes, std::size_t alignment) {
#ifdef _WIN32
  (void)bytes;
  (void)alignment;
  return nullptr;
#else
  // The last test keeps bytes + alignment from wrapping round to a small mapping.
  if (bytes == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 ||
      bytes > SIZE_MAX - alignment) {
    return nullptr;
  }
  // Mapped with room to spare, then trimmed to an aligned start and `bytes`.
  const std::size_t mapped = bytes + alignment;
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  // With alignment 0x200000, a start of 0x7f0000001000 becomes 0x7f0000200000, and the 0x1ff000
  // bytes before it are unmapped.
  const std::uintptr_t aligned = (start + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
  if (aligned > start) munmap(memory, aligned - start);
  const std::uintptr_t end = start + mapped;
  if (end > aligned + bytes)
    munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  return reinterpret_cast<void*>(aligned);
#endif
}

void unmap_fresh_memory(void* begin, std::size_t bytes) {
#ifndef _WIN32
  if (begin != nullptr) munmap(begin, bytes);
#else
  (void)begin;
  (void)bytes;
#endif
}

}  // namespace memband::platform
