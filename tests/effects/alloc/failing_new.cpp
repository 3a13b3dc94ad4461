/*
 * Replaces the program's global operator new and delete with versions that go through Allocate and
 * Release. Arm resets the shared atomics and picks a number; while armed, Allocate numbers the
 * requests and gives null for the chosen one, which the throwing forms turn into std::bad_alloc.
 * Disarm ends the numbering, and Failed can be read until the next Arm.
 */
#include "failing_new.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace failing_new {
namespace {

std::atomic<bool> armed{false};
std::atomic<bool> failed{false};
std::atomic<uint64_t> count{0};
std::atomic<uint64_t> failAt{UINT64_MAX};

// Reached through pointers the compiler cannot see through, so that it does
// not pair the replaced operators with malloc and free.
void* (*volatile allocateFn)(std::size_t) = std::malloc;
void (*volatile releaseFn)(void*) = std::free;

}  // namespace

void Arm(uint64_t at) {
  count = 0;
  failed = false;
  failAt = at;
  // Set last, so that no request is numbered against the previous run's count or target.
  armed = true;
}

uint64_t Disarm() {
  armed = false;
  return count.load();
}

bool Failed() { return failed.load(); }

void* Allocate(std::size_t size) {
  if (armed.load(std::memory_order_relaxed)) {
    // fetch_add gives the count before the increment, so two threads cannot draw the same number.
    if (count.fetch_add(1) == failAt.load()) {
      failed = true;
      return nullptr;
    }
  }
  // operator new must return a non-null pointer even for size 0, which malloc(0) need not.
  return allocateFn(size != 0 ? size : 1);
}

void Release(void* p) { releaseFn(p); }

}  // namespace failing_new

void* operator new(std::size_t size) {
  if (void* p = failing_new::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = failing_new::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return failing_new::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return failing_new::Allocate(size);
}
void operator delete(void* p) noexcept { failing_new::Release(p); }
void operator delete[](void* p) noexcept { failing_new::Release(p); }
void operator delete(void* p, std::size_t) noexcept { failing_new::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { failing_new::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { failing_new::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { failing_new::Release(p); }
