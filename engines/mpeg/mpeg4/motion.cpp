// Motion vectors, reference borders and the block predictions of P and B
// macroblocks: half- and quarter-sample blocks, four vectors, field motion,
// overlapped compensation and direct mode.
#include <cstdlib>
#include <cstring>

#include "mpeg4/v4d_motion.h"
#include "mpeg4/v4d_routines.h"
#include "mpeg4/v4d_warp.h"
#include "mpeg4/vlc.h"
#include "support/dbg.h"

namespace {

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// A field-predicted macroblock stands for the average of its two field
// vectors, rounded toward the half-sample position.
int field_average(int a, int b) {
  // Any sum that is not a multiple of 4 ends on an odd result, a half-sample position: 5 gives (5
  // | 2) >> 1 = 3, and 6 gives 3. A sum of 4 stays exact at 2.
  const int sum = a + b;
  return (sum & 3) == 0 ? sum / 2 : (sum | 2) >> 1;
}

v4d_mv block_vector(const v4c_macroblock& m, int block) {
  // Both field vectors merge into one, so every block index gives the same answer here.
  if (m.field_prediction)
    return {field_average(m.mv[0][0], m.mv[1][0]), field_average(m.mv[0][1], m.mv[1][1])};
  // The mode is not looked at, so a macroblock with one vector must hold it in all four entries.
  return {m.mv[block][0], m.mv[block][1]};
}

int median3(int a, int b, int c) {
  // Ordering the first two and clamping the third between them yields the median: for 3, 9 and 12
  // the range is 3 to 9, and the result is 9.
  const int lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : c > hi ? hi : c;
}

using plane_view = v4d_plane_view;

inline __attribute__((always_inline)) plane_view view_of(const v4c_picture* ref, int plane) {
  plane_view v{};
  if (plane == 0) {
    v.base = ref->y;
    v.stride = ref->luma_stride;
    v.w = ref->width;
    v.h = ref->height;
    v.pad_l = v.pad_t = v.pad_b = 32;
    // The right border is whatever the stride leaves after the left border and the picture. It can
    // exceed the left one, hence the cap below.
    v.pad_r = v.stride - 32 - v.w;
  } else {
    v.base = plane == 1 ? ref->cb : ref->cr;
    v.stride = ref->chroma_stride;
    v.w = (ref->width + 1) / 2;
    v.h = (ref->height + 1) / 2;
    v.pad_l = v.pad_t = 16;
    v.pad_r = v.stride - 16 - v.w;
    // Rounding up an odd height costs the bottom border a row: height 240 gives 152 - 16 - 120 =
    // 16, height 241 gives 152 - 16 - 121 = 15.
    v.pad_b = (ref->height + 64) / 2 - 16 - v.h;
  }
  if (v.pad_r > v.pad_l) v.pad_r = v.pad_l;
  if (v.pad_b > v.pad_t) v.pad_b = v.pad_t;
  // Until v4c_pad has run, the border bytes hold no repeated samples. Zero borders make place()
  // report blocks that cross the edge as not inside, and these then read a clamped copy.
  if (!ref->padded) v.pad_l = v.pad_r = v.pad_t = v.pad_b = 0;
  return v;
}

void pad_plane(uint8_t* base, int stride, int w, int h, int border_l, int border_r, int border_t,
               int border_b) {
  // The sides go first: the rows copied above and below are then already widened, which fills the
  // four corners too. Width and height must be at least 1.
  for (int y = 0; y < h; ++y) {
    uint8_t* row = base + intptr_t(y) * stride;
    std::memset(row - border_l, row[0], size_t(border_l));
    std::memset(row + w, row[w - 1], size_t(border_r));
  }
  const size_t len = size_t(border_l + w + border_r);
  for (int y = 1; y <= border_t; ++y)
    std::memcpy(base - intptr_t(y) * stride - border_l, base - border_l, len);
  // This points at the left end of the last row's border, not at its first picture sample, to
  // match the copied length.
  const uint8_t* last = base + intptr_t(h - 1) * stride - border_l;
  for (int y = 0; y < border_b; ++y)
    std::memcpy(base + intptr_t(h + y) * stride - border_l, last, len);
}

}  // namespace

// Turns a luminance vector in half samples into a chrominance one in half samples. Any remainder
// of v / 4 is forced to a half position: 4 gives 2, 5 gives 7 >> 1 = 3, and -1 gives -1.
int v4d_chroma_one(int v) { return (v & 3 ? v | 2 : v) >> 1; }
// The input is a field vector's doubled vertical part, so the division is by 4: 8 gives 2, while
// 2, 4 and 6 all give the half position 1.
int v4d_chroma_field_y(int v) { return (v & 6 ? v | 4 : v) >> 2; }
// Divides the sum of four vectors by 8, with the sixteenths rounded by table. The mask and the
// arithmetic shift agree for negative sums: -1 uses entry 15 and adds 2 * -1.
int v4d_chroma_four(int sum) { return v4d_chroma_sixteenth[sum & 15] + 2 * (sum >> 4); }

