// Work spread over threads for the stages of an analysis whose items are
// independent: each item writes only its own slot, and the caller puts the
// slots together in item order, so the result is that of one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <system_error>
#include <vector>

// Compilers whose runtime has no threads (MinGW-w64's win32 thread model, with
// which the Windows DLL is built) run every stage on the calling thread.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define TOPOSWEEP_HAS_THREADS 1
#include <mutex>
#include <thread>
#else
#define TOPOSWEEP_HAS_THREADS 0
#endif

namespace toposweep {

// The threads an analysis asked for `requested` uses: one per core for 0.
inline unsigned ThreadCount(int32_t requested) {
#if TOPOSWEEP_HAS_THREADS
  if (requested > 0) return static_cast<unsigned>(requested);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
#else
  (void)requested;
  return 1;
#endif
}

// Calls task(i) for every i in 0..count-1 on up to `threads` threads, the
// calling one among them, each taking the next index when it is done with
// one; returns when every call has returned. A thread that cannot be started
// leaves its share to the others. When a call throws, the others stop taking
// indices and the first exception is rethrown here.
template <class Task>
void ParallelFor(size_t count, unsigned threads, Task&& task) {
  if (threads > count) threads = static_cast<unsigned>(count);
  if (!TOPOSWEEP_HAS_THREADS || threads <= 1) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
#if TOPOSWEEP_HAS_THREADS
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next.store(count, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: fewer do the work
    }
  }
  work();
  for (std::thread& h : helpers) h.join();
  if (failure) std::rethrow_exception(failure);
#endif
}

}  // namespace toposweep
