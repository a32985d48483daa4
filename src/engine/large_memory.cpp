/*
 * Hands out memory from the heap or, on Linux, as anonymous mappings whose pages take up memory
 * once touched. A block goes back through the release function paired with its source, and running
 * out is reported as std::bad_alloc.
 */
#include "engine/large_memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace toposweep {

void* AllocateLarge(size_t bytes) {
  // malloc(0) may return null, which would pass for exhaustion.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void ReleaseLarge(void* p) noexcept {
  std::free(p);
}

void* ReserveLarge(size_t bytes, bool huge_pages) {
#if defined(__linux__)
  // Huge pages need a 2 MiB boundary: a larger mapping is cut down to one.
  const size_t slack = huge_pages ? kHugePageBytes : 0;
  // The second test keeps bytes + slack from wrapping.
  if (bytes == 0 || bytes > SIZE_MAX - slack) throw std::bad_alloc();
  void* p = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  if (slack != 0) {
    // Rounds up: 0x201000 becomes 0x400000, so 0x1ff000 bytes go in front and the slack's other
    // 0x1000 behind.
    const uintptr_t aligned = (begin + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
    if (aligned > begin) munmap(p, aligned - begin);
    const uintptr_t end = begin + bytes + slack;
    if (end > aligned + bytes)
      munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    begin = aligned;
  }
  // Advice only: without huge pages the memory works all the same.
  madvise(reinterpret_cast<void*>(begin), bytes, huge_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return reinterpret_cast<void*>(begin);
#else
  (void)huge_pages;
  return AllocateLarge(bytes);
#endif
}

// Needs the size given to ReserveLarge, since munmap keeps no record of it.
void ReleaseReserved(void* p, size_t bytes) noexcept {
#if defined(__linux__)
  munmap(p, bytes);
#else
  (void)bytes;
  ReleaseLarge(p);
#endif
}

void DiscardLarge(void* p, size_t bytes) noexcept {
#if defined(__linux__)
  constexpr uintptr_t kPage = 4096;
  // Rounds inward, sparing neighbours on shared pages: 0x1800 with 0x2000 bytes drops just 0x2000
  // to 0x3000.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace toposweep
