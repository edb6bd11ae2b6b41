// Diagnostic output and timing helpers.
#include "support/dbg.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "plat/clock.h"
#include "plat/cpu.h"

namespace {

constexpr int kRing = 2048;
constexpr int kHalf = 1024;

std::recursive_mutex g_ring_lock;
char g_ring[kRing + 2];  // room for an added newline and the terminator
int g_write = 0;
int g_line_start = 0;
int g_mode = 1;
int g_screen_y = 0;
bool g_console_used = false;

void debugger_sink(const char* line) { std::fputs(line, stderr); }
void screen_sink(const char* line) { dbg_screen_line_out(line); }

void vformat_lines(const char* format, va_list args, int width, dbg_line_sink sink) {
  std::lock_guard<std::recursive_mutex> g(g_ring_lock);
  if (g_write > kHalf) {
    int pending = g_write - g_line_start;
    std::memmove(g_ring, g_ring + g_line_start, pending);
    g_line_start = 0;
    g_write = pending;
  }
  // Bounded: a message longer than the room left is cut to fit.
  int room = kRing - g_write;
  int n = std::vsnprintf(g_ring + g_write, room, format, args);
  if (n < 0) n = 0;
  if (n > room - 1) n = room - 1;
  g_write += n;
  for (;;) {
    char* start = g_ring + g_line_start;
    char* nl = static_cast<char*>(std::memchr(start, '\n', g_write - g_line_start));
    if (!nl) break;
    char saved = nl[1];
    nl[1] = 0;
    sink(start);
    nl[1] = saved;
    g_line_start = static_cast<int>(nl + 1 - g_ring);
  }
  int rest = g_write - g_line_start;
  if (rest > 0 && (rest >= width || g_write >= kRing - 1)) {
    g_ring[g_write] = '\n';
    g_ring[g_write + 1] = 0;
    sink(g_ring + g_line_start);
    g_line_start = g_write = 0;
  }
  if (g_line_start == g_write) g_line_start = g_write = 0;
}

}  // namespace

void dbg_set_output_mode(int mode) { g_mode = mode; }
int dbg_output_mode() { return g_mode; }

void dbg_format_lines(const char* format, va_list args, int width, dbg_line_sink sink) {
  vformat_lines(format, args, width, sink);
}

void dbg_reset_ring_for_test() {
  std::lock_guard<std::recursive_mutex> g(g_ring_lock);
  g_write = g_line_start = 0;
}

void dbg_printf(const char* format, ...) {
  if (!format || !*format) return;
  va_list ap;
  va_start(ap, format);
  switch (g_mode) {
    case 0:
      std::vprintf(format, ap);
      break;
    case 1:
      vformat_lines(format, ap, 130, debugger_sink);
      break;
    case 2:
      vformat_lines(format, ap, 70, screen_sink);
      break;
    default:
      break;
  }
  va_end(ap);
}

void dbg_screen_printf(const char* format, ...) {
  if (!format || !*format) return;
  va_list ap;
  va_start(ap, format);
  vformat_lines(format, ap, 70, screen_sink);
  va_end(ap);
}

void dbg_console_printf(const char* format, ...) {
  if (!format || !*format) return;
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  if (!g_console_used) {
    g_console_used = true;
    std::putchar('\a');
  }
}

void dbg_message_box(const char* format, ...) {
  char text[260] = {};
  if (format) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
  }
  std::fprintf(stderr, "[Message] %s\n", text);
}

// The overlay is a text line on standard error; the row position still wraps
// as the on-screen form does (rows of 20 pixels on a 1080-line screen).
void dbg_screen_line_out(const char* text) {
  const char* nl = std::strchr(text, '\n');
  int len = nl ? static_cast<int>(nl - text) : static_cast<int>(std::strlen(text));
  std::fprintf(stderr, "%.*s\n", len, text);
  g_screen_y += 20;
  if (g_screen_y > 1080 - 20) g_screen_y = 0;
}

void dbg_screen_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
  std::fprintf(stderr, "[line %d,%d-%d,%d colour %06x]\n", x0, y0, x1 + 1, y1, colour);
}

void prof_cycles_sub_now(int64_t* acc) { *acc -= static_cast<int64_t>(plat::cycleCounter()); }
void prof_cycles_add_now(int64_t* acc) { *acc += static_cast<int64_t>(plat::cycleCounter()) + 50; }

int64_t prof_cycles_to_time(int64_t cycles) {
  static int64_t per_second = [] {
    uint64_t t0 = plat::monotonicMs();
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

const char* prof_format_line(const char* name, int64_t time, int64_t total) {
  static char buf[104];
  std::memset(buf, 0, sizeof buf);
  if (time == 0) return buf;
  int64_t share = (total != 0 && total >= time) ? time * 10000 / total : 0;
  int64_t t = prof_cycles_to_time(time);
  std::snprintf(buf, sizeof buf, "%s %2" PRId64 ".%04" PRId64 " (%3" PRId64 ".%02" PRId64 "%%)\n",
                name, t / 10000, t % 10000, share / 100, share % 100);
  return buf;
}
