// Memory for the engine's large tables and pools. Their entries are reached
// in no particular order, so on Linux they are backed by huge pages where the
// system allows it: one translation entry covers 2 MiB instead of 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace toposweep {

// At least `bytes` of uninitialised memory from the heap; throws std::bad_alloc.
void* AllocateLarge(size_t bytes);
void ReleaseLarge(void* p) noexcept;
// Gives back to the system the whole pages in [p, p + bytes) of memory from
// ReserveLarge that will not be read again; where it cannot, does nothing.
// Reading them later gives zeros on Linux.
void DiscardLarge(void* p, size_t bytes) noexcept;

// Page sizes of the memory from ReserveLarge.
constexpr size_t kSmallPageBytes = 4096, kHugePageBytes = size_t{2} << 20;

// Address space for `bytes` of memory that the system supplies a page at a
// time as it is first touched (on Linux an anonymous mapping, in huge pages
// where the system allows it when huge_pages is set, else in small ones), so
// that what is never reached costs nothing; uninitialised elsewhere. Throws
// std::bad_alloc. Free with ReleaseReserved and the same size.
void* ReserveLarge(size_t bytes, bool huge_pages);
void ReleaseReserved(void* p, size_t bytes) noexcept;

// Whether memory fresh from ReserveLarge reads as zeros.
#if defined(__linux__)
inline constexpr bool kReservedIsZero = true;
#else
inline constexpr bool kReservedIsZero = false;
#endif

// A table of plain entries in memory from ReserveLarge. A new table of zeros
// costs no pass of its own where the system maps fresh pages as zeros, and
// its pages come as entries reach them; with keep, the memory stays from one
// assignment to the next. A table of fewer than kHeapTableBytes is on the
// heap: mapping and unmapping it would cost a small image more than its sweep.
inline constexpr size_t kHeapTableBytes = size_t{256} << 10;
template <class T>
class LargeTable {
 public:
  static_assert(std::is_trivially_copyable_v<T>);
  LargeTable() = default;
  LargeTable(const LargeTable&) = delete;
  LargeTable& operator=(const LargeTable&) = delete;
  LargeTable(LargeTable&& other) noexcept { *this = std::move(other); }
  LargeTable& operator=(LargeTable&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      reserved_ = std::exchange(other.reserved_, 0);
      heap_ = std::exchange(other.heap_, false);
    }
    return *this;
  }
  ~LargeTable() { Release(); }

  // n entries of 0. Throws std::bad_alloc.
  void AssignZero(size_t n, bool huge_pages, bool keep) {
    const bool fresh = Reserve(n, huge_pages, keep);
    if (!fresh || !kReservedIsZero) std::memset(static_cast<void*>(data_), 0, n * sizeof(T));
  }
  // n entries whose values are not set. Throws std::bad_alloc.
  void AssignAny(size_t n, bool huge_pages) { Reserve(n, huge_pages, false); }
  // No entries; the memory stays with keep.
  void Clear(bool keep) {
    size_ = 0;
    if (!keep) Release();
  }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* data() { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes of address space held.
  size_t reserved_bytes() const { return reserved_; }

 private:
  // Room for n entries; true when the memory is fresh from the system.
  bool Reserve(size_t n, bool huge_pages, bool keep) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    size_ = n;
    if (keep && bytes <= reserved_) return false;
    Release();
    size_ = n;
    if (bytes == 0) return false;
    heap_ = bytes < kHeapTableBytes;
    data_ = static_cast<T*>(heap_ ? AllocateLarge(bytes) : ReserveLarge(bytes, huge_pages));
    reserved_ = bytes;
    return !heap_;
  }
  void Release() noexcept {
    if (data_ != nullptr) {
      if (heap_) {
        ReleaseLarge(data_);
      } else {
        ReleaseReserved(data_, reserved_);
      }
    }
    data_ = nullptr;
    reserved_ = 0;
    size_ = 0;
    heap_ = false;
  }
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t reserved_ = 0;
  bool heap_ = false;  // from AllocateLarge, not ReserveLarge
};

}  // namespace toposweep
