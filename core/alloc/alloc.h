// The library's own allocation helpers, and the seam through which tests
// make an allocation fail.
//
// The helpers behave as std::malloc, std::calloc and new (std::nothrow): null
// on failure, memory released with std::free or delete as usual. Every call
// counts as one allocation for FailAllocations, so a test can make each
// allocation of an operation fail in turn and check that the operation fails
// cleanly (null or 0, nothing leaked, nothing changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace rip_alloc_detail {
// False when the seam makes this allocation fail.
bool Allowed() noexcept;
}  // namespace rip_alloc_detail

void* RipMalloc(size_t bytes) noexcept;
void* RipCalloc(size_t count, size_t bytes) noexcept;

template <class T, class... Args>
T* RipNew(Args&&... args) noexcept {
  if (!rip_alloc_detail::Allowed()) return nullptr;
  return new (std::nothrow) T(std::forward<Args>(args)...);
}

// Value-initialised elements, as new (std::nothrow) T[count]().
template <class T>
T* RipNewArray(size_t count) noexcept {
  if (!rip_alloc_detail::Allowed()) return nullptr;
  return new (std::nothrow) T[count]();
}

// Test hook: after `afterSuccesses` more allocations through the helpers
// succeed, the next `count` fail as if memory were exhausted. A count of 0
// ends the failures. Allocations of every thread count.
void FailAllocations(int count, int afterSuccesses = 0) noexcept;
// Injected failures not yet given (0 once all have happened or none are
// set): a test sees from it whether an operation reached the allocation
// meant to fail.
int PendingAllocationFailures() noexcept;
