#pragma once
// Trace output and text helpers for debugging the video codecs; no code
// path calls them.
#include <cstdint>

bool mpv_trace_open(const char* path, int level);
void mpv_trace_close();
void mpv_trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void mpv_trace_printf1(const char* format, ...) __attribute__((format(printf, 1, 2)));  // level > 0
void mpv_trace_printf2(const char* format, ...) __attribute__((format(printf, 1, 2)));  // level > 1
void mpv_trace_printf3(const char* format, ...) __attribute__((format(printf, 1, 2)));  // level > 2

// The n low bits of value as '0'/'1' (n <= 32), into out (n + 1 bytes).
const char* mpv_bits_text(uint32_t value, int n, char* out);
// Appends "Intra", "Q", "Pat", "Fwd", "Bkw" for the bits 0x01, 0x10, 0x02,
// 0x08, 0x04 to out (at least 17 bytes), without separators.
const char* mpv_mb_type_text(int mb_type, char* out);
const char* mpv_motion_type_name(int motion_type, bool frame_picture);