// Predicts a vector as the component-wise median of three neighbouring blocks. Blocks 1 to 3 also
// read earlier blocks of the same macroblock, so their vectors must be stored before the next
// block is predicted.
v4d_mv v4d_predict_mv(const v4c_picture* pic, int mb, int block) {
  // {macroblock column offset, row offset, block} of the three candidates.
  static const int8_t kCand[4][3][3] = {
      {{-1, 0, 1}, {0, -1, 2}, {1, -1, 2}},
      {{0, 0, 0}, {0, -1, 3}, {1, -1, 2}},
      {{-1, 0, 3}, {0, 0, 0}, {0, 0, 1}},
      {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
  };
  const int col = mb % pic->mb_cols, row = mb / pic->mb_cols;
  v4d_mv c[3];
  bool valid[3];
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    const int cc = col + kCand[block][i][0], rr = row + kCand[block][i][1];
    const int num = rr * pic->mb_cols + cc;
    // The comparison with the packet's first macroblock keeps prediction from reaching back into
    // an earlier packet. The column test is needed as well, since the number alone would wrap into
    // a neighbouring row.
    valid[i] = cc >= 0 && rr >= 0 && cc < pic->mb_cols && num >= pic->packet_first_mb;
    c[i] = valid[i] ? block_vector(pic->mbs[num], kCand[block][i][2]) : v4d_mv{0, 0};
    n += valid[i];
  }
  // With exactly one valid candidate its vector is taken as it is. With two, the missing one takes
  // part in the median as zero: 4, 6 and 0 give 4.
  if (n == 0) return {0, 0};
  if (n == 1)
    for (int i = 0; i < 3; ++i)
      if (valid[i]) return c[i];
  return {median3(c[0].x, c[1].x, c[2].x), median3(c[0].y, c[1].y, c[2].y)};
}

int v4d_read_mv_component(v4d_state* st, int f_code, int pred) {
  // The shift below is f_code - 1, so a value under 1 would make it negative.
  f_code = clampi(f_code, 1, 7);
  const int code = v4d_read_code(st, v4d_vlc().motion, 12);
  // An unreadable code consumes no sign or residual bits and leaves the prediction as the vector.
  if (code < 0) return pred;
  int diff = 0;
  if (code) {
    const bool negative = v4d_read(st, 1);
    const int shift = f_code - 1;
    const int residual = shift ? int(v4d_read(st, shift)) : 0;
    // The code selects a step of 1 << shift and the residual a place within it: f_code 3, code 5
    // and residual 3 give (4 << 2) + 3 + 1 = 20.
    diff = ((code - 1) << shift) + residual + 1;
    if (negative) diff = -diff;
  }
  // The result wraps into -range to range - 1. With f_code 1 the range is 32, so a prediction of
  // 30 plus 5 becomes 35 - 64 = -29. It wraps one turn at most in each direction.
  const int range = 32 << (f_code - 1);
  int v = pred + diff;
  if (v < -range) v += 2 * range;
  if (v > range - 1) v -= 2 * range;
  return v;
}

void v4c_pad(v4c_picture* pic) {
  // A picture already marked is left alone, so samples changed after the first call do not reach
  // the borders unless the mark is cleared.
  if (pic->padded || !pic->y || pic->width <= 0 || pic->height <= 0) return;
  // The mark must be set before view_of() is called: for an unmarked picture it returns borders of
  // width zero, and nothing would be filled.
  pic->padded = 1;
  for (int plane = 0; plane < 3; ++plane) {
    plane_view v = view_of(pic, plane);
    pad_plane(const_cast<uint8_t*>(v.base), v.stride, v.w, v.h, v.pad_l, v.pad_r, v.pad_t, v.pad_b);
  }
}

void v4d_qpel_block(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src, int src_stride,
                    int fx, int fy, int rounding) {
  // Other sizes return with the destination untouched. The routine behind the slot is thus called
  // from here only with widths 8 or 16 and at most 16 rows.
  if ((w != 8 && w != 16) || h < 1 || h > 16) return;
  v4d_slots.qpel(dst, dst_stride, w, h, src, src_stride, fx, fy, rounding);
}

void v4d_qpel_block_plain(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src,
                          int src_stride, int fx, int fy, int rounding) {
  // These limits size the local arrays: 16 rows need 3 + 17 + 4 = 24 rows of hq, and a width of 16
  // needs 24 bytes of ext.
  if ((w != 8 && w != 16) || h < 1 || h > 16) return;
  if (rounding & v4d_predict_average) {
    uint8_t own[16 * 16];
    // Keeping only bit 0 drops the averaging flag, so the nested call writes a plain prediction
    // that is then averaged into the destination.
    v4d_qpel_block_plain(own, 16, w, h, src, src_stride, fx, fy, rounding & 1);
    return v4d_average_block_plain(dst, dst_stride, own, 16, w, h);
  }
  const int r = rounding & 1;
  // The 8-tap half-sample filter between p[0] and p[d], its reach mirrored
  // at the block's edges beforehand so that the inner loops have no
  // branches.
  auto tap = [r](const uint8_t* p, intptr_t d) {
    // The weights sum to 32, so a flat area of 100 gives 3200 and comes out as 100 after the shift
    // by 5.
    const int v = 20 * (p[0] + p[d]) - 6 * (p[-d] + p[2 * d]) + 3 * (p[-2 * d] + p[3 * d]) -
                  (p[-3 * d] + p[4 * d]);
    // Rounding type 1 lowers the constant from 16 to 15, which changes exact halves only: 48 gives
    // 2 with type 0 and 1 with type 1.
    const int c = (v + 16 - r) >> 5;
    return c < 0 ? 0 : c > 255 ? 255 : c;
  };
  // Blocks of fewer than three rows would reflect past their far edge:
  // the index stays inside them.
  auto mirror = [](int k, int n) {
    // The edge sample itself is repeated: -1 maps to 0 and -2 to 1. With n = 8, 9 maps to 8 and 12
    // to 5.
    k = k < 0 ? -k - 1 : k > n ? 2 * n + 1 - k : k;
    return k < 0 ? 0 : k > n ? n : k;
  };
  // Rows 0..h of the horizontal result, with three mirrored rows above and
  // four below for the vertical filter.
  uint8_t hq[24][16];
  // One row more than the block is filtered, because the vertical step needs the sample below the
  // last row. The source must therefore hold h + 1 rows even when fy is 0.
  for (int y = 0; y <= h; ++y) {
    const uint8_t* row = src + intptr_t(y) * src_stride;
    uint8_t* out = hq[y + 3];
    if (!fx) {
      std::memcpy(out, row, size_t(w));
      continue;
    }
    uint8_t ext[24];
    for (int k = -3; k <= w + 4; ++k) ext[k + 3] = row[mirror(k, w)];
    const uint8_t* e = ext + 3;
    for (int x = 0; x < w; ++x) {
      const int half = tap(e + x, 1);
      // Fraction 2 is the filtered half sample itself. Fractions 1 and 3 average it with the whole
      // sample to its left or right: 10 and 13 give 12 with rounding type 0 and 11 with type 1.
      out[x] = uint8_t(fx == 2 ? half : (e[x + (fx == 3)] + half + 1 - r) >> 1);
    }
  }
  if (!fy) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + intptr_t(y) * dst_stride, hq[y + 3], size_t(w));
    return;
  }
  // The mirrored rows are copies of rows already filtered horizontally, so this has to follow the
  // loop above. The vertical filter then runs over the horizontal result.
  for (int k = -3; k < 0; ++k) std::memcpy(hq[k + 3], hq[mirror(k, h) + 3], 16);
  for (int k = h + 1; k <= h + 4; ++k) std::memcpy(hq[k + 3], hq[mirror(k, h) + 3], 16);
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = hq[y + 3];
    uint8_t* out = dst + intptr_t(y) * dst_stride;
    for (int x = 0; x < w; ++x) {
      // Rows of hq lie 16 bytes apart whatever the block width, so 16 is the step to the next row.
      const int half = tap(p + x, 16);
      out[x] = uint8_t(fy == 2 ? half : (p[x + (fy == 3 ? 16 : 0)] + half + 1 - r) >> 1);
    }
  }
}

