// Diagnostic output: the line assembler, its sinks, the message box and the
// screen line.
#include "plat/dbg_out.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int kRing = 2048;
constexpr int kHalf = 1024;
constexpr int kMessageBox = 260;
constexpr int32_t kDefaultScreenHeight = 1080;

// Re-entrant, so that a sink may itself print a diagnostic; such a message
// bypasses the ring, which is in the middle of handing out a line.
std::recursive_mutex g_lock;
// True only while send() runs a sink. g_lock is held throughout, so only the thread inside that
// sink can find it true.
bool g_in_sink = false;
char g_ring[kRing + 2];  // room for an added newline and the terminator
// Bytes from g_line_start up to g_write are text not yet sent.
int g_write = 0;
int g_line_start = 0;
std::atomic<int> g_mode{0};  // lock-free: module load routines set it
int32_t g_screen_y = 0;
int32_t g_screen_height = kDefaultScreenHeight;
int32_t g_screen_limit = 0;  // latched at the first overlay line
dbg_screen_sink g_screen_sink = nullptr;
bool g_bell_rung = false;

void debugger_sink(const char* line) { std::fputs(line, stderr); }
void screen_sink(const char* line) { dbg_screen_line_out(line); }

void send(dbg_line_sink sink, const char* line) {
  g_in_sink = true;
  sink(line);
  g_in_sink = false;
}

// Appends the formatted text to the ring, then sends each complete line. Callers share the ring,
// so an unfinished piece goes out through the sink of the call that completes it.
void vformat_lines(const char* format, va_list args, int width, dbg_line_sink sink) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (g_in_sink) {
    char text[kRing];
    std::vsnprintf(text, sizeof text, format, args);
    std::fputs(text, stderr);
    return;
  }
  // Past the halfway point the unsent tail moves to the front: with g_line_start 1000 and g_write
  // 1100, 100 bytes move to offset 0. The ranges may overlap, hence memmove.
  if (g_write > kHalf) {
    const int pending = g_write - g_line_start;
    std::memmove(g_ring, g_ring + g_line_start, pending);
    g_line_start = 0;
    g_write = pending;
  }
  // Bounded: a message longer than the room left is cut to fit.
  const int room = kRing - g_write;
  int n = std::vsnprintf(g_ring + g_write, room, format, args);
  if (n < 0) n = 0;
  // vsnprintf returns the length the whole text needed, not what it stored: 3000 bytes into an
  // empty ring count as 2047.
  if (n > room - 1) n = room - 1;
  g_write += n;
  for (;;) {
    char* start = g_ring + g_line_start;
    char* nl = static_cast<char*>(std::memchr(start, '\n', g_write - g_line_start));
    if (!nl) break;
    // The sink needs a terminated string, so the byte after the newline is borrowed for the
    // terminator and put back; it may begin the next line.
    const char saved = nl[1];
    nl[1] = 0;
    send(sink, start);
    nl[1] = saved;
    g_line_start = static_cast<int>(nl + 1 - g_ring);
  }
  // An unfinished line waits for later calls until it reaches width: at 70, a rest of 69 bytes
  // stays and one of 70 is sent with a newline added.
  const int rest = g_write - g_line_start;
  // A full ring is flushed too, so a run without newline never overflows.
  if (rest > 0 && (rest >= width || g_write >= kRing - 1)) {
    g_ring[g_write] = '\n';
    g_ring[g_write + 1] = 0;
    send(sink, g_ring + g_line_start);
    g_line_start = g_write = 0;
  }
  if (g_line_start == g_write) g_line_start = g_write = 0;
}

}  // namespace

void dbg_set_output_mode(int mode) { g_mode.store(mode, std::memory_order_relaxed); }
int dbg_output_mode() { return g_mode.load(std::memory_order_relaxed); }

void dbg_format_lines(const char* format, va_list args, int width, dbg_line_sink sink) {
  vformat_lines(format, args, width, sink);
}

void dbg_printf(const char* format, ...) {
  if (!format || !*format) return;
  va_list ap;
  va_start(ap, format);
  // Mode 0 prints directly to stdout, 1 and 2 assemble lines for stderr or the screen, and other
  // values drop the text.
  switch (dbg_output_mode()) {
    case 0: {
      std::lock_guard<std::recursive_mutex> g(g_lock);
      std::vprintf(format, ap);
      break;
    }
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

void dbg_vscreen_printf(const char* format, va_list args) {
  if (!format) return;
  vformat_lines(format, args, 70, screen_sink);
}

void dbg_screen_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  dbg_vscreen_printf(format, ap);
  va_end(ap);
}

void dbg_console_printf(const char* format, ...) {
  if (!format || !*format) return;
  std::lock_guard<std::recursive_mutex> g(g_lock);
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  if (!g_bell_rung) {
    g_bell_rung = true;
    std::putchar('\a');
  }
  std::fflush(stdout);
}

void dbg_message_box(const char* format, ...) {
  char text[kMessageBox] = {};
  if (format) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
  }
  std::lock_guard<std::recursive_mutex> g(g_lock);
  std::fprintf(stderr, "[Message] %s\n", text);
}

void dbg_screen_line_out(const char* text) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  // The default height of 1080 gives a limit of 1060, so lines land at 0, 20, up to 1060 and the
  // next wraps to 0.
  if (g_screen_limit == 0) g_screen_limit = g_screen_height - 20;
  const char* nl = std::strchr(text, '\n');
  const int len = nl ? static_cast<int>(nl - text) : static_cast<int>(std::strlen(text));
  if (g_screen_sink) {
    char line[kRing + 2];
    std::memcpy(line, text, len);
    line[len] = 0;
    g_screen_sink(line, g_screen_y);
  } else {
    std::fprintf(stderr, "%.*s\n", len, text);
  }
  g_screen_y += 20;
  if (g_screen_y > g_screen_limit) g_screen_y = 0;
}

void dbg_screen_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  std::fprintf(stderr, "[line %d,%d-%d,%d colour %06x]\n", x0, y0, x1 + 1, y1, colour);
}

void dbg_set_screen_sink(dbg_screen_sink sink) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  g_screen_sink = sink;
}

void dbg_set_screen_height(int32_t pixels) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  g_screen_height = pixels;
  // Zero makes the next overlay line work out the limit from the new height; the cursor stays
  // where it is.
  g_screen_limit = 0;
}

int32_t dbg_screen_cursor() {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  return g_screen_y;
}

// Discards unfinished text in the ring; the output mode, screen sink and screen height keep their
// values.
void dbg_reset_for_test() {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  g_write = g_line_start = 0;
  g_screen_y = 0;
  g_screen_limit = 0;
  g_bell_rung = false;
}
