#pragma once
// The access-unit flags of a coded picture, from the video encoder's output
// flags: the built-in video pull and callers that hand the multiplexer coded
// pictures of their own set them alike.
#include <cstdint>

#include "video/encoder/core/mve.h"
#include "system/mux/mxe.h"

inline uint8_t mxe_video_au_flags(uint32_t f) {
  uint8_t flags = mxe_au_video;
  if (f & mve_io_gop_header) flags |= mxe_au_gop;
  if (f & mve_io_ext_area) flags |= mxe_au_camera;
  if (f & mve_io_seq_end) flags |= mxe_au_sequence_end;
  if (f & mve_io_frame_start) flags |= mxe_au_flag10;
  if (f & mve_io_frame_end) flags |= mxe_au_ref_a;
  if (f & mve_io_reference) flags |= mxe_au_ref_b;
  if (!(f & mve_io_frame_start)) flags |= mxe_au_no_stamp;
  return flags;
}
