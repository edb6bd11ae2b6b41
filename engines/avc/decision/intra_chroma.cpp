// Chroma intra predictions and the intra estimates.
#include "decision/intra_chroma.h"

#include <climits>
#include <cstring>

#include "kernels/unroll.h"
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

// A component's neighbours, gathered once, the corner sample ahead of both
// rows: top[1 + x], left[1 + y]. The samples that are not available read
// as zeros and are never used.
struct Edges {
  uint8_t top[17];
  uint8_t left[17];
};

// Samples col[y s] of the left column into out[y], each half where it is
// available.
template <int32_t H>
inline void left_column(uint8_t* out, const uint8_t* col, ptrdiff_t s, const Avail& a) {
  if (a.left_upper) {
#pragma GCC unroll 8
    for (int32_t y = 0; y < H / 2; ++y) out[y] = col[y * s];
  }
  if (a.left_lower) {
#pragma GCC unroll 8
    for (int32_t y = H / 2; y < H; ++y) out[y] = col[y * s];
  }
}

void gather(const avce_picture_encoder* pe, const uint8_t* p, int32_t s, const Avail& a, Edges* e) {
  const int32_t w = pe->mb_width_c, h = pe->mb_height_c;
  std::memset(e, 0, sizeof(*e));
  // Fixed-size copies: the two widths there are.
  if (a.top) {
    if (w == 8)
      std::memcpy(e->top + 1, p - s, 8);
    else
      std::memcpy(e->top + 1, p - s, 16);
  }
  if (a.corner) e->top[0] = e->left[0] = p[-s - 1];
  // The left column by halves of the two heights there are, written out:
  // a loop over a height read from the record costs more than the loads.
  if (h == 8)
    left_column<8>(e->left + 1, p - 1, s, a);
  else if (h == 16)
    left_column<16>(e->left + 1, p - 1, s, a);
}

// The sum of four bytes, added lane by lane in one word.
int32_t sum4(const uint8_t* v) {
  uint32_t w;
  std::memcpy(&w, v, 4);
  w = (w & 0x00ff00ffu) + ((w >> 8) & 0x00ff00ffu);
  return int32_t((w + (w >> 16)) & 0xffffu);
}

// The DC value of each 4x4 block of a BW x BH grid of them,
// dc[by BW + bx]. The grid is written out (the loops unrolled), so each
// block's rule is settled at compile time.
template <int32_t BW, int32_t BH>
void dc_grid(const Edges& e, const Avail& a, int32_t mid, uint8_t* dc) {
  const bool t_ok = a.top;
  int32_t st[BW];
  avce_unroll<BW>([&](int32_t bx) { st[bx] = sum4(e.top + 1 + 4 * bx); });
  avce_unroll<BH>([&](int32_t by) {
    const bool l_ok = by < BH / 2 ? a.left_upper : a.left_lower;
    const int32_t sl = sum4(e.left + 1 + 4 * by);
    const int32_t vl = (sl + 2) >> 2;
    avce_unroll<BW>([&](int32_t bx) {
      const int32_t vt = (st[bx] + 2) >> 2;
      int32_t v;
      if ((bx == 0) == (by == 0))  // the first block and the inner ones: both edges
        v = t_ok && l_ok ? (st[bx] + sl + 4) >> 3 : l_ok ? vl : t_ok ? vt : mid;
      else if (by == 0)  // first row: the samples above first
        v = t_ok ? vt : l_ok ? vl : mid;
      else  // first column: the samples to the left first
        v = l_ok ? vl : t_ok ? vt : mid;
      dc[by * BW + bx] = uint8_t(v);
    });
  });
}

// dc[(y / 4) (w / 4) + x / 4].
void dc_values(const avce_picture_encoder* pe, const Edges& e, const Avail& a, uint8_t* dc) {
  if (pe->mb_width_c == 16)
    dc_grid<4, 4>(e, a, pe->chroma_mid, dc);
  else if (pe->mb_height_c == 16)
    dc_grid<2, 4>(e, a, pe->chroma_mid, dc);
  else
    dc_grid<2, 2>(e, a, pe->chroma_mid, dc);
}

