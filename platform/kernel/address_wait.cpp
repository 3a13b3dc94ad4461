/*
 * Blocks and wakes threads through the Linux futex call, with the caller's atomic itself as the
 * kernel's wait word.
 */
#include "platform/kernel/address_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t),
              "the futex word must be a plain 32-bit word");

namespace {

uint32_t* WordAddress(const std::atomic<uint32_t>& word) noexcept {
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

}  // namespace

bool WaitOnAddressFor(const std::atomic<uint32_t>& word, uint32_t expected,
                      uint32_t timeoutMs) noexcept {
  timespec relative{};
  relative.tv_sec = static_cast<time_t>(timeoutMs / 1000);
  // 1500 ms becomes 1 s and 500,000,000 ns; the remainder keeps tv_nsec below one second, as the
  // kernel requires.
  relative.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
  const long r =
      syscall(SYS_futex, WordAddress(word), FUTEX_WAIT_PRIVATE, expected, &relative, nullptr, 0);
  // Only a timeout gives false; a word that already differs (EAGAIN) or a signal (EINTR) counts as
  // a wake.
  return !(r == -1 && errno == ETIMEDOUT);
}

void WakeAllOnAddress(const std::atomic<uint32_t>& word) noexcept {
  syscall(SYS_futex, WordAddress(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
