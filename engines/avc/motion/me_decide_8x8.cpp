// The motion decision of one 8x8 block: direct or the cheapest sub-shape.
#include "decision/block_motion.h"
#include "kernels/dist_select.h"
#include "motion/mc_predict.h"
#include "motion/me_common.h"
#include "motion/me_search.h"
#include "picture/stages.h"

int32_t me_decide_8x8(avce_picture_encoder* pe, int32_t block) {
  // Indexed by the sub-shape tried. The low two bits are clear in every code, leaving room for the
  // direction plus one.
  static const uint8_t kShapeCode[4] = {0x54, 0x10, 0x04, 0x00};
  const int32_t off = 16 * 8 * (block >> 1) + 8 * (block & 1);
  avce_macroblock& mb = pe->mb;
  int32_t best = 2000000000;
  uint8_t code = 0;
  avce_block8x8_motion kept;
  if (pe->try_direct && pe->slice_type == 1 && avce_stages.direct_load_8x8(pe, block)) {
    mc_predict_luma_4x4s(pe, block, mb.pred_dir[block]);
    const int32_t cost =
        dist_blk_8x8(pe->src_y + off, pe->pred_y + off, avce_me::distortion_kind(pe)) +
        avce_me_direct_penalty;
    if (cost < best) {
      best = cost;
      // 0x94 contains both bits of 0x14, by which the predictor takes the block as one 8x8; 0x80
      // has neither, so it goes by 4x4 blocks.
      code = pe->sps.direct_8x8_inference_flag ? 0x94 : 0x80;
      md_save_block8x8(pe, block, &kept);
      avce_me::copy_block(pe->me8x8_best, pe->pred_y, off, 8, 8);
    }
  }
  const int32_t shapes = pe->try_sub8x8 ? 4 : 1;
  // Every shape starts from the block's own positions: fetched once here
  // when more than one shape is tried.
  avce_own_8x8 own;
  if (shapes > 1) me_fetch_own_all(pe, block, &own);
  for (int32_t s = 0; s < shapes; ++s) {
    const int32_t cost = shapes > 1 ? me_search_sub8x8_on(pe, avce_sub_8x8 + s, block, own)
                                    : me_search_sub8x8(pe, avce_sub_8x8 + s, block);
    // A tie keeps the earlier candidate: direct first, then the lower shape index.
    if (cost >= best) continue;
    best = cost;
    code = uint8_t(kShapeCode[s] | (mb.pred_dir[block] + 1));
    md_save_block8x8(pe, block, &kept);
    avce_me::copy_block(pe->me8x8_best, pe->pred_y, off, 8, 8);
  }
  // The last shape tried need not be the winner, so the kept motion is put back. The winner's
  // samples are in me8x8_best; pred_y may still hold another candidate's.
  md_restore_block8x8(pe, block, &kept);
  mb.sub_mb_code[block] = code;
  return best;
}
