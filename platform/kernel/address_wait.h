// Waiting on a 32-bit word, in the manner of WaitOnAddress: a thread blocks
// while the word holds an expected value, and a waker that changed the word
// releases every thread blocked on it with one call.
#pragma once

#include <atomic>
#include <cstdint>

// Blocks while `word` holds `expected`, for at most `timeoutMs` milliseconds.
// Returns early, possibly spuriously, when the word changes or a waker calls
// WakeAllOnAddress; callers re-check their own condition. False when the time
// ran out.
bool WaitOnAddressFor(const std::atomic<uint32_t>& word, uint32_t expected,
                      uint32_t timeoutMs) noexcept;

// Releases every thread blocked on `word`.
void WakeAllOnAddress(const std::atomic<uint32_t>& word) noexcept;

// One pause of a spin loop: tells the processor the thread is waiting.
inline void SpinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
