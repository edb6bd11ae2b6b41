#pragma once
// The AC-3 frame-size table the reader aligns on (the MPEG audio rates come
// from mpa_header_tables.h).
#include <cstdint>

// 16-bit words per AC-3 syncframe by [frmsizecod][fscod 48, 44.1, 32 kHz].
extern const uint16_t kAc3FrameWords[38][3];
