// Makes one chosen heap allocation through operator new fail: this test
// program replaces the global allocation functions (failing_new.cpp). While
// armed, the allocation numbered `failAt` (from 0, counted over every thread)
// fails: the throwing forms throw std::bad_alloc, the nothrow forms return
// null. Disarmed, allocations are only counted.
#pragma once

#include <cstdint>

namespace failing_new {

// Starts counting from 0; allocation `failAt` will fail (UINT64_MAX: none).
void Arm(uint64_t failAt);
// Stops failing; returns how many allocations were made since Arm.
uint64_t Disarm();
// Whether the armed failure happened.
bool Failed();

}  // namespace failing_new
