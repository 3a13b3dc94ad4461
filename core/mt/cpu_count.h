// The "ForceNumCPUs" override of the processor count used for threading.
//
// RIPInitialize reads the preference and hands the value over here; it stays
// in force until the next call. MTGetCPUCount applies it: the override when
// set, else the count the multi-threading manager recorded, else the hardware
// concurrency.
#pragma once

// Largest processor count the override may name; values outside 1 ..
// kMaxForcedCPUCount count as not set.
inline constexpr int kMaxForcedCPUCount = 1024;

// Sets the override; a value below 1 or above kMaxForcedCPUCount clears it.
void SetForcedCPUCount(int count);

// The override, or 0 when none is set.
int GetForcedCPUCount();
