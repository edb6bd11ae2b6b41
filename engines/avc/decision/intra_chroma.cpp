// Chroma intra predictions and the intra estimates.
#include "decision/intra_chroma.h"

#include <climits>
#include <cstring>

#include "picture/picture_encoder.h"
#include "residual/intra16x16.h"
#include "support/avce_routines.h"

namespace {

struct Avail {
  bool left_upper, left_lower, top, corner;
};

Avail avail_of(const avce_picture_encoder* pe) {
  const uint8_t* a = pe->mb.intra_avail;
  return {(a[0] & 1) != 0, (a[2] & 1) != 0, (a[4] & 2) != 0, (a[4] & 1) != 0};
}

// One component: all allowed modes (all == true) or just `mode`, into
// out[m] (rows of 16).
void predict_component(const avce_picture_encoder* pe, uint8_t* const out[4], const uint8_t* p,
                       int32_t s, const Avail& a, int32_t only) {
  const int32_t w = pe->mb_width_c, h = pe->mb_height_c;
  const bool left = a.left_upper && a.left_lower;
  auto want = [&](int m) { return only < 0 || only == m; };
  if (want(0)) {
    uint8_t* d = out[0];
    for (int32_t yo = 0; yo < h; yo += 4)
      for (int32_t xo = 0; xo < w; xo += 4) {
        const bool l_ok = yo < h / 2 ? a.left_upper : a.left_lower;
        int32_t st = 0, sl = 0;
        if (a.top)
          for (int i = 0; i < 4; ++i) st += p[-s + xo + i];
        if (l_ok)
          for (int i = 0; i < 4; ++i) sl += p[(yo + i) * s - 1];
        int32_t v = pe->chroma_mid;
        if ((xo == 0 && yo == 0) || (xo > 0 && yo > 0)) {
          if (a.top && l_ok)
            v = (st + sl + 4) >> 3;
          else if (l_ok)
            v = (sl + 2) >> 2;
          else if (a.top)
            v = (st + 2) >> 2;
        } else if (xo > 0) {  // first row: the samples above first
          if (a.top)
            v = (st + 2) >> 2;
          else if (l_ok)
            v = (sl + 2) >> 2;
        } else {  // first column: the samples to the left first
          if (l_ok)
            v = (sl + 2) >> 2;
          else if (a.top)
            v = (st + 2) >> 2;
        }
        for (int i = 0; i < 4; ++i) std::memset(d + 16 * (yo + i) + xo, v, 4);
      }
  }
  if (want(1) && left)
    for (int32_t y = 0; y < h; ++y) std::memset(out[1] + 16 * y, p[y * s - 1], w);
  if (want(2) && a.top)
    for (int32_t y = 0; y < h; ++y) std::memcpy(out[2] + 16 * y, p - s, w);
  if (want(3) && left && a.top && a.corner) {
    const int32_t cf = pe->chroma_format_idc;
    const int32_t xcf = 4 * (cf == 3), ycf = 4 * (cf != 1);
    auto top = [&](int32_t x) { return x < 0 ? p[-s - 1] : p[-s + x]; };
    auto lft = [&](int32_t y) { return y < 0 ? p[-s - 1] : p[y * s - 1]; };
    int32_t hh = 0, vv = 0;
    for (int32_t k = 0; k <= 3 + xcf; ++k) hh += (k + 1) * (top(4 + xcf + k) - top(2 + xcf - k));
    for (int32_t k = 0; k <= 3 + ycf; ++k) vv += (k + 1) * (lft(4 + ycf + k) - lft(2 + ycf - k));
    const int32_t b = ((34 - 29 * (cf == 3)) * hh + 32) >> 6;
    const int32_t c = ((34 - 29 * (cf != 1)) * vv + 32) >> 6;
    const int32_t base = 16 * (lft(h - 1) + top(w - 1)) + 16;
    for (int32_t yo = 0; yo < h; yo += 8)
      for (int32_t xo = 0; xo < w; xo += 8)
        intra_fill_plane_8x8(out[3] + 16 * yo + xo, base + b * (xo - 3 - xcf) + c * (yo - 3 - ycf),
                             b, c);
  }
}

}  // namespace

void intra_fill_plane_8x8(uint8_t* dst, int32_t a, int32_t b, int32_t c) {
  avce_rt().intra.plane8(dst, a, b, c);
}

void intra_pred_chroma_all(avce_picture_encoder* pe, uint8_t table[4], const avce_mb_planes* at) {
  const Avail a = avail_of(pe);
  const bool left = a.left_upper && a.left_lower;
  table[0] = 1;
  table[1] = left;
  table[2] = a.top;
  table[3] = left && a.top && a.corner;
  if (!pe->chroma_format_idc) return;
  for (int c = 0; c < 2; ++c) {
    uint8_t* const out[4] = {pe->intra_chroma_pred[c][0], pe->intra_chroma_pred[c][1],
                             pe->intra_chroma_pred[c][2], pe->intra_chroma_pred[c][3]};
    predict_component(pe, out, at->p[1 + c], at->stride[1 + c], a, -1);
  }
}

void intra_pred_chroma(avce_picture_encoder* pe, const avce_mb_planes* at) {
  const int32_t mode = pe->mb.intra_chroma_mode;
  if (mode > 3 || !pe->chroma_format_idc) return;
  const Avail a = avail_of(pe);
  uint8_t* const cb[4] = {pe->pred_cb, pe->pred_cb, pe->pred_cb, pe->pred_cb};
  uint8_t* const cr[4] = {pe->pred_cr, pe->pred_cr, pe->pred_cr, pe->pred_cr};
  predict_component(pe, cb, at->p[1], at->stride[1], a, mode);
  predict_component(pe, cr, at->p[2], at->stride[2], a, mode);
}

int32_t md_intra16x16_estimate(avce_picture_encoder* pe, const uint8_t* p, int32_t stride) {
  uint8_t flags[4];
  intra16x16_predict_all(pe, flags, p, stride);
  const avce_block_kernels& k = avce_rt().block;
  int32_t best = INT_MAX, mode = 2;
  for (int m = 0; m < 4; ++m) {
    if (!flags[m]) continue;
    const int32_t cost = k.sad_blk_16x16(pe->src_y, pe->intra16x16_pred[m]);
    if (cost < best) best = cost, mode = m;
  }
  pe->mb.intra16x16_mode = uint8_t(mode);
  return best;
}

int32_t md_intra_chroma_estimate(avce_picture_encoder* pe) {
  if (!pe->chroma_format_idc) return 0;
  uint8_t table[4];
  intra_pred_chroma_all(pe, table, &pe->src_at_mb);
  // A chroma decision byte without a metric of its own measures by SAD.
  int32_t (*metric)(const uint8_t*, const uint8_t*) = pe->kernels.chroma_mode_cost;
  if (!metric)
    metric = pe->mb_height_c == 16 ? avce_rt().block.sad_blk_8x16 : avce_rt().block.sad_blk_8x8;
  int32_t best = INT_MAX, mode = 0;
  for (int m = 0; m < 4; ++m) {
    if (!table[m]) continue;
    int32_t cost = metric(pe->src_cb, pe->intra_chroma_pred[0][m]);
    if (cost > best) continue;
    cost += metric(pe->src_cr, pe->intra_chroma_pred[1][m]);
    if (cost < best) best = cost, mode = m;
  }
  return mode;
}