namespace {

// Where a block reads in a plane: its clipped whole-sample position, the
// fraction, and whether it lies within the padded plane.
struct placement {
  // The top row and the step count frame rows even for a field. The fractions are in halves or
  // quarters, depending on the vector unit.
  int ix, top, step, fx, fy;
  bool inside;
};

inline placement place(const plane_view& v, int w, int h, int field, int x, int y, bool qpel) {
  // A field is read as every other row of the frame, and rows beyond the
  // frame repeat its edge rows, as the borders do.
  placement p;
  p.step = field >= 0 ? 2 : 1;
  const int first = field >= 0 ? field : 0;
  // With an odd height the first field has the extra row: 241 rows split into 121 and 120.
  const int rows = field >= 0 ? (v.h + 1 - field) / 2 : v.h;
  const int s = qpel ? 2 : 1;
  // A block a full width or more outside sees only repeated edge samples, so moving it back to the
  // limit changes nothing and bounds far vectors. For w = 8 in half samples, -21 becomes -16:
  // column -8, fraction 0.
  x = clampi(x, -(w << s), v.w << s);
  y = clampi(y, -(h << s), rows << s);
  // The shift rounds down and the mask below gives a non-negative fraction, so they fit together
  // for negative positions: -3 in half samples is column -2 plus one half.
  p.ix = x >> s;
  const int iy = y >> s;
  p.fx = x & ((1 << s) - 1), p.fy = y & ((1 << s) - 1);
  p.top = first + p.step * iy;
  const int bottom = first + p.step * (iy + h);  // frame rows
  // The test covers w + 1 columns and h + 1 rows, since interpolation reads one sample past the
  // block. It asks for them even when the fraction is zero.
  p.inside = p.ix >= -v.pad_l && p.ix + w + 1 <= v.w + v.pad_r && p.top >= -v.pad_t &&
             bottom < v.h + v.pad_b;
  return p;
}

inline void predict_from(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src,
                         int src_stride, const placement& p, bool qpel, int rounding) {
  if (!qpel)
    v4d_slots.block_predict(dst, dst_stride, w, h, src, src_stride, p.fx, p.fy, rounding);
  else
    v4d_qpel_block(dst, dst_stride, w, h, src, src_stride, p.fx, p.fy, rounding);
}

// Near an edge the block reads a copy whose outside samples repeat the
// nearest picture sample.
__attribute__((noinline)) void predict_near_edge(uint8_t* dst, int dst_stride, int w, int h,
                                                 const plane_view& v, const placement& p, bool qpel,
                                                 int rounding) {
  // Room for 17 rows of 32 bytes, enough for a 16x16 block with its extra row and column.
  uint8_t work[17 * 32];
  for (int r = 0; r <= h; ++r) {
    // The row step is applied while copying, so a field ends up as consecutive rows and the
    // prediction runs with a plain stride of 32.
    const uint8_t* row = v.base + intptr_t(clampi(p.top + p.step * r, 0, v.h - 1)) * v.stride;
    for (int c = 0; c <= w; ++c) work[r * 32 + c] = row[clampi(p.ix + c, 0, v.w - 1)];
  }
  predict_from(dst, dst_stride, w, h, work, 32, p, qpel, rounding);
}

inline __attribute__((always_inline)) void predict_placed(uint8_t* dst, int dst_stride, int w,
                                                          int h, const plane_view& v,
                                                          const placement& p, bool qpel,
                                                          int rounding) {
  if (!p.inside) return predict_near_edge(dst, dst_stride, w, h, v, p, qpel, rounding);
  // Multiplying the stride by the step lets the same routines read a field as every other frame
  // row.
  predict_from(dst, dst_stride, w, h, v.base + intptr_t(p.top) * v.stride + p.ix, v.stride * p.step,
               p, qpel, rounding);
}

bool has_planes(const v4c_picture* ref) {
  return ref && ref->y && ref->width > 0 && ref->height > 0;
}

// The prediction of a reference without planes: zero samples (averaged in,
// they halve the destination).
void zero_block(uint8_t* dst, int dst_stride, int w, int h, int rounding) {
  for (int r = 0; r < h; ++r) {
    uint8_t* row = dst + intptr_t(r) * dst_stride;
    // This is the rounding of v4d_average_block_plain with a zero source: 5 becomes (5 + 1) >> 1 =
    // 3.
    if (rounding & v4d_predict_average)
      for (int x = 0; x < w; ++x) row[x] = uint8_t((row[x] + 1) >> 1);
    else
      std::memset(row, 0, size_t(w));
  }
}

using ref_planes = v4d_ref_view;

// Works out in advance the inclusive positions at which place() would neither clip a frame block
// nor find it outside the borders, so the common case costs four comparisons.
v4d_direct_range direct_range(const plane_view& v, int w, int h, int s) {
  // The tighter limit wins on each side: the larger lower bound and the smaller upper bound. For
  // width 352, a border of 32 and a 16-wide block in half samples, x runs from -32 to min(704,
  // 735) = 704.
  auto lo = [](int a, int b) { return a > b ? a : b; };
  auto hi = [](int a, int b) { return a < b ? a : b; };
  return {lo(-(w << s), -(v.pad_l << s)), hi(v.w << s, ((v.w + v.pad_r - w) << s) - 1),
          lo(-(h << s), -(v.pad_t << s)), hi(v.h << s, ((v.h + v.pad_b - h) << s) - 1)};
}

ref_planes planes_for(const v4c_picture* ref) {
  ref_planes r{};
  r.pic = ref;
  r.any = has_planes(ref);
  if (!r.any) return r;
  r.luma = view_of(ref, 0);
  // Only the Cb view is stored. Cr shares its geometry, so its base pointer is enough.
  r.chroma = view_of(ref, 1);
  r.cr = ref->cr;
  // Index 0 holds the half-sample limits and index 1 the quarter-sample ones; luma_frame() selects
  // by its Qpel argument.
  for (int q = 0; q < 2; ++q) {
    r.luma16[q] = direct_range(r.luma, 16, 16, q ? 2 : 1);
    r.luma8[q] = direct_range(r.luma, 8, 8, q ? 2 : 1);
  }
  r.chroma8 = direct_range(r.chroma, 8, 8, 1);
  return r;
}

// The view of a reference of the VOP being decoded: worked out at its
// first use in the VOP, then kept.
const ref_planes& planes_of_ref(v4d_state* st, const v4c_picture* ref) {
  // A missing reference gets a view whose any is false, which the block functions turn into zero
  // samples.
  static const ref_planes none{};
  if (!ref) return none;
  for (const ref_planes& v : st->ref_views)
    if (v.pic == ref) return v;
  // Two slots are filled in turn, so the past and future pictures of a B VOP can be held at once.
  // A further picture in the same VOP would overwrite a view that a caller may still refer to.
  ref_planes& slot = st->ref_views[st->ref_view_next];
  st->ref_view_next ^= 1;
  slot = planes_for(ref);
  return slot;
}

inline void luma_block(uint8_t* dst, int dst_stride, int w, int h, const ref_planes& r, int field,
                       int x, int y, bool qpel, int rounding) {
  if (!r.any) return zero_block(dst, dst_stride, w, h, rounding);
  predict_placed(dst, dst_stride, w, h, r.luma, place(r.luma, w, h, field, x, y, qpel), qpel,
                 rounding);
}

// Both chrominance planes share their geometry: one placement serves both,
// and 8-wide blocks inside the padded planes are predicted together.
inline void chroma_blocks(uint8_t* cb, uint8_t* cr, int dst_stride, int w, int h,
                          const ref_planes& r, int field, int x, int y, int rounding) {
  if (!r.any) {
    zero_block(cb, dst_stride, w, h, rounding);
    return zero_block(cr, dst_stride, w, h, rounding);
  }
  const plane_view& v = r.chroma;
  const placement p = place(v, w, h, field, x, y, false);
  // The joint routine takes no width, so other widths and blocks near an edge are predicted one
  // plane at a time.
  if (p.inside && w == 8) {
    const intptr_t at = intptr_t(p.top) * v.stride + p.ix;
    return v4d_slots.chroma_predict(cb, cr, dst_stride, h, v.base + at, r.cr + at,
                                    v.stride * p.step, p.fx, p.fy, rounding);
  }
  predict_placed(cb, dst_stride, w, h, v, p, false, rounding);
  plane_view vr = v;
  vr.base = r.cr;
  predict_placed(cr, dst_stride, w, h, vr, p, false, rounding);
}

// Whether a frame block at (x, y) (vector units) needs no clipping and
// reads the padded plane directly: then its samples start at (x >> s,
// y >> s).
inline __attribute__((always_inline)) bool reads_directly(const v4d_direct_range& d, int x, int y) {
  return x >= d.x_lo && x <= d.x_hi && y >= d.y_lo && y <= d.y_hi;
}

// A luminance frame block: straight to the routine when it reads the
// padded plane directly, else through the general placement.
template <int W, int H, bool Qpel>
inline __attribute__((always_inline)) void luma_frame(uint8_t* dst, int dst_stride,
                                                      const ref_planes& r, int x, int y,
                                                      int rounding) {
  constexpr int s = Qpel ? 2 : 1;
  const plane_view& v = r.luma;
  static_assert((W == 16 && H == 16) || (W == 8 && H == 8), "frame blocks are 16x16 or 8x8");
  if (r.any && reads_directly(W == 16 ? r.luma16[Qpel] : r.luma8[Qpel], x, y)) {
    const uint8_t* src = v.base + intptr_t(y >> s) * v.stride + (x >> s);
    // Masking also gives the right fraction for negative positions, in step with the downward
    // rounding of the shifts above.
    const int fx = x & ((1 << s) - 1), fy = y & ((1 << s) - 1);
    if (W == 16) {
      // The reference rows four macroblocks on, a quarter of them per
      // macroblock, ahead of the blocks that read them.
      const uint8_t* ahead = src + 64 + intptr_t(((x >> (s + 4)) & 3) * 4) * v.stride;
      // With no motion, macroblock column 5 fetches rows 4 to 7, and four columns in a row cover
      // all 16 rows between them.
      for (int k = 0; k < 4; ++k) __builtin_prefetch(ahead + intptr_t(k) * v.stride);
    }
    // The slot is called without the size check of v4d_qpel_block(), which the assertion on W and
    // H makes unnecessary.
    if (Qpel)
      v4d_slots.qpel(dst, dst_stride, W, H, src, v.stride, fx, fy, rounding);
    else
      v4d_slots.block_predict(dst, dst_stride, W, H, src, v.stride, fx, fy, rounding);
    return;
  }
  // Field -1 stands for a whole-frame block.
  luma_block(dst, dst_stride, W, H, r, -1, x, y, Qpel, rounding);
}

template <int W, int H>
inline __attribute__((always_inline)) void luma_frame(uint8_t* dst, int dst_stride,
                                                      const ref_planes& r, int x, int y, bool qpel,
                                                      int rounding) {
  // Turns the run-time choice of vector unit into a template argument, so the shifts and masks are
  // constants inside.
  if (qpel) return luma_frame<W, H, true>(dst, dst_stride, r, x, y, rounding);
  luma_frame<W, H, false>(dst, dst_stride, r, x, y, rounding);
}

// The two 8x8 chrominance frame blocks at one position (half samples).
inline __attribute__((always_inline)) void chroma_frame(uint8_t* cb, uint8_t* cr, int dst_stride,
                                                        const ref_planes& r, int x, int y,
                                                        int rounding) {
  const plane_view& v = r.chroma;
  if (r.any && reads_directly(r.chroma8, x, y)) {
    const intptr_t at = intptr_t(y >> 1) * v.stride + (x >> 1);
    // Both planes' rows four macroblocks on, a quarter of them per
    // macroblock (a prefetch never faults, wherever it points).
    const intptr_t ahead = at + 32 + intptr_t(((x >> 4) & 3) * 2) * v.stride;
    for (int k = 0; k < 2; ++k) {
      __builtin_prefetch(v.base + ahead + intptr_t(k) * v.stride);
      __builtin_prefetch(r.cr + ahead + intptr_t(k) * v.stride);
    }
    return v4d_slots.chroma_predict(cb, cr, dst_stride, 8, v.base + at, r.cr + at, v.stride, x & 1,
                                    y & 1, rounding);
  }
  chroma_blocks(cb, cr, dst_stride, 8, 8, r, -1, x, y, rounding);
}

}  // namespace

