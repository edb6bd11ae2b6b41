#include "plat/named_event.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "plat/clock.h"

namespace plat {

namespace {

// The mapping: word 0 is the state (1 set, 0 not), word 1 is 1 for manual
// reset. The futex calls are the shared kind: waiters sit in other processes.
constexpr int kState = 0;
constexpr int kManual = 1;

void futexWait(uint32_t* addr, uint32_t expected, uint64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  syscall(SYS_futex, addr, FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void futexWake(uint32_t* addr, int count) {
  syscall(SYS_futex, addr, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

}  // namespace

bool NamedEvent::open(std::string_view name, bool manualReset, bool initiallySet) {
  const uint32_t initial[2] = {initiallySet ? 1u : 0u, manualReset ? 1u : 0u};
  return map_.openKind("event", name, sizeof initial, initial, sizeof initial);
}

void NamedEvent::set() {
  if (!isOpen()) return;
  std::atomic_ref<uint32_t>(*word(kState)).store(1);
  futexWake(word(kState), std::atomic_ref<uint32_t>(*word(kManual)).load() ? INT_MAX : 1);
}

void NamedEvent::reset() {
  if (isOpen()) std::atomic_ref<uint32_t>(*word(kState)).store(0);
}

WaitResult NamedEvent::wait(uint32_t timeoutMs) {
  if (!isOpen()) return WaitResult::TimedOut;
  std::atomic_ref<uint32_t> state(*word(kState));
  const bool manual = std::atomic_ref<uint32_t>(*word(kManual)).load() != 0;
  const uint64_t start = monotonicMs();
  for (;;) {
    if (manual) {
      if (state.load() == 1) return WaitResult::Signaled;
    } else {
      uint32_t expected = 1;
      if (state.compare_exchange_strong(expected, 0)) return WaitResult::Signaled;
    }
    uint64_t spent = monotonicMs() - start;
    if (timeoutMs != kInfinite && spent >= timeoutMs) return WaitResult::TimedOut;
    // Bounded sleeps: a wake that comes between the look and the wait is
    // caught by the futex itself (the word is no longer 0).
    uint64_t left = timeoutMs == kInfinite ? 1000 : std::min<uint64_t>(timeoutMs - spent, 1000);
    futexWait(word(kState), 0, std::max<uint64_t>(left, 1));
  }
}

}  // namespace plat
