#pragma once
// A slice stage for tests: one CAVLC slice per picture whose macroblocks are
// all I_PCM copies of the source, with a slice header from the picture
// encoder's state, so that a decoder must give the source back.
#include <cstdint>

struct avce_picture_encoder;

namespace avce_test {

int32_t pcm_slice_stage(avce_picture_encoder* pe, int32_t first_mb);

}  // namespace avce_test