void v4d_predict_block(uint8_t* dst, int dst_stride, int w, int h, const v4c_picture* ref,
                       int plane, int field, int x, int y, bool qpel, int rounding) {
  if (!has_planes(ref)) return zero_block(dst, dst_stride, w, h, rounding);
  // The view is built anew on each call and does not use the per-VOP cache.
  const plane_view v = view_of(ref, plane);
  predict_placed(dst, dst_stride, w, h, v, place(v, w, h, field, x, y, qpel), qpel, rounding);
}

void v4d_predict_chroma(uint8_t* cb, uint8_t* cr, int dst_stride, int w, int h,
                        const v4c_picture* ref, int field, int x, int y, int rounding) {
  chroma_blocks(cb, cr, dst_stride, w, h, planes_for(ref), field, x, y, rounding);
}

void v4d_average_block_plain(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                             int w, int h) {
  for (int y = 0; y < h; ++y, dst += dst_stride, src += src_stride)
    for (int x = 0; x < w; ++x) dst[x] = uint8_t((dst[x] + src[x] + 1) >> 1);
}

void v4d_average_block(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int w,
                       int h) {
  v4d_slots.average(dst, dst_stride, src, src_stride, w, h);
}

namespace {

// Overlapped compensation of luminance block b: five predictions weighted
// by position.
void obmc_block(v4d_state* st, v4c_picture* pic, int mb, int b, const v4c_picture* ref) {
  const int col = mb % pic->mb_cols, row = mb / pic->mb_cols;
  const bool qpel = st->vol.quarter_sample;
  const int s = qpel ? 2 : 1;
  const v4c_macroblock& self = pic->mbs[mb];
  const v4d_mv own = block_vector(self, b);
  auto neighbour = [&](int dc, int dr, int block) {
    const int cc = col + dc, rr = row + dr;
    // Outside the picture, or next to a macroblock with neither 0x06 mode bit set, the block's own
    // vector stands in, so that side adds nothing new.
    if (cc < 0 || rr < 0 || cc >= pic->mb_cols || rr >= pic->mb_rows) return own;
    const v4c_macroblock& m = pic->mbs[rr * pic->mb_cols + cc];
    if (!(m.mode & 0x06)) return own;
    return block_vector(m, block);
  };
  v4d_mv above = b < 2 ? neighbour(0, -1, b + 2) : block_vector(self, b - 2);
  // The lower blocks use their own vector here and never look at the macroblock row below.
  v4d_mv below = b < 2 ? block_vector(self, b + 2) : own;
  v4d_mv left = (b & 1) == 0 ? neighbour(-1, 0, b + 1) : block_vector(self, b - 1);
  // The odd blocks read the macroblock to the right, so its mode and vectors must be stored before
  // this one is predicted.
  v4d_mv right = (b & 1) == 1 ? neighbour(1, 0, b - 1) : block_vector(self, b + 1);
  const int bx = col * 16 + (b & 1) * 8, by = row * 16 + (b >> 1) * 8;
  uint8_t* dst = pic->y + intptr_t(by) * pic->luma_stride + bx;
  // This order fixes the indexes used in the weighting: 1 and 2 are above and below, 3 and 4 left
  // and right.
  const v4d_mv vs[5] = {own, above, below, left, right};
  bool uniform = true;
  for (const v4d_mv& v : vs) uniform = uniform && v.x == own.x && v.y == own.y;
  if (uniform) {
    // The weights of each sample sum to 8: one prediction gives the same.
    v4d_predict_block(dst, pic->luma_stride, 8, 8, ref, 0, -1, (bx << s) + own.x, (by << s) + own.y,
                      qpel, pic->rounding_type);
    return;
  }
  uint8_t p[5][64];
  for (int i = 0; i < 5; ++i)
    v4d_predict_block(p[i], 8, 8, 8, ref, 0, -1, (bx << s) + vs[i].x, (by << s) + vs[i].y, qpel,
                      pic->rounding_type);
  // Each sample mixes three of the five predictions: its own, the vertically nearer and the
  // horizontally nearer neighbour. Row 1, column 6 uses own, above and right. As the weights sum
  // to 8, adding 4 before the shift rounds to nearest.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int i = y * 8 + x;
      const int v = v4d_obmc_current[i] * p[0][i] + v4d_obmc_vertical[i] * p[y < 4 ? 1 : 2][i] +
                    v4d_obmc_horizontal[i] * p[x < 4 ? 3 : 4][i];
      dst[intptr_t(y) * pic->luma_stride + x] = uint8_t((v + 4) >> 3);
    }
}

