#pragma once
// MPEG-4 visual decoder: the v4d_ family exported by mpegengine. It turns an
// MPEG-4 visual elementary stream (or an H.263 baseline stream behind a
// video object start code) into pictures in display order with 27 MHz times.
//
// Input. With an input callback, the decoder calls it whenever its buffer is
// read up to the valid end: input_at is where to write, input_count the room;
// the callback copies at most that many bytes and stores the number copied
// in input_count (0 ends the input).
// Suspend mode (no input callback): v4d_decode returns with io_end clear and
// fewer than two listed pictures only when it needs input. Before the first
// call, and before each call that follows such a return, the caller copies at
// most input_count bytes to input_at and stores the number copied in
// input_count (0 ends the input). Before a call that follows any other
// return it stores 0 in input_count. A count above the room, or negative, is
// clamped.
// Output. Each picture goes to the picture callback, which owns it and frees
// it with v4c_release; without one, pictures collect in the instance's list
// (list_count, list): the caller takes them after v4d_decode returns,
// releases each and sets list_count back to 0. v4d_decode returns at once
// while two or more wait.
// A step or resync called from inside a callback of the same instance is
// ignored.
// Capacities: the input buffer starts at 655,356 bytes and doubles, up to
// 16 MiB, for a VOP that does not fit; beyond that the unread bytes are lost
// and the next start code resynchronises. At most 512 B-VOPs wait for their
// next reference; further ones are dropped with a diagnostic. The default
// list grows as needed.
#include <cstdint>

#include "support/io_head.h"

#define V4D_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {

struct v4d_instance;
struct v4c_picture;

typedef void (*v4d_input_fn)(v4d_instance* inst);
typedef void (*v4d_picture_fn)(v4d_instance* inst, v4c_picture* picture);

struct v4d_params {
  uint32_t reserved;
  void* ext;  // not read
  v4d_input_fn input;
  v4d_picture_fn picture_out;
};

// The public start of every instance.
struct v4d_instance {
  uint32_t reserved[4];
  uint32_t flags;  // io_end (0x40) only
  uint8_t* input_at;
  int32_t input_count;
  // The default picture list (used when no picture callback is given).
  int32_t list_count;
  v4c_picture** list;
};

// One macroblock of a picture.
struct v4c_macroblock {
  int16_t mv[4][2];
  uint8_t not_coded;
  uint8_t mode;
  uint8_t field_prediction;
  uint8_t cbp;
  uint8_t quant;
  uint8_t sprite_state;
  uint8_t flags;
  uint8_t reserved;
  int16_t dc[6];
};

// The prediction store of one block: DC, then the rest of the first row
// (1..7) and of the first column (8..14).
struct v4c_block_pred {
  int16_t v[16];
};

struct v4c_picture {
  // format
  uint8_t bits, chroma_format, shape, interlaced, top_field_first;
  // geometry
  int32_t width, height, horizontal_ref, vertical_ref;
  // time, 27 MHz
  int64_t time;
  // planes
  int32_t luma_stride, chroma_stride;
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  // VOP header
  uint8_t coding_type, coded, rounding_type, reduced_resolution;
  uint8_t change_conv_ratio_disable, constant_alpha, constant_alpha_value, intra_dc_vlc_thr;
  uint8_t alternate_vertical_scan, quant, fcode_forward, fcode_backward;
  uint8_t shape_coding_type, background_composition;
  uint8_t complexity[32];
  int32_t vop_id, vop_id_for_prediction;
  // sprite
  int32_t warp_du[4], warp_dv[4];
  int32_t brightness;
  int32_t warp_params[16];
  // macroblock grid
  int32_t mb_size, mb_cols, mb_rows, mb_count, mb_number_bits;
  int32_t gob_mbs, gob_count;
  int32_t mb_col, mb_row, mb_index, packet_first_mb;
  // per macroblock
  v4c_macroblock* mbs;
  v4c_block_pred* preds;  // six per macroblock
  // status
  uint8_t padded;
  int32_t packet_count;
  uint8_t packet_errors[256];
  // private
  uint8_t* plane_raw;
};

V4D_EXPORT v4d_instance* v4d_initialize(const v4d_params* params);
V4D_EXPORT int32_t v4d_decode(v4d_instance* inst);
V4D_EXPORT void v4d_deinitialize(v4d_instance* inst);
V4D_EXPORT void v4d_resync(v4d_instance* inst);
V4D_EXPORT void v4c_release(v4c_picture* picture);
// Converts one picture with mvd_convert: arguments three to eight are
// mvd_convert's (mode, destination, pitch, width, height, window).
struct mvd_convert_rect;
V4D_EXPORT void v4d_convert(v4d_instance* unused, v4c_picture* picture, uint32_t mode, uint8_t* dst,
                            int32_t dst_pitch, int32_t dst_width, int32_t dst_height,
                            const mvd_convert_rect* window);

}  // extern "C"
