/*
 * Runs the H.264 deblocking filter over a whole picture in place, one sample line at a time.
 * Filter::run visits macroblocks in address order, so later ones read samples that earlier ones
 * changed, and within a plane the vertical edges come before the horizontal ones. filter_mb picks
 * edges and sample positions; line finds the owning macroblocks, gets the strength and thresholds
 * and hands the values to reference_filter_samples. In MBAFF both macroblocks of a pair must hold
 * the same field flag, because owner reads the top one's and pos reads the macroblock's own.
 */
#include "support/deblock_reference.h"

#include <algorithm>
#include <cstdlib>

namespace avce_test {

namespace {

// Entries 0 to 15 are zero and the sample test is a strict less-than, so lines with an index below
// 16 stay unfiltered.
const int kAlpha[52] = {0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                        0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
                        15, 17, 20, 22,  25,  28,  32,  36,  40,  45,  50,  56,  63,
                        71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
const int kBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 2,  2,
                       2,  3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9, 10, 10,
                       11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// The row is the clipped index A and the column bS - 1: bS 3 at index 38 gives 6. bS 4 has no
// column, as its equations use no tc0.
const int kTc0[52][3] = {
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},
    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},   {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},
    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},   {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
    {2, 3, 4},    {2, 3, 4},    {3, 3, 5},   {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},
    {4, 6, 9},    {5, 7, 10},   {6, 8, 11},  {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

struct Owner {
  int mb;
  int r;  // row and column inside the macroblock's own sample grid
  int c;
};

struct Pos {
  int x, y;
};

}  // namespace

void reference_filter_samples(bool luma, int bs, int alpha, int beta, int tc0, int* P_, int* Q_);

namespace {

class Filter {
 public:
  explicit Filter(DeblockPicture& p) : pic_(p) {}

  void run() {
    const int count = pic_.width_mbs * pic_.height_mbs;
    for (int mb = 0; mb < count; ++mb) filter_mb(mb);
  }

 private:
  DeblockPicture& pic_;

  int mbw(int p) const { return p == 0 ? 16 : 8; }
  int mbh(int p) const { return p == 0 ? 16 : (pic_.chroma_format == 2 ? 16 : 8); }
  const avce_mb_info& info(int mb) const { return pic_.mbs[mb]; }
  bool field_mb(int mb) const { return pic_.field_picture || (pic_.mbaff && info(mb).field); }
  bool intra(int mb) const { return (info(mb).mb_type & 0xC0) != 0; }

  // MBAFF addresses run top then bottom through each pair, so mb / 2 is the pair: at 10
  // macroblocks per row, address 23 is pair 11, column 1.
  int mb_col(int mb) const { return pic_.mbaff ? (mb / 2) % pic_.width_mbs : mb % pic_.width_mbs; }
  // Macroblock row in the motion arrays' sense.
  int mb_row(int mb) const {
    return pic_.mbaff ? 2 * ((mb / 2) / pic_.width_mbs) + (mb & 1) : mb / pic_.width_mbs;
  }

  Owner owner(int p, int x, int y) const {
    const int w = mbw(p), h = mbh(p);
    const int col = x / w, c = x % w;
    if (!pic_.mbaff) return {(y / h) * pic_.width_mbs + col, y % h, c};
    const int pair = (y / (2 * h)) * pic_.width_mbs + col;
    const int yy = y % (2 * h);
    if (info(2 * pair).field) return {2 * pair + (yy & 1), yy >> 1, c};
    return {2 * pair + (yy >= h), yy % h, c};
  }

  Pos pos(int p, int mb, int r, int c) const {
    const int w = mbw(p), h = mbh(p);
    const int x = mb_col(mb) * w + c;
    if (!pic_.mbaff) return {x, (mb / pic_.width_mbs) * h + r};
    const int y0 = ((mb / 2) / pic_.width_mbs) * 2 * h;
    if (info(mb).field) return {x, y0 + (mb & 1) + 2 * r};
    return {x, y0 + (mb & 1) * h + r};
  }

  // One bit per 4x4 luma block in raster order: row 9, column 6 tests bit 4 * 2 + 1 = 9.
  bool coded(int mb, int luma_r, int luma_c) const {
    return (info(mb).coded_mask >> (4 * (luma_r / 4) + luma_c / 4)) & 1;
  }

  int block(int mb, int luma_r, int luma_c) const {
    return (4 * mb_row(mb) + luma_r / 4) * 4 * pic_.width_mbs + 4 * mb_col(mb) + luma_c / 4;
  }

  bool mv_far(int la, int ba, int lb, int bb, int limit) const {
    const int16_t* a = &pic_.mv[la][2 * size_t(ba)];
    const int16_t* b = &pic_.mv[lb][2 * size_t(bb)];
    return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= limit;
  }

  // Strength of the line whose p0 lies at luma (pr, pc) of macroblock P and
  // q0 at (qr, qc) of Q.
  int strength(int P, int pr, int pc, int Q, int qr, int qc, bool vertical, bool mb_edge) const {
    const bool mixed = pic_.mbaff && (info(P).field != 0) != (info(Q).field != 0);
    const bool any_intra = intra(P) || intra(Q);
    const bool both_frame = !field_mb(P) && !field_mb(Q);
    // The first test that holds decides, so their order matters. Once a field macroblock is
    // involved, intra macroblock edges keep 4 if vertical and drop to 3 if horizontal.
    if (mb_edge && any_intra && both_frame) return 4;
    if (mb_edge && any_intra && (pic_.mbaff || pic_.field_picture) && vertical) return 4;
    if (any_intra) return 3;
    if (coded(P, pr, pc) || coded(Q, qr, qc)) return 2;
    if (mixed) return 1;
    // A field line spans two frame lines, so a vertical difference of 2 in a field counts like 4
    // in a frame.
    const int limit = field_mb(Q) ? 2 : 4;
    const int bp = block(P, pr, pc), bq = block(Q, qr, qc);
    if (pic_.slice_type == 0) {
      if (pic_.ref[0][bp] != pic_.ref[0][bq]) return 1;
      return mv_far(0, bq, 0, bp, limit) ? 1 : 0;
    }
    const int r0p = pic_.ref[0][bp], r1p = pic_.ref[1][bp];
    const int r0q = pic_.ref[0][bq], r1q = pic_.ref[1][bq];
    // References have to match as an unordered pair: (3, 7) against (7, 3) is crossed, and vectors
    // are then compared across lists. If both references are equal, one near pairing is enough for
    // strength 0.
    const bool same = r0q == r0p && r1q == r1p, crossed = r0q == r1p && r1q == r0p;
    if (!same && !crossed) return 1;
    const bool straight_near = !mv_far(0, bq, 0, bp, limit) && !mv_far(1, bq, 1, bp, limit);
    const bool crossed_near = !mv_far(0, bq, 1, bp, limit) && !mv_far(1, bq, 0, bp, limit);
    if (r0q == r1q) return straight_near || crossed_near ? 0 : 1;
    if (same) return straight_near ? 0 : 1;
    return crossed_near ? 0 : 1;
  }

  int qp_of(int mb, int p) const {
    return p == 0 ? info(mb).qp_y : (p == 1 ? info(mb).qp_cb : info(mb).qp_cr);
  }

  // One line across an edge: p[i], q[i] are sample positions.
  void line(int plane, const Pos* p, const Pos* q, int Q, bool vertical, bool mb_edge) {
    // Owners are looked up for each line, since one left edge in MBAFF can touch two macroblocks:
    // beside a field pair, successive frame lines alternate between its top and bottom one.
    const Owner op = owner(plane, p[0].x, p[0].y);
    const Owner oq = owner(plane, q[0].x, q[0].y);
    // Chroma positions are scaled up because strength() works on luma blocks: in 4:2:0 row 4,
    // column 4 becomes 8, 8, while 4:2:2 scales the column alone.
    const int sw = plane == 0 ? 1 : 2, sh = plane == 0 ? 1 : (pic_.chroma_format == 2 ? 1 : 2);
    const int bs =
        strength(op.mb, op.r * sh, op.c * sw, oq.mb, oq.r * sh, oq.c * sw, vertical, mb_edge);
    (void)Q;
    if (bs == 0) return;
    // The average rounds up and the offsets come from the q side: QPs 30 and 33 average to 32,
    // offsets 6 and 0 give indices 38 and 32, thus alpha 63 and beta 9.
    const int qpav = (qp_of(op.mb, plane) + qp_of(oq.mb, plane) + 1) >> 1;
    const avce_mb_info& cur = info(oq.mb);
    const int ia = std::clamp(qpav + cur.filter_offset_a, 0, 51);
    const int ib = std::clamp(qpav + cur.filter_offset_b, 0, 51);
    const int alpha = kAlpha[ia], beta = kBeta[ib];
    int P[4] = {}, Qs[4] = {};
    const int n = plane == 0 ? 4 : 2;
    for (int i = 0; i < n; ++i) {
      P[i] = pic_.at(plane, p[i].x, p[i].y);
      Qs[i] = pic_.at(plane, q[i].x, q[i].y);
    }
    int np[4] = {P[0], P[1], P[2], P[3]}, nq[4] = {Qs[0], Qs[1], Qs[2], Qs[3]};
    reference_filter_samples(plane == 0, bs, alpha, beta, kTc0[ia][bs < 4 ? bs - 1 : 0], np, nq);
    for (int i = 0; i < (plane == 0 ? 3 : 1); ++i) {
      pic_.at(plane, p[i].x, p[i].y) = uint8_t(np[i]);
      pic_.at(plane, q[i].x, q[i].y) = uint8_t(nq[i]);
    }
  }

  bool same_slice(int a, int b) const { return info(a).slice_num == info(b).slice_num; }

  void filter_mb(int mb) {
    const avce_mb_info& m = info(mb);
    // This drops the macroblock's own left, top and inner edges; a neighbour to the right or below
    // can still change its samples through the shared edge.
    if (m.disable_idc == 1) return;
    const int W = pic_.width_mbs;
    // Left: the macroblock (pair) to the left exists, and with idc 2 lies
    // in the same slice.
    bool left = mb_col(mb) > 0;
    if (left && m.disable_idc == 2) {
      const Pos q = pos(0, mb, 0, 0);
      left = same_slice(owner(0, q.x - 1, q.y).mb, mb);
    }
    bool top;
    int above_for_slice = -1;
    if (!pic_.mbaff) {
      top = mb >= W;
      above_for_slice = mb - W;
    } else {
      const int pair_row = (mb / 2) / W;
      const bool bottom = mb & 1;
      // Field macroblocks and the top frame one border the pair above, represented by its top
      // macroblock: at 10 per row, field macroblock 23 gives 23 - 20 - 1 = 2. A bottom frame
      // macroblock borders its own pair's top one, even in the first row.
      if (info(mb).field || !bottom) {
        top = pair_row > 0;
        above_for_slice = mb - 2 * W - (mb & 1);
      } else {
        top = true;
        above_for_slice = mb - 1;
      }
    }
    if (top && m.disable_idc == 2) top = same_slice(above_for_slice, mb);

    const int planes = pic_.chroma_format ? 3 : 1;
    for (int p = 0; p < planes; ++p) {
      const int w = mbw(p), h = mbh(p);
      // Vertical edges.
      for (int xe = 0; xe < w; xe += 4) {
        if (xe == 0 && !left) continue;
        if (p == 0 && m.transform_8x8 && (xe == 4 || xe == 12)) continue;
        for (int r = 0; r < h; ++r) {
          Pos q[4], pp[4];
          const Pos q0 = pos(p, mb, r, xe);
          for (int i = 0; i < 4; ++i) {
            q[i] = {q0.x + i, q0.y};
            pp[i] = {q0.x - 1 - i, q0.y};
          }
          line(p, pp, q, mb, true, xe == 0);
        }
      }
      // Horizontal edges.
      for (int ye = 0; ye < h; ye += 4) {
        if (ye == 0 && !top) continue;
        if (p == 0 && m.transform_8x8 && (ye == 4 || ye == 12)) continue;
        const bool frame_under_fields =
            pic_.mbaff && ye == 0 && !info(mb).field && !(mb & 1) && info(mb - 2 * W).field;
        for (int pass = 0; pass < (frame_under_fields ? 2 : 1); ++pass) {
          for (int c = 0; c < w; ++c) {
            Pos q[4], pp[4];
            if (frame_under_fields) {
              const Pos q0 = pos(p, mb, pass, c);
              for (int i = 0; i < 4; ++i) {
                q[i] = {q0.x, q0.y + 2 * i};
                pp[i] = {q0.x, q0.y - 2 * (i + 1)};
              }
            } else if (ye == 0) {
              // A field macroblock steps over the other field's lines, so p stays in the parity of
              // q.
              const int step = pic_.mbaff && info(mb).field ? 2 : 1;
              for (int i = 0; i < 4; ++i) {
                q[i] = pos(p, mb, i, c);
                pp[i] = {q[0].x, q[0].y - step * (i + 1)};
              }
            } else {
              for (int i = 0; i < 4; ++i) {
                q[i] = pos(p, mb, ye + i, c);
                pp[i] = pos(p, mb, ye - 1 - i, c);
              }
            }
            line(p, pp, q, mb, false, ye == 0);
          }
        }
      }
    }
  }
};

}  // namespace

int DeblockPicture::plane_w(int p) const {
  return p == 0 ? 16 * width_mbs : (chroma_format ? 8 * width_mbs : 0);
}

int DeblockPicture::plane_h(int p) const {
  const int rows = mbaff ? height_mbs : height_mbs;  // macroblock rows in the picture
  if (p == 0) return 16 * rows;
  return chroma_format == 2 ? 16 * rows : (chroma_format ? 8 * rows : 0);
}

// The record points into this picture's vectors and owns nothing, so it must not outlive them or a
// resize.
coded_picture DeblockPicture::record() {
  coded_picture c{};
  c.field = field_picture;
  c.width = 16 * width_mbs;
  c.height = 16 * height_mbs;
  c.y = plane[0].data();
  c.cb = chroma_format ? plane[1].data() : nullptr;
  c.cr = chroma_format ? plane[2].data() : nullptr;
  c.stride_y = stride[0];
  c.stride_cb = stride[1];
  c.stride_cr = stride[2];
  c.mb_info = mbs.data();
  c.mv_l0 = reinterpret_cast<int16_t(*)[2]>(mv[0].data());
  c.mv_l1 = reinterpret_cast<int16_t(*)[2]>(mv[1].data());
  c.ref_id_l0 = ref[0].data();
  c.ref_id_l1 = ref[1].data();
  return c;
}

void reference_filter_samples(bool luma, int bs, int alpha, int beta, int tc0, int* P_, int* Q_) {
  // Results are written in place while the equations need the original samples, hence the copies.
  const int P[4] = {P_[0], P_[1], P_[2], P_[3]}, Qs[4] = {Q_[0], Q_[1], Q_[2], Q_[3]};
  if (bs == 0) return;
  if (!(std::abs(P[0] - Qs[0]) < alpha && std::abs(P[1] - P[0]) < beta &&
        std::abs(Qs[1] - Qs[0]) < beta))
    return;
  auto clip1 = [](int v) { return std::clamp(v, 0, 255); };
  int* np = P_;
  int* nq = Q_;
  if (bs < 4) {
    if (luma) {
      const bool ap = std::abs(P[2] - P[0]) < beta, aq = std::abs(Qs[2] - Qs[0]) < beta;
      // Each flat side widens the limit by one. With p at 100, q at 110, beta 9 and tc0 4, tc is 6
      // and d is (40 - 10 + 4) >> 3 = 4, giving p0 = 104 and q0 = 106.
      const int tc = tc0 + ap + aq;
      const int d = std::clamp((((Qs[0] - P[0]) << 2) + (P[1] - Qs[1]) + 4) >> 3, -tc, tc);
      np[0] = clip1(P[0] + d);
      nq[0] = clip1(Qs[0] - d);
      // No clip to 0..255 is needed, as p1 moves toward the mean of p2 and the edge average: here
      // (100 + 105 - 200) >> 1 = 2 gives 102.
      if (ap)
        np[1] = P[1] + std::clamp((P[2] + ((P[0] + Qs[0] + 1) >> 1) - (P[1] << 1)) >> 1, -tc0, tc0);
      if (aq)
        nq[1] =
            Qs[1] + std::clamp((Qs[2] + ((P[0] + Qs[0] + 1) >> 1) - (Qs[1] << 1)) >> 1, -tc0, tc0);
    } else {
      const int tc = tc0 + 1;
      const int d = std::clamp((((Qs[0] - P[0]) << 2) + (P[1] - Qs[1]) + 4) >> 3, -tc, tc);
      np[0] = clip1(P[0] + d);
      nq[0] = clip1(Qs[0] - d);
    }
  } else if (luma) {
    // The long filter also needs a small step: alpha 63 allows differences below 15 + 2 = 17. Each
    // side then checks its own flatness, so one may take the long filter and the other the short.
    const bool strong = std::abs(P[0] - Qs[0]) < ((alpha >> 2) + 2);
    if (std::abs(P[2] - P[0]) < beta && strong) {
      np[0] = (P[2] + 2 * P[1] + 2 * P[0] + 2 * Qs[0] + Qs[1] + 4) >> 3;
      np[1] = (P[2] + P[1] + P[0] + Qs[0] + 2) >> 2;
      np[2] = (2 * P[3] + 3 * P[2] + P[1] + P[0] + Qs[0] + 4) >> 3;
    } else {
      np[0] = (2 * P[1] + P[0] + Qs[1] + 2) >> 2;
    }
    if (std::abs(Qs[2] - Qs[0]) < beta && strong) {
      nq[0] = (P[1] + 2 * P[0] + 2 * Qs[0] + 2 * Qs[1] + Qs[2] + 4) >> 3;
      nq[1] = (P[0] + Qs[0] + Qs[1] + Qs[2] + 2) >> 2;
      nq[2] = (2 * Qs[3] + 3 * Qs[2] + Qs[1] + Qs[0] + P[0] + 4) >> 3;
    } else {
      nq[0] = (2 * Qs[1] + Qs[0] + P[1] + 2) >> 2;
    }
  } else {
    np[0] = (2 * P[1] + P[0] + Qs[1] + 2) >> 2;
    nq[0] = (2 * Qs[1] + Qs[0] + P[1] + 2) >> 2;
  }
}

void reference_deblock(DeblockPicture& pic) { Filter(pic).run(); }

int reference_alpha(int index_a) { return kAlpha[index_a]; }
int reference_beta(int index_b) { return kBeta[index_b]; }
// bs has to be 1 to 3, since bs - 1 picks the column.
int reference_tc0(int index_a, int bs) { return kTc0[index_a][bs - 1]; }

}  // namespace avce_test
