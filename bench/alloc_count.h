// Counts the heap allocations made through operator new in the benchmark
// program that includes this header (once, in one source file): replace the
// global allocation functions and read AllocationCount() around a call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {

inline std::atomic<uint64_t> allocationCount{0};

inline uint64_t AllocationCount() { return allocationCount.load(std::memory_order_relaxed); }

// Reached through pointers the compiler cannot see through, so that it does
// not pair the replaced operators with malloc and free and warn.
inline void* (*volatile allocateFn)(std::size_t) = std::malloc;
inline void (*volatile releaseFn)(void*) = std::free;

inline void* CountedAllocate(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  return allocateFn(size != 0 ? size : 1);
}
inline void Release(void* p) { releaseFn(p); }

}  // namespace bench

void* operator new(std::size_t size) {
  if (void* p = bench::CountedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = bench::CountedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return bench::CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return bench::CountedAllocate(size);
}
void operator delete(void* p) noexcept { bench::Release(p); }
void operator delete[](void* p) noexcept { bench::Release(p); }
void operator delete(void* p, std::size_t) noexcept { bench::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { bench::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { bench::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { bench::Release(p); }
