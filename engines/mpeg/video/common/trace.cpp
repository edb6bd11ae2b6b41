/*
 * Formats debug text for one process-wide trace file, or for stdout while no file is open, and
 * turns bit fields and macroblock codes into readable strings. The printf variants share the file
 * handle and the level that opening a trace sets; the numbered ones test the level before
 * formatting. The text helpers leave that state alone.
 */
#include "video/common/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
FILE* g_trace = nullptr;
int g_level = 0;

void vtrace(const char* format, va_list ap) {
  // vsnprintf cuts a longer message to 255 characters plus the terminator.
  char buf[256];
  std::vsnprintf(buf, sizeof buf, format, ap);
  std::fputs(buf, g_trace ? g_trace : stdout);
}
}  // namespace

bool mpv_trace_open(const char* path, int level) {
  mpv_trace_close();
  g_trace = std::fopen(path, "w");
  // Set even when fopen fails; output then goes to stdout at this level.
  g_level = level;
  return g_trace != nullptr;
}

void mpv_trace_close() {
  if (g_trace) std::fclose(g_trace);
  g_trace = nullptr;
}

void mpv_trace_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vtrace(format, ap);
  va_end(ap);
}

#define LEVEL_TRACE(name, above)       \
  void name(const char* format, ...) { \
    if (g_level <= (above)) return;    \
    va_list ap;                        \
    va_start(ap, format);              \
    vtrace(format, ap);                \
    va_end(ap);                        \
  }
LEVEL_TRACE(mpv_trace_printf1, 0)
LEVEL_TRACE(mpv_trace_printf2, 1)
LEVEL_TRACE(mpv_trace_printf3, 2)
#undef LEVEL_TRACE

const char* mpv_bits_text(uint32_t value, int n, char* out) {
  if (n > 32) n = 32;
  // Highest bit first: value 5 with n 4 gives "0101".
  for (int i = 0; i < n; ++i) out[i] = (value >> (n - 1 - i)) & 1 ? '1' : '0';
  out[n > 0 ? n : 0] = 0;
  return out;
}

const char* mpv_mb_type_text(int mb_type, char* out) {
  out[0] = 0;
  if (mb_type & 0x01) std::strcat(out, "Intra");
  if (mb_type & 0x10) std::strcat(out, "Q");
  if (mb_type & 0x02) std::strcat(out, "Pat");
  if (mb_type & 0x08) std::strcat(out, "Fwd");
  if (mb_type & 0x04) std::strcat(out, "Bkw");
  return out;
}

const char* mpv_motion_type_name(int motion_type, bool frame_picture) {
  switch (motion_type) {
    case 1:
      return "Field";
    case 2:
      return frame_picture ? "Frame" : "16x8 MC";
    case 3:
      return "Dual_Prime";
    default:
      return "error";
  }
}
