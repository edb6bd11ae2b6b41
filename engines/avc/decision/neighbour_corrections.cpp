// The corrections of the loaded caches between the inter and the intra
// trials of a macroblock decision.
#include "avce_encoder.h"
#include "decision/neighbour_locate.h"
#include "decision/neighbours.h"
#include "picture/picture_encoder.h"

namespace {

void set_missing_cbf(avce_picture_encoder* pe, uint8_t left_bit, uint8_t top) {
  avce_macroblock& mb = pe->mb;
  for (auto& p : mb.cbf_cache) {
    if (!mb.nb_info[0])
      for (int r = 1; r <= 4; ++r) p[r] = uint8_t((p[r] & ~1) | left_bit);
    if (!mb.nb_info[1]) p[0] = top;
  }
}

}  // namespace

void md_correct_neighbours_inter(avce_picture_encoder* pe) {
  if (pe->pps.entropy_coding_mode_flag) set_missing_cbf(pe, 0, 0);
}

void md_correct_neighbours_intra(avce_picture_encoder* pe) {
  if (pe->pps.entropy_coding_mode_flag) {
    set_missing_cbf(pe, 1, 0x1E);
    return;
  }
  if (!pe->pps.constrained_intra_pred_flag || !pe->encoder || !pe->encoder->param.data_partitioning)
    return;
  // The nC rule of partitioned slices: with constrained intra prediction an
  // inter neighbour counts as having no coefficients.
  avce_macroblock& mb = pe->mb;
  const int32_t planes = pe->chroma_format_idc ? 3 : 1;
  const avce_mb_info* top = mb.nb_info[1];
  if (top && !avce_mb_is_intra(*top))
    for (int32_t p = 0; p < planes; ++p)
      for (int x = 1; x <= 4; ++x)
        if (mb.nnz_cache[p][x] != 0xFF) mb.nnz_cache[p][x] = 0;
  if (!mb.nb_info[0]) return;
  for (int32_t p = 0; p < planes; ++p) {
    const int32_t w = p ? pe->mb_width_c : 16, h = p ? pe->mb_height_c : 16;
    for (int32_t r = 0; r < h / 4; ++r) {
      const avce_nb_loc n = avce_locate_neighbour(pe, -1, 4 * r, w, h);
      uint8_t& v = mb.nnz_cache[p][6 + 6 * r];
      if (n.mb && !avce_mb_is_intra(*n.mb) && v != 0xFF) v = 0;
    }
  }
}
