/*
 * Builds the expected inter prediction of one macroblock in plain arithmetic. For each component,
 * whole_sample_prediction locates the macroblock with luma_place, has predict fetch a block from
 * each list in use, then weights or averages the blocks into dst. Both lists' blocks are kept with
 * a stride of 16 whatever the component's size, so one index serves them all.
 */
#include "support/whole_sample_prediction.h"

#include <algorithm>

#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace avce_test {

namespace {

uint8_t clip1(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// Where a macroblock's samples lie in a reference: its first row, and
// whether it is a field macroblock (1 top, 2 bottom) or not (0).
struct Place {
  // Both are in luma samples. ref_row counts rows of the field for a field macroblock and rows of
  // the frame otherwise.
  int32_t x, ref_row;
  int32_t parity;
};

Place luma_place(const avce_picture_encoder* pe, int32_t addr, bool field_mb) {
  const int32_t w = pe->width_mbs;
  Place p{};
  if (!pe->mbaff) {
    p.x = addr % w * 16;
    p.ref_row = addr / w * 16;
    p.parity = pe->picture_structure;
    return p;
  }
  const int32_t pair = addr / 2, bot = addr % 2;
  p.x = pair % w * 16;
  // Both macroblocks of a field pair start at the same field row and differ only in parity. With 4
  // macroblocks per row, address 11 (pair 5, bottom) gives row 16 and parity 2 as a field
  // macroblock, but row 1 * 32 + 16 = 48 as a frame macroblock.
  if (field_mb) {
    p.ref_row = pair / w * 16;
    p.parity = 1 + bot;
  } else {
    p.ref_row = pair / w * 32 + bot * 16;
  }
  return p;
}

// Fetches one component's block from one reference; a null mv means no displacement. Divisions
// drop any fraction of the vector, so only whole-sample vectors are represented exactly.
void predict(int32_t* out, const avce_picture_encoder* pe, const avce_ref_picture* r, int c,
             const Place& luma, const int32_t* mv) {
  const bool chroma = c > 0;
  const int32_t wdt = chroma ? pe->mb_width_c : 16;
  const int32_t hgt = chroma ? pe->mb_height_c : 16;
  // Whole samples of the component: luma vectors in quarters, chroma
  // horizontally in eighths, vertically in eighths (4:2:0) or quarters.
  const int32_t dx = mv ? (chroma && pe->chroma_format_idc != 3 ? mv[0] / 8 : mv[0] / 4) : 0;
  const int32_t dy = mv ? (chroma && pe->chroma_format_idc == 1 ? mv[1] / 8 : mv[1] / 4) : 0;
  // Dividing by 16 gives the macroblock's column, which is scaled by the component's own width:
  // luma x 32 is column 2, so 16 where chroma is 8 wide.
  const int32_t x0 = (chroma ? luma.x / 16 * wdt : luma.x) + dx;
  const int32_t y0 = (chroma ? luma.ref_row / 16 * hgt : luma.ref_row) + dy;
  const int32_t cols = chroma ? r->chroma_width : r->width;
  int32_t offset = 0;  // eighths of a chroma sample
  if (chroma && pe->chroma_format_idc == 1 && luma.parity && r->structure &&
      r->structure != luma.parity)
    offset = luma.parity == 1 ? -2 : 2;
  const int32_t rows = chroma ? r->chroma_height : r->height;
  const uint8_t* plane = r->planes[c];
  const int32_t stride = r->strides[c];
  // Splits the shift into a whole row and a positive fraction. An offset of -2 becomes row -1 and
  // fraction 6, giving (2 * a + 6 * b + 4) >> 3 with a the row above; +2 keeps row 0 and gives (6
  // * a + 2 * b + 4) >> 3.
  const int32_t yint = offset < 0 ? -1 : 0;
  const int32_t frac = offset & 7;
  for (int32_t y = 0; y < hgt; ++y)
    for (int32_t x = 0; x < wdt; ++x) {
      // The two rows are clamped separately, so beyond the picture's edge both become the border
      // row and blending them changes nothing.
      const int32_t ya = std::clamp(y0 + y + yint, 0, rows - 1);
      const int32_t yb = std::clamp(y0 + y + yint + 1, 0, rows - 1);
      const int32_t xc = std::clamp(x0 + x, 0, cols - 1);
      const int32_t a = plane[ya * stride + xc], b = plane[yb * stride + xc];
      out[y * 16 + x] = frac ? ((8 - frac) * a + frac * b + 4) >> 3 : a;
    }
}

}  // namespace

// ref[l] and idx[l] are read only where uses[l] is set, and at least one list must be in use.
void whole_sample_prediction(const avce_picture_encoder* pe, int32_t addr, bool field_mb,
                             const bool uses[2], const int32_t idx[2],
                             const avce_ref_picture* const ref[2], uint8_t* const dst[3],
                             const int32_t dst_stride[3], const int32_t (*mv)[2]) {
  const bool bslice = pe->slice_type == 1;
  const bool explicit_wp = (pe->slice_type == 0 && pe->pps.weighted_pred_flag) ||
                           (bslice && pe->pps.weighted_bipred_idc == 1);
  const bool implicit_wp = bslice && pe->pps.weighted_bipred_idc == 2;
  const avce_wp_params& wp = pe->wp;
  const Place lp = luma_place(pe, addr, field_mb);
  const int comps = pe->chroma_format_idc ? 3 : 1;
  for (int c = 0; c < comps; ++c) {
    int32_t p[2][256];
    for (int l = 0; l < 2; ++l)
      if (uses[l]) predict(p[l], pe, ref[l], c, lp, mv ? mv[l] : nullptr);
    const int32_t wdt = c ? pe->mb_width_c : 16, hgt = c ? pe->mb_height_c : 16;
    const int32_t denom = c ? wp.chroma_log2_weight_denom : wp.luma_log2_weight_denom;
    int32_t wt[2] = {1, 1}, of[2] = {0, 0}, logwd = 0;
    bool weighted = false;
    if (explicit_wp) {
      weighted = true;
      logwd = denom;
      for (int l = 0; l < 2; ++l)
        if (uses[l]) {
          // In a field macroblock each frame of the list counts as two fields, so indices 2 and 3
          // both take the weights of entry 1.
          const int32_t i = field_mb ? idx[l] >> 1 : idx[l];
          wt[l] = wp.weight[l][i][c];
          of[l] = wp.offset[l][i][c];
        }
    } else if (implicit_wp && uses[0] && uses[1]) {
      // Implicit weights apply only when both lists predict; a single list is then copied
      // unweighted. Weights of 32 and 32 equal the plain average: samples 100 and 101 give (3200 +
      // 3232 + 32) >> 6 = 101.
      weighted = true;
      logwd = 5;
      wt[0] = wp.pair[idx[0]][idx[1]][c][0];
      wt[1] = wp.pair[idx[0]][idx[1]][c][1];
    }
    for (int32_t y = 0; y < hgt; ++y)
      for (int32_t x = 0; x < wdt; ++x) {
        const int32_t k = y * 16 + x;
        int32_t v;
        if (uses[0] && uses[1]) {
          // The extra bit of shift halves the sum of the two weighted samples, and the two offsets
          // are averaged, rounding up, before the clip.
          v = weighted ? clip1(((p[0][k] * wt[0] + p[1][k] * wt[1] + (1 << logwd)) >> (logwd + 1)) +
                               ((of[0] + of[1] + 1) >> 1))
                       : (p[0][k] + p[1][k] + 1) >> 1;
        } else {
          // A denominator of 0 needs its own branch, because the rounding term would otherwise
          // shift by -1.
          const int l = uses[0] ? 0 : 1;
          if (!weighted)
            v = p[l][k];
          else if (logwd >= 1)
            v = clip1(((p[l][k] * wt[l] + (1 << (logwd - 1))) >> logwd) + of[l]);
          else
            v = clip1(p[l][k] * wt[l] + of[l]);
        }
        dst[c][y * dst_stride[c] + x] = uint8_t(v);
      }
  }
}

}  // namespace avce_test
