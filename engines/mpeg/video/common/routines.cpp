// Routine table of the pixel primitives, chosen once at load.
#include "video/common/pixel.h"

// The shared table that the load hook at the end fills. Its slots hold the selected routines only
// after that callback has run.
mpv_routines mpv_slots;

namespace {

// Levels without a vector member of their own take the plain one.
const simd_routine_row<mpv_pred_block_fn> kPred = {mpv_pred_block_c, mpv_pred_block_c,
                                                   mpv_pred_block_c, mpv_pred_block_sse2};
// Entries are positional: three plain members, then the SSE2 one in the last place.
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
const simd_routine_row<mpv_mb_fn> kMb = {mpv_mb_420_c, mpv_mb_420_c, mpv_mb_420_c, mpv_mb_420_sse2};
const simd_routine_row<mpv_mb_bi_fn> kMbBi = {mpv_mb_bi_420_c, mpv_mb_bi_420_c, mpv_mb_bi_420_c,
                                              mpv_mb_bi_420_sse2};
// Has the same function type as kMbBi, so the compiler would not notice if the two rows or their
// slots were swapped.
const simd_routine_row<mpv_mb_bi_fn> kMbBiChroma = {mpv_mb_bi_chroma_420_c, mpv_mb_bi_chroma_420_c,
                                                    mpv_mb_bi_chroma_420_c,
                                                    mpv_mb_bi_chroma_420_sse2};
const simd_routine_row<mpv_luma_bi_sad_fn> kLumaBiSad = {mpv_luma_bi_sad_c, mpv_luma_bi_sad_c,
                                                         mpv_luma_bi_sad_c, mpv_luma_bi_sad_sse2};

}  // namespace

// Fills a table supplied by the caller, so a second table can be built for another level without
// changing mpv_slots. A new routine needs both a row above and an assignment here, or its slot is
// left as it was.
void mpv_select_routines(cpu_level level, mpv_routines* out) {
  out->pred_block = kPred.pick(level);
  out->pred_block_bi = kPredBi.pick(level);
  out->put_block = kPut.pick(level);
  out->add_block = kAdd.pick(level);
  out->idct = kIdct.pick(level);
  out->pred_pair = kPair.pick(level);
  out->pred_pair_bi = kPairBi.pick(level);
  out->mb_420 = kMb.pick(level);
  out->mb_bi_420 = kMbBi.pick(level);
  out->mb_bi_chroma_420 = kMbBiChroma.pick(level);
  out->luma_bi_sad = kLumaBiSad.pick(level);
}

// A static object, so it is constructed during this unit's static initialisation. The lambda
// captures nothing, since mpv_slots is a global, and receives the level as its argument.
static engine_load_hook g_load([](cpu_level level) { mpv_select_routines(level, &mpv_slots); });