// A 16x8 field block of luminance and the two 8x4 chrominance blocks of
// field f, from field sel of ref, into planes with the given origins.
void predict_field(uint8_t* y, int ls, uint8_t* cb, uint8_t* cr, int cs, const ref_planes& ref,
                   int col, int row, int f, int sel, int mvx, int mvy_doubled, bool qpel,
                   int rounding) {
  const int s = qpel ? 2 : 1;
  // Field f is written to every other destination row. A macroblock covers 8 rows of each field,
  // hence row * 8, and halving the stored vertical vector gives field-row units.
  luma_block(y + intptr_t(f) * ls, 2 * ls, 16, 8, ref, sel, ((col * 16) << s) + mvx,
             ((row * 8) << s) + mvy_doubled / 2, qpel, rounding);
  // Quarter-sample vectors are first halved toward zero, which keeps both signs symmetric: 7
  // becomes 3 and then 1, -7 becomes -3 and then -1.
  const int cx = v4d_chroma_one(qpel ? mvx / 2 : mvx);
  const int cy = v4d_chroma_field_y(qpel ? mvy_doubled / 2 : mvy_doubled);
  // Chrominance positions are in half samples: col * 16 is 8 samples per macroblock, and row * 8
  // is 4 field rows.
  chroma_blocks(cb + intptr_t(f) * cs, cr + intptr_t(f) * cs, 2 * cs, 8, 4, ref, sel, col * 16 + cx,
                row * 8 + cy, rounding);
}

