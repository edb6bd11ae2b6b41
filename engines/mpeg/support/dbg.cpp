// The engine's diagnostic mode at load, and its timing helpers.
#include "support/dbg.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "plat/clock.h"
#include "plat/cpu.h"

namespace {

// The engine's load routine sends dbg_printf to the debugger output.
[[maybe_unused]] const bool g_mode_set = (dbg_set_output_mode(1), true);

}  // namespace

// Subtracting the start count here and adding the end count later leaves elapsed cycles in *acc,
// which means nothing between the two calls.
void prof_cycles_sub_now(int64_t* acc) { *acc -= static_cast<int64_t>(plat::cycleCounter()); }
void prof_cycles_add_now(int64_t* acc) { *acc += static_cast<int64_t>(plat::cycleCounter()) + 50; }

// Returns units of 1/10000 second: at 3000000000 cycles per second, 4500000000 cycles give 15000.
// The first call blocks for about half a second to measure the rate.
int64_t prof_cycles_to_time(int64_t cycles) {
  static int64_t per_second = [] {
    uint64_t t0 = plat::monotonicMs();
    // Waits for a fresh millisecond tick, so the measured interval doesn't start partway through
    // one.
    while (plat::monotonicMs() == t0) {
    }
    uint64_t start = plat::monotonicMs();
    uint64_t c0 = plat::cycleCounter();
    while (plat::monotonicMs() - start < 500) plat::sleepMs(10);
    uint64_t c1 = plat::cycleCounter();
    uint64_t ms = plat::monotonicMs() - start;
    int64_t v = static_cast<int64_t>((c1 - c0) * 1000 / (ms ? ms : 1));
    return v > 0 ? v : 1;
  }();
  return cycles * 10000 / per_second;
}

// The next call overwrites the returned static buffer; zero time yields an empty string.
const char* prof_format_line(const char* name, int64_t time, int64_t total) {
  static char buf[104];
  std::memset(buf, 0, sizeof buf);
  if (time == 0) return buf;
  // Hundredths of a percent: 1 of 8 gives 1250, printed as 12.50.
  int64_t share = (total != 0 && total >= time) ? time * 10000 / total : 0;
  int64_t t = prof_cycles_to_time(time);
  std::snprintf(buf, sizeof buf, "%s %2" PRId64 ".%04" PRId64 " (%3" PRId64 ".%02" PRId64 "%%)\n",
                name, t / 10000, t % 10000, share / 100, share % 100);
  return buf;
}
