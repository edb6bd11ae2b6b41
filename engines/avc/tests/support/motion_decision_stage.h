#pragma once
// A decision stage for tests whose inter macroblocks take their motion from
// the engine's motion estimation: per picture the picture-level search
// fills one result array per listed reference (source against source, the
// reference next in the chain), then per macroblock a seeded draw picks a
// shape (P_Skip, 16x16, 16x8, 8x16, 8x8 with sub-shapes drawn or decided),
// the searches choose references, vectors and directions, and the engine's
// inter prediction and residual coders code it. Intra macroblocks and
// intra pictures go to the plain decision stage.
#include <atomic>
#include <cstdint>

struct avce_picture_encoder;

namespace avce_test {

struct MotionMix {
  uint32_t seed = 1;
  bool residual = true;
  bool intra = true;  // now and then an intra macroblock in inter slices
};
extern MotionMix motion_mix;

// What the stage coded since the tally was last cleared.
struct MotionTally {
  std::atomic<int32_t> skip{0}, p16x16{0}, p16x8{0}, p8x16{0}, p8x8{0};
  std::atomic<int32_t> sub_shape[4] = {0, 0, 0, 0};  // 8x8, 8x4, 4x8, 4x4
  std::atomic<int32_t> dir[3] = {0, 0, 0};           // list 0, list 1, both
  std::atomic<int32_t> fractional{0};                // vectors off whole samples
  std::atomic<int32_t> ref_above_0{0};
  // Partitions whose search prediction differed from the one the
  // macroblock's prediction built from the caches.
  std::atomic<int32_t> mismatches{0};
  void clear();
};
extern MotionTally motion_tally;

int32_t motion_decision_stage(avce_picture_encoder* pe);
// The stage's per-macroblock preparation alone: the picture-level search's
// results of the picture's references in the macroblock's list block.
void motion_prepare(avce_picture_encoder* pe);

}  // namespace avce_test