// One direction of a frame-predicted macroblock with one vector.
void predict_frame(uint8_t* y, int ls, uint8_t* cb, uint8_t* cr, int cs, const ref_planes& ref,
                   int col, int row, int mvx, int mvy, bool qpel, int rounding) {
  const int s = qpel ? 2 : 1;
  luma_frame<16, 16>(y, ls, ref, ((col * 16) << s) + mvx, ((row * 16) << s) + mvy, qpel, rounding);
  const int cx = v4d_chroma_one(qpel ? mvx / 2 : mvx);
  const int cy = v4d_chroma_one(qpel ? mvy / 2 : mvy);
  chroma_frame(cb, cr, cs, ref, col * 16 + cx, row * 16 + cy, rounding);
}

// Four luminance vectors and the chrominance vector from their sum.
// Four equal half-sample vectors read like one 16x16 block when none of
// the four 8x8 blocks is clipped and all read the padded plane directly:
// each sample then depends on its own position and the vector alone.
bool one_block_reads_alike(const ref_planes& ref, int col, int row, v4d_mv v) {
  if (!ref.any) return false;
  const plane_view& pv = ref.luma;
  const int x = ((col * 16) << 1) + v.x, y = ((row * 16) << 1) + v.y;
  // The limits are those of the 8x8 blocks: the left pair would be clipped below -16, and the
  // right pair, 16 half samples further on, above twice the width. The 16x16 placement alone would
  // clip later.
  return x >= -16 && x + 16 <= pv.w << 1 && y >= -16 && y + 16 <= pv.h << 1 &&
         place(pv, 16, 16, -1, x, y, false).inside;
}