// The gradients of the plane prediction over the edges' X + 1 and Y + 1
// samples beside the corner.
template <int32_t X, int32_t Y>
void plane_gradients(const Edges& e, int32_t* hh, int32_t* vv) {
  int32_t h = 0, v = 0;
  avce_unroll<X / 2>(
      [&](int32_t k) { h += (k + 1) * (e.top[X / 2 + 1 + k] - e.top[X / 2 - 1 - k]); });
  avce_unroll<Y / 2>(
      [&](int32_t k) { v += (k + 1) * (e.left[Y / 2 + 1 + k] - e.left[Y / 2 - 1 - k]); });
  *hh = h, *vv = v;
}

// The plane prediction from the edges (all three available).
void plane_from(const avce_picture_encoder* pe, const Edges& e, uint8_t* dst) {
  const int32_t w = pe->mb_width_c, h = pe->mb_height_c;
  const int32_t cf = pe->chroma_format_idc;
  const int32_t xcf = 4 * (cf == 3), ycf = 4 * (cf != 1);
  int32_t hh, vv;
  if (cf == 1)
    plane_gradients<8, 8>(e, &hh, &vv);
  else if (cf == 2)
    plane_gradients<8, 16>(e, &hh, &vv);
  else
    plane_gradients<16, 16>(e, &hh, &vv);
  const int32_t b = ((34 - 29 * (cf == 3)) * hh + 32) >> 6;
  const int32_t c = ((34 - 29 * (cf != 1)) * vv + 32) >> 6;
  const int32_t base = 16 * (e.left[h] + e.top[w]) + 16;
  for (int32_t yo = 0; yo < h; yo += 8)
    for (int32_t xo = 0; xo < w; xo += 8)
      intra_fill_plane_8x8(dst + 16 * yo + xo, base + b * (xo - 3 - xcf) + c * (yo - 3 - ycf), b,
                           c);
}

// One component's predictions from its gathered edges and (for DC) its DC
// values: all allowed modes (only < 0) or just `only`, into out[m] (rows
// of 16).
void build_component(const avce_picture_encoder* pe, uint8_t* const out[4], const Edges& e,
                     const uint8_t dc[16], const Avail& a, int32_t only) {
  const int32_t w = pe->mb_width_c, h = pe->mb_height_c;
  const bool left = a.left_upper && a.left_lower;
  auto want = [&](int m) { return only < 0 || only == m; };
  if (want(0)) {
    if (w == 8) {
      avce_rt().intra.chroma_dc(out[0], dc, h);
    } else {
      for (int32_t y = 0; y < h; ++y)
        for (int32_t xo = 0; xo < w; xo += 4)
          std::memset(out[0] + 16 * y + xo, dc[(y >> 2) * (w >> 2) + (xo >> 2)], 4);
    }
  }
  if (want(1) && left)
    for (int32_t y = 0; y < h; ++y) std::memset(out[1] + 16 * y, e.left[1 + y], size_t(w));
  if (want(2) && a.top)
    for (int32_t y = 0; y < h; ++y) std::memcpy(out[2] + 16 * y, e.top + 1, size_t(w));
  if (want(3) && left && a.top && a.corner) plane_from(pe, e, out[3]);
}

// One component: all allowed modes (only < 0) or just `only`, into out[m]
// (rows of 16).
void predict_component(const avce_picture_encoder* pe, uint8_t* const out[4], const uint8_t* p,
                       int32_t s, const Avail& a, int32_t only) {
  Edges e;
  gather(pe, p, s, a, &e);
  uint8_t dc[16] = {};  // read only for DC
  if (only <= 0) dc_values(pe, e, a, dc);
  build_component(pe, out, e, dc, a, only);
}

// What the chroma measure gathered, for the chosen mode's prediction.
struct Kept {
  Edges e[2];
  uint8_t dc[2][16];
};

