// Routine table of the pixel primitives, chosen once at load.
#include "video/common/pixel.h"

mpv_routines mpv_slots;

namespace {

// Levels without a vector member of their own take the plain one.
const simd_routine_row<mpv_pred_block_fn> kPred = {mpv_pred_block_c, mpv_pred_block_c,
                                                   mpv_pred_block_c, mpv_pred_block_sse2};
const simd_routine_row<mpv_pred_block_bi_fn> kPredBi = {
    mpv_pred_block_bi_c, mpv_pred_block_bi_c, mpv_pred_block_bi_c, mpv_pred_block_bi_sse2};
const simd_routine_row<mpv_put_block_fn> kPut = {mpv_put_block_c, mpv_put_block_c, mpv_put_block_c,
                                                 mpv_put_block_sse2};
const simd_routine_row<mpv_add_block_fn> kAdd = {mpv_add_block_c, mpv_add_block_c, mpv_add_block_c,
                                                 mpv_add_block_sse2};
const simd_routine_row<mpv_idct_fn> kIdct = {mpv_idct_c, mpv_idct_c, mpv_idct_c, mpv_idct_sse2};
const simd_routine_row<mpv_pred_pair_fn> kPair = {mpv_pred_pair_c, mpv_pred_pair_c, mpv_pred_pair_c,
                                                  mpv_pred_pair_sse2};
const simd_routine_row<mpv_pred_pair_bi_fn> kPairBi = {mpv_pred_pair_bi_c, mpv_pred_pair_bi_c,
                                                       mpv_pred_pair_bi_c, mpv_pred_pair_bi_sse2};

}  // namespace

void mpv_select_routines(cpu_level level, mpv_routines* out) {
  out->pred_block = kPred.pick(level);
  out->pred_block_bi = kPredBi.pick(level);
  out->put_block = kPut.pick(level);
  out->add_block = kAdd.pick(level);
  out->idct = kIdct.pick(level);
  out->pred_pair = kPair.pick(level);
  out->pred_pair_bi = kPairBi.pick(level);
}

static engine_load_hook g_load([](cpu_level level) { mpv_select_routines(level, &mpv_slots); });