void predict_four(uint8_t* y, int ls, uint8_t* cb, uint8_t* cr, int cs, const ref_planes& ref,
                  int col, int row, const v4d_mv* mv, bool qpel, int rounding, bool luma) {
  const int s = qpel ? 2 : 1;
  int sx = 0, sy = 0;
  auto same = [](v4d_mv a, v4d_mv b) { return a.x == b.x && a.y == b.y; };
  // Quarter-sample blocks are never merged, because their filter mirrors samples at the block's
  // own edges and a 16x16 block would read differently from four 8x8 ones.
  if (luma && !qpel && same(mv[1], mv[0]) && same(mv[2], mv[0]) && same(mv[3], mv[0]) &&
      one_block_reads_alike(ref, col, row, mv[0])) {
    luma_frame<16, 16, false>(y, ls, ref, ((col * 16) << 1) + mv[0].x, ((row * 16) << 1) + mv[0].y,
                              rounding);
    // The loop below must still run to sum the vectors for chrominance, but no longer predicts
    // luminance.
    luma = false;
  }
  for (int b = 0; b < 4; ++b) {
    const int bx = col * 16 + (b & 1) * 8, by = row * 16 + (b >> 1) * 8;
    if (luma)
      luma_frame<8, 8>(y + intptr_t((b >> 1) * 8) * ls + (b & 1) * 8, ls, ref, (bx << s) + mv[b].x,
                       (by << s) + mv[b].y, qpel, rounding);
    // Each vector is halved on its own before summing, which can differ from halving the sum: four
    // times 3 gives 4, not 6.
    sx += qpel ? mv[b].x / 2 : mv[b].x;
    sy += qpel ? mv[b].y / 2 : mv[b].y;
  }
  const int cx = v4d_chroma_four(sx), cy = v4d_chroma_four(sy);
  chroma_frame(cb, cr, cs, ref, col * 16 + cx, row * 16 + cy, rounding);
}

struct mb_planes {
  uint8_t *y, *cb, *cr;
  int ls, cs;
};

mb_planes planes_of(v4c_picture* pic, int mb) {
  const int col = mb % pic->mb_cols, row = mb / pic->mb_cols;
  return {pic->y + intptr_t(row) * 16 * pic->luma_stride + col * 16,
          pic->cb + intptr_t(row) * 8 * pic->chroma_stride + col * 8,
          pic->cr + intptr_t(row) * 8 * pic->chroma_stride + col * 8, pic->luma_stride,
          pic->chroma_stride};
}

// The bound of 2^20 leaves room in an int for the later doubling and for adding the block
// position.
int64_t clamp_vec(int64_t v) { return v < -(1 << 20) ? -(1 << 20) : v > (1 << 20) ? (1 << 20) : v; }

}  // namespace

void v4d_mc_macroblock(v4d_state* st, v4c_picture* pic, int mb, const v4c_picture* ref) {
  const v4c_macroblock& m = pic->mbs[mb];
  const int col = mb % pic->mb_cols, row = mb / pic->mb_cols;
  const bool qpel = st->vol.quarter_sample && !st->vol.short_header;
  const int rnd = pic->rounding_type;
  if (m.mode & 0x40) {
    v4d_gmc_macroblock(st, pic, mb, ref);
    return;
  }
  const mb_planes d = planes_of(pic, mb);
  const ref_planes& rp = planes_of_ref(st, ref);
  if (m.field_prediction) {
    // Flag bits 4 and 5 tell which reference field the first and second field are predicted from.
    for (int f = 0; f < 2; ++f)
      predict_field(d.y, d.ls, d.cb, d.cr, d.cs, rp, col, row, f, (m.flags >> (4 + f)) & 1,
                    m.mv[f][0], m.mv[f][1], qpel, rnd);
    return;
  }
  v4d_mv mv[4];
  for (int b = 0; b < 4; ++b) mv[b] = {m.mv[b][0], m.mv[b][1]};
  const bool obmc = !st->vol.obmc_disable && !st->vol.short_header;
  if (obmc) {
    // Overlapped blocks write the luminance straight into the picture, so the branches below must
    // predict chrominance only.
    for (int b = 0; b < 4; ++b) obmc_block(st, pic, mb, b, ref);
  }
  if (m.mode & 0x04) {
    predict_four(d.y, d.ls, d.cb, d.cr, d.cs, rp, col, row, mv, qpel, rnd, !obmc);
  } else if (obmc) {
    // One vector: the chrominance rule of one vector, luminance done above.
    const int cx = v4d_chroma_one(qpel ? mv[0].x / 2 : mv[0].x);
    const int cy = v4d_chroma_one(qpel ? mv[0].y / 2 : mv[0].y);
    chroma_blocks(d.cb, d.cr, d.cs, 8, 8, rp, -1, col * 16 + cx, row * 16 + cy, rnd);
  } else {
    predict_frame(d.y, d.ls, d.cb, d.cr, d.cs, rp, col, row, mv[0].x, mv[0].y, qpel, rnd);
  }
}

void v4d_mc_begin_vop(v4d_state* st) {
  // Clearing the picture pointers forces the views to be rebuilt. They are matched by pointer
  // alone, so without this a picture whose planes or borders changed since the last VOP would be
  // read through old geometry.
  for (ref_planes& v : st->ref_views) v.pic = nullptr;
}

void v4d_direct_scale(int64_t trb, int64_t trd, int v, int delta, int* f, int* b) {
  // 64-bit products: crafted times can leave large distances after the
  // reduction; the results are bounded before they become vectors.
  const int64_t fv = clamp_vec(trb * v / trd + delta);
  *f = int(fv);
  *b = int(clamp_vec(delta ? fv - v : (trb - trd) * v / trd));
}

const v4c_macroblock& v4d_colocated(const v4c_picture* future, const v4c_picture* pic, int mb) {
  static const v4c_macroblock zero{};
  // Without a future picture of the same macroblock layout, or where mode bit 0x01 is set, direct
  // mode starts from zero vectors.
  if (!future || !future->mbs || future->mb_cols != pic->mb_cols ||
      future->mb_rows != pic->mb_rows || mb >= future->mb_count)
    return zero;
  const v4c_macroblock& m = future->mbs[mb];
  return (m.mode & 0x01) ? zero : m;
}

