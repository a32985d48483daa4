// Memory for the engine's large tables and pools. Their entries are reached
// in no particular order, so on Linux they are backed by huge pages where the
// system allows it: one translation entry covers 2 MiB instead of 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace toposweep {

// At least `bytes` of uninitialised memory; throws std::bad_alloc.
void* AllocateLarge(size_t bytes);
void ReleaseLarge(void* p) noexcept;
// Gives back to the system the whole pages in [p, p + bytes) of memory from
// AllocateLarge that will not be read again; where it cannot, does nothing.
// Reading them later gives zeros on Linux.
void DiscardLarge(void* p, size_t bytes) noexcept;

// Page sizes of the memory from ReserveLarge.
constexpr size_t kSmallPageBytes = 4096, kHugePageBytes = size_t{2} << 20;

// Address space for `bytes` of uninitialised memory that the system supplies
// a page at a time as it is first touched (on Linux an anonymous mapping, in
// huge pages where the system allows it when huge_pages is set, else in small
// ones), so that what is never reached costs nothing. A reservation of small
// pages may be one given back before, its first pages still there with what
// was written to them. Throws std::bad_alloc. Free with ReleaseReserved, the
// same size and the same huge_pages.
void* ReserveLarge(size_t bytes, bool huge_pages);
void ReleaseReserved(void* p, size_t bytes, bool huge_pages) noexcept;

// An allocator for vectors that are large tables.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) noexcept { ReleaseLarge(p); }
  friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace toposweep
