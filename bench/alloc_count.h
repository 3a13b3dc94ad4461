// Counts heap allocations: replaces the global operator new and delete and
// malloc, calloc and realloc with forms that count each call and hand it to
// the C library. Include in exactly one source of a benchmark executable;
// read bench::AllocationCount() before and after the code measured.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace bench {

inline std::atomic<uint64_t> gAllocationCount{0};

// Allocations made so far by every thread.
inline uint64_t AllocationCount() { return gAllocationCount.load(std::memory_order_relaxed); }

inline void* CountedAllocation(size_t size) {
  gAllocationCount.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size == 0 ? 1 : size);
}

}  // namespace bench

extern "C" void* malloc(size_t size) { return bench::CountedAllocation(size); }
extern "C" void* calloc(size_t count, size_t size) {
  bench::gAllocationCount.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  bench::gAllocationCount.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) { __libc_free(p); }

void* operator new(size_t size) {
  void* p = bench::CountedAllocation(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return bench::CountedAllocation(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return bench::CountedAllocation(size);
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __libc_free(p); }