void v4d_mc_b_macroblock(v4d_state* st, v4c_picture* pic, int mb, const v4c_picture* past,
                         const v4c_picture* future, int trb, int trd, bool bad_times) {
  const v4c_macroblock& m = pic->mbs[mb];
  const int col = mb % pic->mb_cols, row = mb / pic->mb_cols;
  const bool qpel = st->vol.quarter_sample != 0;
  const mb_planes d = planes_of(pic, mb);
  const ref_planes& rp_past = planes_of_ref(st, past);
  const ref_planes& rp_future = planes_of_ref(st, future);
  // B predictions use rounding 0; the second of two is averaged in.
  const int second = v4d_predict_average;
  // Bit 0x08 alone means direct mode. Otherwise 0x10 selects the past picture, 0x20 the future
  // one, and both together average the two.
  const int mode = m.mode & 0x38;
  if (mode != 0x08) {
    const bool fwd = mode & 0x10, bwd = mode & 0x20;
    // Vectors 0 and 1 belong to the past picture and 2 and 3 to the future one; in frame
    // prediction only the first of each pair is used.
    auto one = [&](const ref_planes& ref, int pair, int select_shift, int rounding) {
      if (m.field_prediction) {
        for (int f = 0; f < 2; ++f)
          predict_field(d.y, d.ls, d.cb, d.cr, d.cs, ref, col, row, f,
                        (m.flags >> (select_shift + f)) & 1, m.mv[pair + f][0], m.mv[pair + f][1],
                        qpel, rounding);
      } else {
        predict_frame(d.y, d.ls, d.cb, d.cr, d.cs, ref, col, row, m.mv[pair][0], m.mv[pair][1],
                      qpel, rounding);
      }
    };
    // The past prediction has to be written first, since the second one is averaged with what the
    // destination holds. A backward prediction alone overwrites it.
    if (fwd) one(rp_past, 0, 4, 0);
    if (bwd) one(rp_future, 2, 6, fwd ? second : 0);
    return;
  }
  // Direct mode: both directions from the co-located vectors of the future
  // reference, scaled by the distances, plus the delta vector.
  const v4c_macroblock& c = v4d_colocated(future, pic, mb);
  // In direct mode the fourth vector entry carries the delta.
  const int mvdx = m.mv[3][0], mvdy = m.mv[3][1];
  auto scale = [](int64_t tb, int64_t td, int v, int delta, int64_t* f, int64_t* b) {
    int fi, bi;
    v4d_direct_scale(tb, td, v, delta, &fi, &bi);
    *f = fi, *b = bi;
  };
  if (c.field_prediction && !bad_times) {
    // Requiring 0 < trb < trd keeps the field distances below positive. Otherwise the macroblock
    // falls through to the frame path, which then uses the delta alone.
    if (!(trb > 0 && trb < trd)) {
      dbg_printf("Negative times: trd=%d, trb=%d\n", trd, trb);
      bad_times = true;
    } else {
      static const int8_t kTop[8] = {0, 0, 1, 1, 0, 0, -1, -1};
      static const int8_t kBottom[8] = {-1, 0, -1, 0, 1, 0, 1, 0};
      const int sel_top = (c.flags >> 4) & 1, sel_bottom = (c.flags >> 5) & 1;
      const int index = (pic->top_field_first ? 4 : 0) + sel_top * 2 + sel_bottom;
      for (int f = 0; f < 2; ++f) {
        const int off = f == 0 ? kTop[index] : kBottom[index];
        // Distances are counted in fields, two per frame, and shifted by the parity of the fields
        // involved. With trb 1, trd 3, index 2 and the top field, the offset is 1, giving tb = 3
        // and td = 7.
        const int64_t td = 2 * int64_t(trd) + off, tb = 2 * int64_t(trb) + off;
        int64_t fx, fy, bx, by;
        scale(tb, td, c.mv[f][0], mvdx, &fx, &bx);
        // The stored vertical part is doubled, so it is halved for scaling and the results are
        // doubled again for predict_field().
        scale(tb, td, c.mv[f][1] / 2, mvdy, &fy, &by);
        predict_field(d.y, d.ls, d.cb, d.cr, d.cs, rp_past, col, row, f,
                      f == 0 ? sel_top : sel_bottom, int(fx), int(fy * 2), qpel, 0);
        // The past prediction follows the co-located macroblock's field selection, while the
        // future one reads the field of the same parity and is averaged in.
        predict_field(d.y, d.ls, d.cb, d.cr, d.cs, rp_future, col, row, f, f, int(bx), int(by * 2),
                      qpel, second);
      }
      return;
    }
  }
  v4d_mv f[4], b[4];
  for (int i = 0; i < 4; ++i) {
    const bool zero = bad_times || c.field_prediction;
    const int vx = zero ? 0 : c.mv[i][0], vy = zero ? 0 : c.mv[i][1];
    int64_t fx, fy, bx, by;
    // With unusable times both directions take the delta unscaled, which also avoids dividing by
    // trd.
    if (bad_times) {
      fx = bx = mvdx;
      fy = by = mvdy;
    } else {
      // Here trd is the divisor, so a caller that passes zero must also set bad_times.
      scale(trb, trd, vx, mvdx, &fx, &bx);
      scale(trb, trd, vy, mvdy, &fy, &by);
    }
    f[i] = {int(fx), int(fy)};
    b[i] = {int(bx), int(by)};
  }
  // The order matters here too: the past prediction overwrites the destination and the future one
  // is averaged into it, chrominance included.
  predict_four(d.y, d.ls, d.cb, d.cr, d.cs, rp_past, col, row, f, qpel, 0, true);
  predict_four(d.y, d.ls, d.cb, d.cr, d.cs, rp_future, col, row, b, qpel, second, true);
}
