// The plain half- and quarter-sample block-matching kernels. Half samples
// are read from the precomputed phase planes; quarter samples are the
// rounded-up mean of the two nearest half-sample positions, the pairs that
// H.264 averages for its luma quarter samples.
#include "motion/match_kernels.h"
#include "motion/sad_block.h"

namespace {

using avce_plain::sad_avg_block;
using avce_plain::sad_block;

// The sample of half-sample position (hx, hy): its phase plane, column
// hx >> 1 and row hy >> 1 (floor division for negative positions).
const uint8_t* half_sample(const avce_subpel_planes* p, int32_t hx, int32_t hy) {
  return p->plane[2 * (hy & 1) + (hx & 1)] + ptrdiff_t(hy >> 1) * p->stride + (hx >> 1);
}

template <int N>
int32_t sad_avg(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride,
                const uint8_t* cur, int32_t cur_stride) {
  return sad_avg_block<N>(a, a_stride, b, b_stride, cur, cur_stride);
}

template <int N>
int32_t sad_hpel(const avce_subpel_planes* p, int32_t hx, int32_t hy, const uint8_t* cur,
                 int32_t cur_stride) {
  return sad_block<N>(half_sample(p, hx, hy), p->stride, cur, cur_stride);
}

template <int N>
int32_t sad_qpel(const avce_subpel_planes* p, int32_t qx, int32_t qy, const uint8_t* cur,
                 int32_t cur_stride) {
  const bool ox = qx & 1, oy = qy & 1;
  if (!ox && !oy) return sad_hpel<N>(p, qx >> 1, qy >> 1, cur, cur_stride);
  int32_t ax, ay, bx, by;  // the two even positions averaged
  if (!ox) {
    ax = bx = qx;
    ay = qy - 1;
    by = qy + 1;
  } else if (!oy) {
    ax = qx - 1;
    bx = qx + 1;
    ay = by = qy;
  } else if (((qx ^ qy) & 3) == 0) {
    ax = qx + 1;
    ay = qy - 1;
    bx = qx - 1;
    by = qy + 1;
  } else {
    ax = qx - 1;
    ay = qy - 1;
    bx = qx + 1;
    by = qy + 1;
  }
  return sad_avg_block<N>(half_sample(p, ax >> 1, ay >> 1), p->stride,
                          half_sample(p, bx >> 1, by >> 1), p->stride, cur, cur_stride);
}

template <int N, bool Quarter>
int32_t sad_sub(const avce_subpel_planes* p, int32_t x, int32_t y, const uint8_t* cur,
                int32_t cur_stride) {
  return Quarter ? sad_qpel<N>(p, x, y, cur, cur_stride) : sad_hpel<N>(p, x, y, cur, cur_stride);
}

template <int N, bool Quarter>
avce_match search(const avce_subpel_planes* p, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                  const uint8_t* cur, int32_t cur_stride) {
  avce_match best{int16_t(x0), int16_t(y0), avce_no_match};
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) {
      const int32_t s = sad_sub<N, Quarter>(p, x, y, cur, cur_stride);
      if (s < best.cost) best = {int16_t(x), int16_t(y), s};
    }
  return best;
}

// The eight neighbours of the centre (x + 1, y + 1) and the centre's known
// cost, scanned in raster order.
template <int N, bool Quarter>
avce_match refine(const avce_subpel_planes* p, int32_t x, int32_t y, const uint8_t* cur,
                  int32_t cur_stride, int32_t centre_cost) {
  avce_match best{int16_t(x), int16_t(y), avce_no_match};
  for (int k = 0; k < 9; ++k) {
    const int32_t px = x + k % 3, py = y + k / 3;
    const int32_t s = k == 4 ? centre_cost : sad_sub<N, Quarter>(p, px, py, cur, cur_stride);
    if (s < best.cost) best = {int16_t(px), int16_t(py), s};
  }
  return best;
}

}  // namespace

void avce_match_subpel_plain(avce_match_kernels* k) {
  k->sad_avg_8x8 = sad_avg<8>;
  k->sad_avg_16x16 = sad_avg<16>;
  k->sad_qpel_8x8 = sad_qpel<8>;
  k->sad_qpel_16x16 = sad_qpel<16>;
  k->sad_hpel_search_8x8 = search<8, false>;
  k->sad_hpel_search_16x16 = search<16, false>;
  k->sad_hpel_refine_8x8 = refine<8, false>;
  k->sad_hpel_refine_16x16 = refine<16, false>;
  k->sad_qpel_search_8x8 = search<8, true>;
  k->sad_qpel_search_16x16 = search<16, true>;
  k->sad_qpel_refine_8x8 = refine<8, true>;
  k->sad_qpel_refine_16x16 = refine<16, true>;
}

void avce_match_kernels_plain(avce_match_kernels* k) {
  avce_match_full_plain(k);
  avce_match_subpel_plain(k);
}
