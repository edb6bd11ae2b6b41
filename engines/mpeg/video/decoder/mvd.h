#pragma once
// MPEG-1/2 video decoder: the mvd_ family exported by mpegengine.
#include <cstdint>

#include "support/io_head.h"

#define MVD_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {

struct mvd_instance;
struct mvd_picture;

typedef void (*mvd_picture_fn)(mvd_instance* inst, mvd_picture* picture);
typedef void (*mvd_picture_start_fn)(mvd_instance* inst);
typedef void (*mvd_user_data_fn)(mvd_instance* inst);

// Error codes in head.error.
enum : int32_t {
  mvd_error_alloc = 10,             // picture memory could not be allocated
  mvd_error_scalable = 11,          // a scalable extension was met
  mvd_error_geometry_changed = 12,  // a later sequence header grew the picture or changed chroma
  mvd_error_frame_rate = 13,        // frame_rate_code 0 (forbidden): no frame period
};

struct mvd_params {
  uint32_t reserved;
  ext_node* ext;  // tag 100 (mvd_user_data_hooks) only
  mvd_picture_fn picture_out;
  codec_input_fn input;  // null: the step suspends when input runs dry
  uint32_t unused;
};

struct mvd_user_data_hooks {
  uint32_t tag;  // 100
  ext_node* next;
  mvd_user_data_fn sequence;
  mvd_user_data_fn group;
  mvd_user_data_fn picture;
};

// The public part at the start of every instance; callers may copy it whole.
struct mvd_instance {
  codec_io_head head;
  int64_t out_time;  // 27 MHz, valid with io_time_valid
  int32_t bit_rate;
  int32_t frame_period;  // 27 MHz ticks
  int32_t pictures_out;
  uint8_t mpeg_version, profile, level, progressive_sequence;
  uint8_t progressive_frame, aspect_ratio, matrix_coefficients, dc_bits;
  uint8_t picture_type, picture_structure, reserved1, top_field_first;
  int32_t fields;
  int32_t horizontal_size;
  int32_t vertical_size;
  int32_t luma_width;  // also the luma pitch
  int32_t luma_height;
  int32_t chroma_format;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
  int32_t chroma_display_width;
  int32_t chroma_display_height;
  int32_t chroma_width;  // also the chroma pitch
  int32_t chroma_height;
  int32_t rate_num;
  int32_t rate_den;
  int64_t in_time;   // with io_time_given
  int64_t in_time2;  // decode time from the demultiplexer (not used)
  mvd_picture_start_fn picture_start;
  uint32_t reserved2;
};

struct mvd_picture {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  uint32_t reserved1;
  uint8_t* y2;  // second line of each plane (bottom field)
  uint8_t* cb2;
  uint8_t* cr2;
  uint32_t reserved2;
  uint8_t progressive_frame, repeat_first_field, top_field_first, stamped;
  uint8_t picture_type, pad[3];
  int32_t fields;  // display duration in fields
  uint32_t reserved3;
  int64_t stamp;  // twice the input stamp
  const uint8_t* user_data;
  int32_t user_data_length;
};

MVD_EXPORT mvd_instance* mvd_initialize(const mvd_params* params);
MVD_EXPORT int32_t mvd_decode(mvd_instance* inst);
MVD_EXPORT void mvd_resync(mvd_instance* inst);
MVD_EXPORT void mvd_deinitialize(mvd_instance* inst);

}  // extern "C"
