#pragma once
// The public head of a video encoder instance and the planes of a picture
// slot: what callers (and the conversion exports) read. The encoder's
// private state follows the head inside the instance.
#include <cstddef>
#include <cstdint>

#include "support/io_head.h"

extern "C" {

struct mve_planes {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
};

struct mve_instance {
  codec_io_head head;
  int64_t pts;  // 27 MHz, of the delivered picture
  int64_t dts;
  int64_t end_time;
  uint32_t bit_rate;
  uint32_t frame_period;  // 27 MHz ticks
  int32_t pictures_taken;
  uint8_t progressive_sequence;
  uint8_t progressive_frame_in;  // of the picture being pulled; the source may change it
  uint8_t gop_fields;
  uint8_t picture_control;
  int32_t seq_header_offset;
  int32_t seq_ext_offset;
  int32_t gop_header_offset;
  int32_t picture_header_offset;
  int32_t coded_width;
  int32_t coded_height;
  int32_t luma_stride;
  int32_t luma_rows;
  int32_t chroma_format;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
  int32_t chroma_width;
  int32_t chroma_height;
  int32_t chroma_stride;
  int32_t chroma_rows;
  uint8_t* ext_area;
};

}  // extern "C"
