#pragma once
// Diagnostics: console, debugger output (standard error here) and the screen
// overlay (standard error, one line at a time), and a few timing helpers.
#include <cstdarg>
#include <cstdint>

typedef void (*dbg_line_sink)(const char* line);

// 0 console, 1 debugger output, 2 screen; any other mode prints nothing.
void dbg_set_output_mode(int mode);
int dbg_output_mode();
void dbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dbg_screen_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dbg_console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dbg_message_box(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line assembler over the process-wide 2048-byte ring: complete lines go
// to sink with their newline; a partial line of at least `width` characters
// is ended with a newline and sent. A message longer than the ring's room is
// cut to that room.
void dbg_format_lines(const char* format, va_list args, int width, dbg_line_sink sink);
void dbg_reset_ring_for_test();

void dbg_screen_line_out(const char* text);
void dbg_screen_draw_line(int x0, int y0, int x1, int y1, uint32_t colour);

void prof_cycles_sub_now(int64_t* acc);
void prof_cycles_add_now(int64_t* acc);
int64_t prof_cycles_to_time(int64_t cycles);  // tenths of a millisecond
const char* prof_format_line(const char* name, int64_t time, int64_t total);
