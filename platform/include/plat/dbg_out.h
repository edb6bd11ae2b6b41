#pragma once
// Diagnostic output shared by the engines and the pixel libraries: printf
// messages to the console (standard output), the debugger output (standard
// error) or the screen overlay, a message box and a screen line. On Linux
// the overlay is one text line a call on standard error unless a host
// installs a screen sink; the message box and the screen line are described
// on standard error and never block.
//
// Each shared library that links this keeps its own state (the symbols are
// hidden), as each module image of the system holds its own. The state is
// guarded by one lock, so messages from several threads come out as whole
// lines.
#include <cstdarg>
#include <cstdint>

typedef void (*dbg_line_sink)(const char* line);
// One overlay line, without its newline, and the row it is drawn on.
typedef void (*dbg_screen_sink)(const char* text, int32_t y);

// 0 console, 1 debugger output, 2 screen; any other mode prints nothing.
// The mode is 0 until a module's load routine sets it.
void dbg_set_output_mode(int mode);
int dbg_output_mode();
void dbg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Width 70 to the screen overlay, whatever the mode.
void dbg_screen_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dbg_vscreen_printf(const char* format, va_list args);
// Standard output; a bell character follows the first message of the
// process.
void dbg_console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// At most 259 characters, shown as one line on standard error.
void dbg_message_box(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line assembler over the 2048-byte ring: complete lines go to sink
// with their newline; a partial line of at least `width` characters is
// ended with a newline and sent whole. A message longer than the ring's
// room is cut to that room.
void dbg_format_lines(const char* format, va_list args, int width, dbg_line_sink sink);

// The overlay: the text up to its first newline is drawn at the row cursor,
// which then moves 20 pixels down and wraps to 0 once it passes the screen
// height minus 20 (the height as it is at the first overlay line).
void dbg_screen_line_out(const char* text);
void dbg_screen_draw_line(int x0, int y0, int x1, int y1, uint32_t colour);

// A host that draws its own overlay (or a test) installs a sink; null goes
// back to standard error.
void dbg_set_screen_sink(dbg_screen_sink sink);
void dbg_set_screen_height(int32_t pixels);
int32_t dbg_screen_cursor();

// Back to the state at load (ring empty, cursor 0, height latched anew,
// bell not yet rung); the mode is kept.
void dbg_reset_for_test();
