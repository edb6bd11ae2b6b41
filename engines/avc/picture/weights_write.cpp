// pred_weight_table of the slice header.
#include "picture/bit_writer.h"
#include "picture/picture_encoder.h"
#include "picture/weights.h"

// Writes the denominators, then per reference a flag and, just where the entry differs from the
// default, its weight and offset. It reads what wp_setup left in pe->wp, so the tables must be
// filled first.
void wp_write_table(const avce_picture_encoder* pe, avce_bit_writer* w) {
  const avce_wp_params& p = pe->wp;
  const int32_t luma_default = 1 << p.luma_log2_weight_denom;
  const int32_t chroma_default = 1 << p.chroma_log2_weight_denom;
  const bool chroma = pe->chroma_format_idc != 0;  // monochrome has no chroma weights
  bs_put_ue(w, uint32_t(p.luma_log2_weight_denom));
  if (chroma) bs_put_ue(w, uint32_t(p.chroma_log2_weight_denom));
  const int lists = pe->slice_type == 1 ? 2 : 1;
  for (int list = 0; list < lists; ++list)
    for (int32_t i = 0; i < pe->ref_count[list]; ++i) {
      // Entries beyond the table's eight keep the default weights.
      const bool in_table = i < avce_wp_refs;
      const int32_t* wt = in_table ? p.weight[list][i] : nullptr;
      const int32_t* of = in_table ? p.offset[list][i] : nullptr;
      // Testing in_table first keeps the null pointers from being read. A clear flag means the
      // default, so weight 32 at denominator 5 costs one bit.
      const bool luma = in_table && (wt[0] != luma_default || of[0] != 0);
      bs_put_bit(w, luma);
      if (luma) {
        bs_put_se(w, wt[0]);
        bs_put_se(w, of[0]);
      }
      if (!chroma) continue;
      // One flag covers Cb and Cr, so a change in either writes both.
      const bool cflag = in_table && (wt[1] != chroma_default || of[1] != 0 ||
                                      wt[2] != chroma_default || of[2] != 0);
      bs_put_bit(w, cflag);
      if (cflag)
        for (int c = 1; c < 3; ++c) {
          bs_put_se(w, wt[c]);
          bs_put_se(w, of[c]);
        }
    }
}
