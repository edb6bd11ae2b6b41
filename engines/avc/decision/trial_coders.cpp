/*
 * Produces simple candidates for one macroblock in the encoder's working buffers and stores the
 * working reconstruction into the picture. The chroma choice leaves its prediction in pred_cb and
 * pred_cr, which the uncoded candidate copies as its reconstruction, so predictions must be in
 * place first. The PCM and uncoded candidates both rewrite the working chroma and therefore clear
 * md_chroma_known.
 */
#include "decision/trial_coders.h"

#include <climits>
#include <cstring>

#include "decision/intra_chroma.h"
#include "picture/picture_encoder.h"
#include "support/avce_routines.h"

uint8_t md_intra_chroma_mode(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  if (!pe->chroma_format_idc) return mb.intra_chroma_mode = 0;
  if (intra_chroma_measures_by_sad(pe, pe->kernels.chroma_mode_cost)) {
    // Only the chosen mode is built, from the edges its measure gathered.
    return uint8_t(intra_chroma_sad_predict(pe, &pe->rec_at_mb));
  }
  uint8_t table[4];
  intra_pred_chroma_all(pe, table, &pe->rec_at_mb);
  const avce_kernels& k = pe->kernels;
  auto metric = k.chroma_mode_cost ? k.chroma_mode_cost : k.chroma_distortion;
  int32_t best = INT_MAX, mode = 0;
  for (int32_t m = 0; m < 4; ++m) {
    if (!table[m]) continue;
    int32_t cost = metric(pe->src_cb, pe->intra_chroma_pred[0][m]);
    // With a best of 500, a Cb cost of 520 skips the Cr measure. A mode totalling exactly 500
    // fails the strict test below, so the lower mode number stays.
    if (cost > best) continue;  // Cb alone is already worse
    cost += metric(pe->src_cr, pe->intra_chroma_pred[1][m]);
    if (cost < best) best = cost, mode = m;
  }
  k.chroma_copy(pe->pred_cb, pe->intra_chroma_pred[0][mode]);
  k.chroma_copy(pe->pred_cr, pe->intra_chroma_pred[1][mode]);
  return mb.intra_chroma_mode = uint8_t(mode);
}

void md_code_pcm(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  mb.mb_shape = avce_shape_pcm;
  mb.cbp = 0x2F;
  mb.skip_flag = 0;
  mb.transform_8x8 = 0;
  mb.intra_chroma_mode = 0;
  for (auto& d : mb.dc_cbf) d = 1;
  for (auto& s : mb.sub_mb_code) s = 0;
  // 0x1E sets bits 1 to 4 of rows 1 to 4, this macroblock's blocks; the OR keeps the other bits.
  for (auto& plane : mb.cbf_cache)
    for (int32_t r = 1; r <= 4; ++r) plane[r] |= 0x1E;
  // Neighbours predict their coefficient counts from these, and H.264 counts an I_PCM block as 16.
  for (auto& plane : mb.nnz_cache)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) plane[avce_grid(x, y)] = 16;
  std::memcpy(pe->recon_y, pe->src_y, sizeof(pe->recon_y));
  std::memcpy(pe->recon_cb, pe->src_cb, sizeof(pe->recon_cb));
  std::memcpy(pe->recon_cr, pe->src_cr, sizeof(pe->recon_cr));
  // The chroma samples just changed, so a distortion measured earlier must not be reused by the
  // next comparison.
  pe->md_chroma_known = 0;
  pe->md_pending = 1;
}

void md_make_uncoded(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  mb.transform_8x8 = 0;
  mb.cbp = 0;
  avce_rt().block.copy_blk_16x16(pe->recon_y, pe->pred_y);
  // Without a chroma copy kernel the working chroma is left as it was.
  if (pe->kernels.chroma_copy) {
    pe->kernels.chroma_copy(pe->recon_cb, pe->pred_cb);
    pe->kernels.chroma_copy(pe->recon_cr, pe->pred_cr);
  }
  pe->md_chroma_known = 0;
}

void md_store_recon(avce_picture_encoder* pe) {
  const avce_mb_planes& at = pe->rec_at_mb;
  for (int32_t y = 0; y < 16; ++y)
    std::memcpy(at.p[0] + y * at.stride[0], pe->recon_y + 16 * y, 16);
  // Luma is already stored here; monochrome pictures or absent chroma planes end the work.
  if (!pe->chroma_format_idc || !at.p[1]) return;
  if (pe->mb_width_c == 8) {
    // Rows of the 4:2:0 and 4:2:2 formats as whole words, not calls.
    for (int32_t y = 0; y < pe->mb_height_c; ++y) {
      std::memcpy(at.p[1] + y * at.stride[1], pe->recon_cb + 16 * y, 8);
      std::memcpy(at.p[2] + y * at.stride[2], pe->recon_cr + 16 * y, 8);
    }
    return;
  }
  for (int32_t y = 0; y < pe->mb_height_c; ++y) {
    std::memcpy(at.p[1] + y * at.stride[1], pe->recon_cb + 16 * y, size_t(pe->mb_width_c));
    std::memcpy(at.p[2] + y * at.stride[2], pe->recon_cr + 16 * y, size_t(pe->mb_width_c));
  }
}
