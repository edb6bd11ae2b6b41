// Fills the encoder's primitive table by processor level.
#include "mve_members.h"

// Builds the table in layers: plain members first, then the SSE2 set and the AVX2 set on top, the
// later assignment winning. The groups must stay in rising order, and an entry that a higher layer
// leaves alone keeps the member from below.
void mve_select_routines(plat::CpuLevel level, mve_routines* t) {
  using L = plat::CpuLevel;
  *t = mve_routines{};
  t->fdct = mve_fdct_c;
  t->mean_removal_8 = mve_mean_removal_8_c;
  t->mean_removal_16 = mve_mean_removal_16_c;
  t->decimate_half = mve_decimate_half_c;
  t->decimate_quarter = mve_decimate_quarter_c;
  t->fetch_intra_block = mve_fetch_intra_block_c;
  t->fetch_diff_block = mve_fetch_diff_block_c;
  t->block_parity_moments = mve_block_parity_moments_c;
  t->field_dct_test = mve_field_dct_test_c;
  t->field_dct_test_diff = mve_field_dct_test_diff_c;
  // The SSE member goes in at exactly that level; from SSE2 up, the plain one set here is replaced
  // below.
  t->block_exceeds = level == L::SSE ? mve_block_exceeds_sse : mve_block_exceeds_c;
  mve_select_match_c(t, level);
  mve_select_window_search_c(t, level);
  mve_select_coarse_search_c(t);
  mve_select_quant_c(t, level);
  if (level < L::SSE2) return;

  t->fdct = mve_fdct_sse2;
  t->mean_removal_8 = mve_mean_removal_8_sse2;
  t->mean_removal_16 = mve_mean_removal_16_sse2;
  t->decimate_half = mve_decimate_half_sse2;
  t->decimate_quarter = mve_decimate_quarter_sse2;
  t->fetch_intra_block = mve_fetch_intra_block_sse2;
  t->fetch_diff_block = mve_fetch_diff_block_sse2;
  t->block_parity_moments = mve_block_parity_moments_sse2;
  t->field_dct_test = mve_field_dct_test_sse2;
  t->field_dct_test_diff = mve_field_dct_test_diff_sse2;
  t->block_exceeds = mve_block_exceeds_sse2;
  mve_select_match_sse2(t);
  mve_select_window_search_sse2(t);
  mve_select_coarse_search_sse2(t);
  mve_select_quant_sse2(t);
  mve_select_dequant_sse2(t);
  if (level < L::AVX2) return;

  // The window search call here sets just search_halfpel_3x3 and refine_halfpel, so search_16x16
  // and the others stay SSE2 members.
  mve_select_coarse_search_avx2(t);
  mve_select_coarse_search4_avx2(t);
  mve_select_full_search_avx2(t);
  mve_select_window_search_avx2(t);
  mve_select_quant_avx2(t);
  mve_select_dequant_avx2(t);
  mve_select_field_measures_avx2(t);
  mve_select_decimate_avx2(t);
  mve_select_mean_removal_avx2(t);
}

// Filled once, on the first call, even with several threads. The level is read at that moment, so
// a later change of it doesn't reach this table.
const mve_routines& mve_rt() {
  static const mve_routines table = [] {
    mve_routines t;
    mve_select_routines(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}
