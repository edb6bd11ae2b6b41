// The 8x8 trial of the level-2 decision: each block's sub-shape (or
// direct) chosen by draws, then the macroblock coded and compared.
#include <climits>

#include "decision/block_motion.h"
#include "decision/inter_trials.h"
#include "decision/level2.h"
#include "motion/mc_predict.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"
#include "support/random.h"

namespace {

// The low two bits are left clear for the direction plus one: an 8x8 block using both lists
// becomes 0x54 | 3 = 0x57.
constexpr uint8_t kShapeCode[4] = {0x54, 0x10, 0x04, 0x00};  // 8x8, 8x4, 4x8, 4x4

// Both bits of 0x14 are set for an unsplit block, including direct code 0x94; 0x10, 0x04, 0x00 and
// direct code 0x80 count as split.
bool whole_blocks(const avce_macroblock& mb) {
  for (uint8_t c : mb.sub_mb_code)
    if ((c & 0x14) != 0x14) return false;
  return true;
}

}  // namespace

int32_t md_random_block8x8(avce_picture_encoder* pe, int32_t block) {
  avce_macroblock& mb = pe->mb;
  const int32_t stream = 2 + mb.transform_8x8;
  const bool inference = pe->sps.direct_8x8_inference_flag != 0;
  avce_block8x8_motion best_motion;
  int32_t best = INT_MAX;
  uint8_t code = 0;
  // A direct block split into 4x4 blocks cannot take the 8x8 transform.
  if (pe->try_direct && pe->slice_type == 1 && (inference || !mb.transform_8x8) &&
      avce_stages.direct_load_8x8(pe, block)) {
    best = avce_random(pe, stream, 0, 5000);
    code = inference ? 0x94 : 0x80;
    // Saved at once, because each md_random_motion call below overwrites the block's cached
    // motion.
    md_save_block8x8(pe, block, &best_motion);
  }
  const int32_t shapes = pe->try_sub8x8 && !mb.transform_8x8 ? 4 : 1;
  for (int32_t s = 0; s < shapes; ++s) {
    // Relies on md_part_8x8 to md_part_4x4 being consecutive and in the order of kShapeCode.
    // Motion is drawn even for a shape that then loses, which keeps the random streams in step.
    const int32_t dir = md_random_motion(pe, md_part_8x8 + s, block);
    mb.pred_dir[block] = int8_t(dir);
    const int32_t c = avce_random(pe, stream, 0, 5000);
    // A tie keeps the earlier candidate. Without direct, the first shape always passes, since a
    // draw is at most 5000, so there is always saved motion to restore.
    if (c >= best) continue;
    best = c;
    code = uint8_t(kShapeCode[s] | (dir + 1));
    md_save_block8x8(pe, block, &best_motion);
  }
  md_restore_block8x8(pe, block, &best_motion);
  mb.sub_mb_code[block] = code;
  mc_predict_luma_4x4s(pe, block, mb.pred_dir[block]);
  // Offset in a 16-wide luma block: block 3 gives 128 + 8 = 136, row 8, column 8.
  const int32_t off = 16 * 8 * (block >> 1) + 8 * (block & 1);
  avce_rt().block.diff_blk_8x8(pe->resid_y + off, pe->src_y + off, pe->pred_y + off);
  return tq_code_inter8x8(pe, block);
}

void md_random_8x8(avce_picture_encoder* pe, avce_mb_trial* trial) {
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = avce_shape_8x8;
  mb.cbp = 0;
  // The first pass uses the 8x8 transform only when small blocks are not allowed; this also limits
  // each block to the unsplit shape.
  mb.transform_8x8 = !pe->small_blocks_allowed && pe->pps.transform_8x8_mode_flag ? 1 : 0;
  // The blocks' own coded-block flags start clear.
  for (auto& plane : mb.cbf_cache)
    for (int32_t r = 1; r <= 4; ++r) plane[r] &= uint8_t(~0x1E);
  int32_t coeff_cost = 0;
  for (int32_t b = 0; b < 4; ++b) coeff_cost += md_random_block8x8(pe, b);
  md_drop_small_luma(pe, coeff_cost);
  if (pe->chroma_format_idc) {
    mc_predict_chroma(pe);
    tq_code_chroma(pe);  // keeps the luma bits of cbp
  }
  md_random_compare(pe, trial);
  if (mb.transform_8x8 || !pe->pps.transform_8x8_mode_flag || !whole_blocks(mb)) return;
  // The second pass keeps the drawn motion, the prediction and the coded chroma, and codes only
  // luma again. The first pass has already been compared, so the working record may change.
  mb.transform_8x8 = 1;
  tq_code_inter_prediction(pe);
  md_random_compare(pe, trial);
}
