#pragma once
// A slice stage that makes an outside decoder check the reference lists:
// every P and B macroblock is a zero-vector 16x16 prediction without
// residual (P_L0_16x16; B_L0, B_L1 or B_Bi_16x16 by address mod 3) with
// reference index (address mod list count), and the reconstruction is that
// prediction from the stores our lists name, weighted as a decoder weights
// it. A wrong marking, list, parity or join then shows as a mismatch.
// I pictures are I_PCM copies of the source; MBAFF pairs alternate between
// field and frame pairs.
#include <cstdint>

struct avce_picture_encoder;

namespace avce_test {

int32_t list_probe_stage(avce_picture_encoder* pe, int32_t first_mb);

}  // namespace avce_test
