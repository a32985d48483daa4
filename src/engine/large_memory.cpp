#include "engine/large_memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>

#include <mutex>
#include <type_traits>
#endif

namespace toposweep {

#if defined(__linux__)
namespace {

// Reservations given back to ReleaseRecycled, each with its first
// kSpareResident bytes of pages; the rest have gone back to the system.
constexpr size_t kSpareCount = 8;
constexpr size_t kSpareResident = size_t{512} << 10;

struct Spares {
  std::mutex mutex;
  void* p[kSpareCount] = {};
  size_t bytes[kSpareCount] = {};
  size_t count = 0;
  bool closed = false;  // the statics are going: nothing more is kept
};
// Set up before any code runs and never torn down, so that an engine that
// outlives the other statics still finds it.
static_assert(std::is_trivially_destructible_v<Spares>);
constinit Spares spares;

// Unmaps the spares and keeps no more once the statics go (at exit, or when
// the library is unloaded), before any engine made earlier gives its pools back.
struct CloseSpares {
  ~CloseSpares() {
    std::lock_guard<std::mutex> lock(spares.mutex);
    for (size_t i = 0; i < spares.count; ++i) munmap(spares.p[i], spares.bytes[i]);
    spares.count = 0;
    spares.closed = true;
  }
};

Spares& SpareReservations() {
  static CloseSpares close;
  return spares;
}

void* TakeSpare(size_t bytes) {
  Spares& s = SpareReservations();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (size_t i = 0; i < s.count; ++i) {
    if (s.bytes[i] != bytes) continue;
    void* p = s.p[i];
    --s.count;
    s.p[i] = s.p[s.count];
    s.bytes[i] = s.bytes[s.count];
    return p;
  }
  return nullptr;
}

bool KeepSpare(void* p, size_t bytes) {
  Spares& s = SpareReservations();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closed || s.count == kSpareCount) return false;
  }
  // Before it is listed: once there, another engine may take it.
  if (bytes > kSpareResident &&
      madvise(static_cast<char*>(p) + kSpareResident, bytes - kSpareResident, MADV_DONTNEED) != 0) {
    return false;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.closed || s.count == kSpareCount) return false;
  s.p[s.count] = p;
  s.bytes[s.count] = bytes;
  ++s.count;
  return true;
}

}  // namespace
#endif

void* AllocateLarge(size_t bytes) {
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
  if (bytes == 0 || bytes > SIZE_MAX - slack) throw std::bad_alloc();
  void* p = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  if (slack != 0) {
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

void ReleaseReserved(void* p, size_t bytes) noexcept {
#if defined(__linux__)
  munmap(p, bytes);
#else
  (void)bytes;
  ReleaseLarge(p);
#endif
}

void* ReserveRecycled(size_t bytes, bool huge_pages) {
#if defined(__linux__)
  if (!huge_pages) {
    if (void* spare = TakeSpare(bytes)) return spare;
  }
#endif
  return ReserveLarge(bytes, huge_pages);
}

void ReleaseRecycled(void* p, size_t bytes, bool huge_pages) noexcept {
#if defined(__linux__)
  if (!huge_pages && KeepSpare(p, bytes)) return;
#else
  (void)huge_pages;
#endif
  ReleaseReserved(p, bytes);
}

void DiscardLarge(void* p, size_t bytes) noexcept {
#if defined(__linux__)
  constexpr uintptr_t kPage = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace toposweep