// The SADs of both components' predictions of each mode from the samples
// at `at`, INT_MAX for the modes not allowed; only the plane predictions
// are built (into intra_chroma_pred[c][3]). With `kept`, each component's
// edges and DC values are left there.
void chroma_sads(avce_picture_encoder* pe, const avce_mb_planes* at, int32_t cost[4],
                 Kept* kept = nullptr) {
  const Avail a = avail_of(pe);
  const bool left = a.left_upper && a.left_lower;
  const bool plane = left && a.top && a.corner;
  const int32_t h = pe->mb_height_c;
  const avce_block_kernels& bk = avce_rt().block;
  const auto sad = h == 16 ? bk.sad_blk_8x16 : bk.sad_blk_8x8;
  int32_t total[4] = {};
  for (int c = 0; c < 2; ++c) {
    const uint8_t* src = c ? pe->src_cr : pe->src_cb;
    Edges own;
    uint8_t own_dc[16];
    Edges& e = kept ? kept->e[c] : own;
    uint8_t* dc = kept ? kept->dc[c] : own_dc;
    gather(pe, at->p[1 + c], at->stride[1 + c], a, &e);
    dc_values(pe, e, a, dc);
    int32_t vhd[3];
    avce_rt().intra.sad_chroma_vhd(src, e.top + 1, e.left + 1, dc, h, vhd);
    total[0] += vhd[2];
    total[1] += vhd[1];
    total[2] += vhd[0];
    if (plane) {
      plane_from(pe, e, pe->intra_chroma_pred[c][3]);
      total[3] += sad(src, pe->intra_chroma_pred[c][3]);
    }
  }
  cost[0] = total[0];
  cost[1] = left ? total[1] : INT_MAX;
  cost[2] = a.top ? total[2] : INT_MAX;
  cost[3] = plane ? total[3] : INT_MAX;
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
  int32_t sad[4];
  intra16x16_sads(pe, sad, p, stride);
  int32_t best = INT_MAX, mode = 2;
  for (int m = 0; m < 4; ++m)
    if (sad[m] < best) best = sad[m], mode = m;
  pe->mb.intra16x16_mode = uint8_t(mode);
  return best;
}

bool intra_chroma_measures_by_sad(const avce_picture_encoder* pe,
                                  int32_t (*metric)(const uint8_t*, const uint8_t*)) {
  const avce_block_kernels& k = avce_rt().block;
  return pe->mb_width_c == 8 && metric == (pe->mb_height_c == 16 ? k.sad_blk_8x16 : k.sad_blk_8x8);
}

namespace {

int32_t cheapest(const int32_t cost[4]) {
  int32_t best = INT_MAX, mode = 0;
  for (int m = 0; m < 4; ++m)
    if (cost[m] < best) best = cost[m], mode = m;
  return mode;
}

}  // namespace

int32_t intra_chroma_sad_choice(avce_picture_encoder* pe, const avce_mb_planes* at) {
  int32_t cost[4];
  chroma_sads(pe, at, cost);
  return cheapest(cost);
}

int32_t intra_chroma_sad_predict(avce_picture_encoder* pe, const avce_mb_planes* at) {
  int32_t cost[4];
  Kept kept;
  chroma_sads(pe, at, cost, &kept);
  const int32_t mode = cheapest(cost);
  pe->mb.intra_chroma_mode = uint8_t(mode);
  const Avail a = avail_of(pe);
  uint8_t* const pred[2] = {pe->pred_cb, pe->pred_cr};
  for (int c = 0; c < 2; ++c) {
    if (mode == 3) {
      // The plane prediction the measure built.
      for (int32_t y = 0; y < pe->mb_height_c; ++y)
        std::memcpy(pred[c] + 16 * y, pe->intra_chroma_pred[c][3] + 16 * y, 8);
      continue;
    }
    uint8_t* const out[4] = {pred[c], pred[c], pred[c], pred[c]};
    build_component(pe, out, kept.e[c], kept.dc[c], a, mode);
  }
  return mode;
}

int32_t md_intra_chroma_estimate(avce_picture_encoder* pe) {
  if (!pe->chroma_format_idc) return 0;
  // A chroma decision byte without a metric of its own measures by SAD.
  int32_t (*metric)(const uint8_t*, const uint8_t*) = pe->kernels.chroma_mode_cost;
  if (!metric)
    metric = pe->mb_height_c == 16 ? avce_rt().block.sad_blk_8x16 : avce_rt().block.sad_blk_8x8;
  if (intra_chroma_measures_by_sad(pe, metric)) return intra_chroma_sad_choice(pe, &pe->src_at_mb);
  uint8_t table[4];
  intra_pred_chroma_all(pe, table, &pe->src_at_mb);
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
