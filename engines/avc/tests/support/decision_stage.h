#pragma once
// A decision stage for tests: per macroblock, from a seeded draw, one of
// the kinds a mix allows (I_PCM, intra 16x16, 4x4 and 8x8 by the engine's
// predictors, P_Skip, inter from any listed reference, B from list 0, list
// 1 or both, in 16x16 or, with partitions, 16x8, 8x16 and 8x8 blocks of any
// sub-shape), residuals through the engine's coders at a QP drawn per
// macroblock. Whole-sample inter predictions are formed by the test itself;
// with `engine_mc` every inter prediction comes from the engine's motion
// compensation and vectors take any quarter-sample position. The engine's
// slice loop writes and stores what it decides.
#include <atomic>
#include <cstdint>

struct avce_picture_encoder;

namespace avce_test {

struct DecisionMix {
  uint32_t seed = 1;
  bool pcm = true;
  bool intra16 = true;
  bool intra_in_inter_slices = true;
  bool inter = true;
  bool skip = true;
  bool residual = true;      // inter residual
  bool vectors = true;       // whole-sample vectors other than zero
  bool transform8x8 = true;  // when the picture allows it
  bool intra_nxn = false;    // intra 4x4 and, with the 8x8 transform, 8x8
  bool engine_mc = false;    // predictions by the engine, quarter-sample vectors
  bool partitions = false;   // 16x8, 8x16, 8x8 and sub-8x8 blocks (with engine_mc)
  bool far_vectors = false;  // vectors reaching far outside the picture
  int32_t qp_low = 20, qp_high = 34;
};

extern DecisionMix decision_mix;
// The largest macroblock written since the mix was last reset, in bits
// (measured between consecutive decisions of a slice).
extern std::atomic<int32_t> largest_mb_bits;

int32_t decision_stage(avce_picture_encoder* pe);
// The stage's QPs: drawn per macroblock from the mix's range.
int32_t decision_qp(avce_picture_encoder* pe, int32_t mb);

}  // namespace avce_test
