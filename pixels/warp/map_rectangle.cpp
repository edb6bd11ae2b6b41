// The rectangle mapping driver. All geometry is worked out in double
// precision and converted to fixed point by truncation; a conversion that
// would leave the 32-bit range refuses the call instead of wrapping.
#include "map_rectangle.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "alpha_fetch.h"
#include "filter_choice.h"
#include "rgbq_fetch.h"
#include "rgbq_kernels/rgbq_output.h"
#include "w210_fetch.h"
#include "yuy2_fetch.h"
#include "yuy2_kernels/output_contract.h"

namespace warp {
namespace {

constexpr int64_t kOne = 0x10000;

// The open bounds lie one outside the int32 range because truncation moves towards zero:
// -2147483648.5 still becomes INT32_MIN.
bool trunc32(double v, int64_t* out) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;  // NaN fails too
  *out = static_cast<int64_t>(v);
  return true;
}
// For products of a position and an inverse scale, which may need more than 32 bits. Stopping at
// 4.0e18 leaves room below 2^63 for the sums made with the result.
bool trunc62(double v, int64_t* out) {
  if (!(std::fabs(v) < 4.0e18)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}
bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// C++ division rounds towards zero, which would be one too high for negative positions: -3 / 2 is
// -1, while this returns -2. ceilDiv builds on it, so ceilDiv(3, 2) is 2.
int64_t floorDiv(int64_t a, int64_t b) {  // b > 0
  int64_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// x and width are 16.16 destination columns. The first coverage is what remains of the starting
// column, capped by the width, which keeps the 0 < first <= width that map_span_walk relies on.
// With x 0x18000 and width 0x20000, column 1 gets 0x8000.
void setLeft(map_segment& s, int64_t x, int64_t width) {
  s.left_x = static_cast<int32_t>(x);
  s.left_width = static_cast<int32_t>(width);
  s.left_first = static_cast<int32_t>(std::min(kOne - (x & 0xFFFF), width));
  s.left_col = static_cast<int32_t>(x >> 16);
}
void setRight(map_segment& s, int64_t x, int64_t width) {
  s.right_x = static_cast<int32_t>(x);
  s.right_width = static_cast<int32_t>(width);
  s.right_first = static_cast<int32_t>(std::min(kOne - (x & 0xFFFF), width));
  s.right_col = static_cast<int32_t>(x >> 16);
}
// Clips the wanted pixels [first_px, end_px) to the source and records the cut parts as padding.
// For -2 to 10 on a width of 8, pixels 0 to 7 are fetched with 2 pads on each side, and last_index
// is 8 - 0 + 2 - 1 = 9, the line index of the last fetched pixel.
void setFetch(map_segment& s, int64_t first_px, int64_t end_px, int32_t w) {
  s.pad_left = first_px < 0 ? static_cast<int32_t>(-first_px) : 0;
  s.src_first = first_px < 0 ? 0 : static_cast<int32_t>(first_px);
  s.pad_right = end_px > w ? static_cast<int32_t>(end_px - w) : 0;
  s.src_end = end_px > w ? w : static_cast<int32_t>(end_px);
  s.last_index = s.src_end - s.src_first + s.pad_left - 1;
}

// Plans the segments of a row once per call and hands them out in batches
// of at most kMapMaxSegments, so that no row, however wide its source, is
// planned past the segment array.
class SegmentPlanner {
 public:
  // The default serves rows that lie wholly beside the source: they fetch at most two pixels, 8
  // samples at 4 a pixel, so the alpha line can start at 16.
  int32_t alpha_offset = 16;  // samples from the colour line to the alpha line
  int32_t kernel_step = 0;    // the context's h_step

  // Linear and filter paths. Returns false when a value leaves fixed point.
  bool planFilter(int64_t X0, int64_t X1, double sx0, double h, int64_t h_step, int64_t M,
                  int64_t R, int32_t w, int32_t pair, int32_t cap, int32_t spp) {
    area_ = false;
    w_ = w;
    cap_ = cap;
    pair_ = pair;
    margin_ = M;
    step_ = h_step;
    kernel_step = static_cast<int32_t>(h_step);
    const int64_t c0 = X0 >> 16;
    // Number of destination columns touched, partial ones included.
    int64_t n = ((X1 + 0xFFFF) >> 16) - c0;
    const double f0 = static_cast<double>(X0 & 0xFFFF) / 65536.0;
    // Source position of the first column's centre, where a whole number means the centre of a
    // sample. X0 may start inside the column, so f0 is taken off. With sx0 0, h 2 and f0 0 the
    // result is 0.5, midway between samples 0 and 1.
    const double u0 = sx0 + (0.5 - f0) * h - 0.5;
    int64_t P0;
    if (!trunc32(u0 * 65536.0, &P0)) return false;
    P0 += R;
    const int64_t Plast = P0 + (n - 1) * h_step;
    // Left of Llim the kernel window, which reaches M + 1 pixels past the position, ends at pixel
    // 0 or before; from Rlim on it starts past the last pixel. Such columns show just the border
    // pixel, so they become edge spans and need no filtering.
    const int64_t Llim = -M * kOne, Rlim = (w - 1 + M + pair) * kOne;
    if (Plast < Llim) return leftOnly(X0, X1);
    if (P0 >= Rlim) return rightOnly(X0, X1);
    alpha_offset = cap * spp;
    // Columns a segment may hold so that its pixels, both margins and the rounding to pairs stay
    // within cap. With cap 8192, M 1, pair 2 and h 2 this is (8192 - 6) / 2 = 4093. At least one
    // column is planned even when the scale is huge; lineFits later judges whether it fits.
    const double k = std::trunc((cap - 2 * M - pair - 2) / h);
    K_ = k >= 1.0 ? (k < 1.0e9 ? static_cast<int64_t>(k) : 1000000000) : 1;
    int64_t rem = X1 - X0;
    if (P0 < Llim) {
      // c columns lie wholly left of the limit. The first may be partial, so its missing fraction
      // is subtracted: c 3 with X0 at 0.25 gives a width of 2.75, and the interior then starts on
      // a whole column.
      const int64_t c = ceilDiv(Llim - P0, h_step);
      const int64_t lw = c * kOne - (X0 & 0xFFFF);
      has_left_ = true;
      left_x_ = X0;
      left_w_ = lw;
      X0 += lw;
      P0 += c * h_step;
      rem -= lw;
      n -= c;
    }
    if (Plast > Rlim) {
      const int64_t c = ceilDiv(Plast - Rlim, h_step);
      has_right_ = true;
      // The end is rounded up to a whole column before c columns are taken off, so the right span
      // begins on a column boundary and keeps the partial last column.
      right_x_ = ((X1 + 0xFFFF) & ~int64_t(0xFFFF)) - c * kOne;
      right_w_ = X1 - right_x_;
      rem -= right_w_;
      n -= c;
    }
    X0_ = X0;
    rem_ = rem;
    pos_ = P0;
    n_ = n;
    return finishEdges();
  }

  // Area path (inv: the destination width of one source pixel).
  bool planArea(int64_t X0, int64_t X1, double sx0, int64_t inv, int32_t w, int32_t cap,
                int32_t spp) {
    area_ = true;
    w_ = w;
    cap_ = cap;
    const int64_t c0 = X0 >> 16;
    int64_t n = ((X1 + 0xFFFF) >> 16) - c0;
    int64_t t;
    // Here positions are measured in destination units: source pixel j covers j * inv to (j + 1) *
    // inv, and t is the left edge of the first column on that scale. With inv 0x4000 (4:1) and sx0
    // 8, t is 0x20000.
    if (!trunc62(sx0 * static_cast<double>(inv), &t)) return false;
    t -= X0 & 0xFFFF;
    // The floor keeps the divisions by step_ away from zero and bounds one column to 512 source
    // pixels (0x10000 / 0x80).
    step_ = std::max<int64_t>(inv, 0x80);
    kernel_step = static_cast<int32_t>(step_);
    if (t + n * kOne <= inv) return leftOnly(X0, X1);
    if (t >= (w - 1) * inv) return rightOnly(X0, X1);
    alpha_offset = cap * spp;
    // Same purpose as in planFilter: cap - 2 pixels expressed as destination width, less three
    // columns for the guards that interior adds. With cap 8192 and a step of 0x4000 that is 2047.5
    // - 3, so 2044 columns.
    K_ = std::max<int64_t>(1, ((cap - 2) * step_ - 0x30000) >> 16);
    int64_t rem = X1 - X0;
    const int64_t E = n * kOne + t;
    // Columns lying wholly inside pixel 0 go to the left edge span. E was taken before this step
    // and stays valid, because n falls by c columns while t rises by the same amount.
    if (inv - t >= 0x10000) {
      const int64_t c = (inv - t) >> 16;
      const int64_t lw = c * kOne - (X0 & 0xFFFF);
      has_left_ = true;
      left_x_ = X0;
      left_w_ = lw;
      X0 += lw;
      rem -= lw;
      n -= c;
      t += c * kOne;
    }
    if (E - (w - 1) * inv >= 0x10000) {
      const int64_t c = (E - (w - 1) * inv) >> 16;
      has_right_ = true;
      right_x_ = ((X1 + 0xFFFF) & ~int64_t(0xFFFF)) - c * kOne;
      right_w_ = X1 - right_x_;
      rem -= right_w_;
      n -= c;
    }
    X0_ = X0;
    rem_ = rem;
    pos_ = t;
    n_ = n;
    return finishEdges();
  }

  // Up to max segments in row order; 0 when the row is done.
  int fill(map_segment* out, int max) {
    int count = 0;
    while (count < max && queued_pos_ < queued_) out[count++] = queue_[queued_pos_++];
    // Interior segments and queued ones do not mix: the queue is filled only for rows without
    // interior columns, where n_ is zero. interior() must run before the right edge test, as it
    // moves n_ and rem_ on and so shows whether this was the last segment.
    while (count < max && n_ > 0 && rem_ > 0) {
      map_segment s{};
      interior(s);
      if (!first_done_ && has_left_) setLeft(s, left_x_, left_w_);
      first_done_ = true;
      if ((n_ <= 0 || rem_ <= 0) && has_right_) setRight(s, right_x_, right_w_);
      out[count++] = s;
    }
    return count;
  }

  // Meaningful once fill() has been run to the end, since interior() clears the flag segment by
  // segment.
  bool fieldsFit() const { return fits_; }

 private:
  bool leftOnly(int64_t X0, int64_t X1) {
    map_segment s{};
    setFetch(s, 0, 1, w_);
    setLeft(s, X0, X1 - X0);
    queue_[queued_++] = s;
    return true;
  }
  bool rightOnly(int64_t X0, int64_t X1) {
    map_segment s{};
    // The start is rounded down to an even pixel so that a 4:2:2 pair is fetched whole: w 8 starts
    // at 6, w 7 also at 6.
    setFetch(s, (w_ - 1) & ~1, w_, w_);
    setRight(s, X0, X1 - X0);
    queue_[queued_++] = s;
    return true;
  }
  // A row with no interior column: one segment with both edge spans, or,
  // when the whole source row would not fit the line buffer, one segment
  // for each span fetching only the pixels it shows.
  bool finishEdges() {
    if (n_ > 0 && rem_ > 0) return true;
    n_ = 0;
    // cap_ is the number of pixels the line holds, so the whole source row can serve both edge
    // spans at once.
    if (w_ <= cap_) {
      map_segment s{};
      setFetch(s, 0, w_, w_);
      if (has_left_) setLeft(s, left_x_, left_w_);
      if (has_right_) setRight(s, right_x_, right_w_);
      queue_[queued_++] = s;
      return true;
    }
    if (has_left_) {
      map_segment s{};
      setFetch(s, 0, 1, w_);
      setLeft(s, left_x_, left_w_);
      queue_[queued_++] = s;
    }
    if (has_right_) {
      map_segment s{};
      setFetch(s, (w_ - 1) & ~1, w_, w_);
      setRight(s, right_x_, right_w_);
      queue_[queued_++] = s;
    }
    return true;
  }

  // Plans the next run of up to K_ columns and moves X0_, rem_, pos_ and n_ past it. Apart from
  // the first segment a run starts on a column boundary, because the width leaves out the fraction
  // of the starting column.
  void interior(map_segment& s) {
    const int64_t k = std::min(n_, K_);
    const int64_t frac = X0_ & 0xFFFF;
    const int64_t width = std::min(k * kOne - frac, rem_);
    s.span_x = static_cast<int32_t>(X0_);
    s.span_width = static_cast<int32_t>(width);
    s.span_col = static_cast<int32_t>(X0_ >> 16);
    s.span_first = static_cast<int32_t>(std::min(kOne - frac, width));
    // The fetch never starts past the last pair, so that the right pad
    // always has a fetched pixel to repeat.
    const int64_t last_pair = (w_ - 1) & ~int64_t(1);
    int64_t first, end, src_pos;
    if (area_) {
      // Starts half a column early and on an even pixel; src_pos is then measured from that pixel.
      // The end leaves half a column and about one and a half source pixels of room after the last
      // column.
      first = std::min(floorDiv(pos_ - 0x8000, step_) & ~int64_t(1), last_pair);
      src_pos = pos_ - first * step_;
      end = floorDiv(pos_ + k * kOne + 0x7FFF + (step_ + 1) / 2 + step_, step_);
      pos_ += k * kOne;
    } else {
      // Example with pos_ 10.5, margin 1, pair 2, k 4 and step 2.0: the fetch starts at (10 - 1)
      // rounded down to 8, src_pos is 2.5, the last position is 16.5, so the end is 16 + 1 + 2 + 1
      // = 20, and the next segment begins at 18.5.
      first = std::min(((pos_ >> 16) - margin_) & ~int64_t(1), last_pair);
      src_pos = pos_ - first * kOne;
      end = ((pos_ + (k - 1) * step_) >> 16) + margin_ + pair_ + 1;
      pos_ += k * step_;
    }
    setFetch(s, first, end, w_);
    if (!fits32(src_pos)) fits_ = false;
    s.src_pos = static_cast<int32_t>(src_pos);
    X0_ += width;
    rem_ -= width;
    n_ -= k;
  }

  bool area_ = false;
  int32_t w_ = 0, cap_ = 0, pair_ = 2;
  int64_t margin_ = 0, step_ = 0, K_ = 1;
  int64_t X0_ = 0, rem_ = 0, pos_ = 0, n_ = 0;
  bool has_left_ = false, has_right_ = false, first_done_ = false, fits_ = true;
  int64_t left_x_ = 0, left_w_ = 0, right_x_ = 0, right_w_ = 0;
  map_segment queue_[2]{};
  int queued_ = 0, queued_pos_ = 0;
};

// Rows are numbered within the chosen field: for a field the base pointer and the doubled pitches
// already skip the other field's rows.
struct SourceRows {
  const uint8_t* pixels;
  const uint8_t* alpha;  // bytes
  int64_t pitch, alpha_pitch;
  int32_t height;
  const uint8_t* row(int64_t r) const { return pixels + r * pitch; }
  const uint16_t* alphaRow(int64_t r) const {
    return alpha ? reinterpret_cast<const uint16_t*>(alpha + r * alpha_pitch) : nullptr;
  }
};

// The line pixels a segment's fetch and pads write, rounded up to pairs,
// must lie before the alpha line, and the alpha line inside the buffer.
bool lineFits(const map_segment& s, int32_t spp, int32_t alpha_offset, bool alpha) {
  // Measures the line in pixels. With pad_left 2, source pixels 0 to 6 and pad_right 3, the fetch
  // reaches 2 + 8 = 10 and the right pad 9 + 4 = 13, so 13 counts. Alpha takes one sample a pixel,
  // hence the unscaled extent in the last test.
  const int64_t fetched = int64_t(s.pad_left) + ((s.src_end + 1) & ~1) - s.src_first;
  const int64_t padded = int64_t(s.last_index) + 1 + ((s.pad_right + 1) & ~1);
  const int64_t extent = std::max(fetched, padded);
  if (s.src_first < 0 || s.pad_left < 0 || s.pad_right < 0 || s.last_index < 0) return false;
  if (extent * spp > (alpha ? alpha_offset : kMapLineSamples)) return false;
  return !alpha || alpha_offset + extent <= kMapLineSamples;
}

const map_output_group* outputGroup(const map_kernel_set& k, int dst_kind, bool src_a, bool dst_a) {
  // Index bits: destination alpha 1, source alpha 2, destination kind from 4 up. A YUY2
  // destination (kind 0) with source alpha alone takes group 2.
  return k.output[4 * dst_kind + 2 * (src_a ? 1 : 0) + (dst_a ? 1 : 0)];
}

// The fetch slots a vertical path can call for rows of a source h high.
int neededFetchSlots(map_v_path path, int32_t n, bool has22, int* out) {
  int c = 0;
  out[c++] = kFetchLeftPad;
  out[c++] = kFetchRightPad;
  switch (path) {
    case map_v_path::area:
      out[c++] = kFetchArea;
      break;
    case map_v_path::bilinear:
      out[c++] = kFetchFirstRow;
      out[c++] = kFetchLastRow;
      out[c++] = kFetchBilinear;
      break;
    case map_v_path::family7:
      out[c++] = kFetchFirstRow;
      out[c++] = kFetchLastRow;
      out[c++] = kFetchBilinear;
      if (has22) out[c++] = kFetchFamily7;
      break;
    case map_v_path::filter:
      out[c++] = kFetchFirstRow;
      out[c++] = kFetchLastRow;
      out[c++] = map_fetch_inside_slot(n);
      if (n >= 2) out[c++] = map_fetch_edge_slot(n);
      break;
  }
  return c;
}

}  // namespace

const map_kernel_set& map_default_kernels() {
  // Built on the first call and shared afterwards. k{} starts with null pointers, and
  // map_rectangle_with reports a null table or group it needs as refused_kernels.
  static const map_kernel_set set = [] {
    map_kernel_set k{};
    k.yuy2_fetch = &yuy2_fetch_table();
    k.yuy2_premul_fetch = &yuy2_premul_fetch_table();
    k.w210_fetch = &w210_fetch_table();
    k.w210_premul_fetch = &w210_premul_fetch_table();
    k.output[0] = &yuy2_output_group();
    k.output[1] = &yuy2_output_group_dst_alpha();
    k.output[2] = &yuy2_output_group_src_alpha();
    k.output[3] = &yuy2_output_group_src_dst_alpha();
    k.rgbq_fetch = &rgbq_fetch_table();
    k.rgbq_premul_fetch = &rgbq_premul_fetch_table();
    k.alpha_plane_fetch = &alpha_plane_fetch_table();
    k.output[8] = &rgbq_output_group();
    k.output[9] = &rgbq_output_group_dst_alpha();
    k.output[10] = &rgbq_output_group_src_alpha();
    k.output[11] = &rgbq_output_group_src_dst_alpha();
    return k;
  }();
  return set;
}

// Works in two stages: first it checks, plans the columns and tests each segment and kernel slot
// without touching the destination, then it draws. A refusal therefore leaves the picture
// unchanged. Rows are handled from top to bottom for each batch of segments, with colour and alpha
// passing through one line buffer on the stack.
map_result map_rectangle_with(const map_kernel_set& kernels, map_image* dst, float fdx0, float fdy0,
                              float fdx1, float fdy1, const map_image* src, float fsx0, float fsy0,
                              float fsx1, float fsy1, map_rectangle_flags flags, int32_t phase,
                              int32_t period) {
  // Offset 0 gives 0x1000, full level, offset -4096 gives 0 and offset 4095 gives 8188. The mask
  // also drops the vertical widening bits that the shift leaves above the offset.
  const int32_t level = ((static_cast<int32_t>(flags) >> 16) - 4096) & 0x1FFC;
  if (level == 0) return map_result::zero_level;
  if (!dst || !src || period < 1) return map_result::refused_arguments;

  // Formats and tables.
  if (!map_alpha_mode_supported(*src) || !map_alpha_mode_supported(*dst))
    return map_result::refused_format;
  const bool src_a = map_has_alpha_plane(*src), dst_a = map_has_alpha_plane(*dst);
  // Only a source with a plane and kind 1 counts as straight; its premultiplying table then
  // replaces the separate alpha plane fetch selected below.
  const bool straight = src_a && src->alpha_kind == MAP_ALPHA_KIND_STRAIGHT_SOURCE;
  const map_fetch_table* fetch = nullptr;
  bool rgbq = false;
  switch (src->format) {
    case MAP_FORMAT_YUY2:
      fetch = straight ? kernels.yuy2_premul_fetch : kernels.yuy2_fetch;
      break;
    case MAP_FORMAT_W210:
      fetch = straight ? kernels.w210_premul_fetch : kernels.w210_fetch;
      break;
    case MAP_FORMAT_RGBQ:
      fetch = straight ? kernels.rgbq_premul_fetch : kernels.rgbq_fetch;
      rgbq = true;
      break;
    default:
      return map_result::refused_format;
  }
  int dst_kind;
  switch (dst->format) {
    case MAP_FORMAT_YUY2:
      dst_kind = 0;
      break;
    case MAP_FORMAT_W210:
      dst_kind = 1;
      break;
    case MAP_FORMAT_RGBQ:
      dst_kind = 2;
      break;
    default:
      return map_result::refused_format;
  }
  // The 4:2:2 formats may be mixed with each other, but RGBQ maps to RGBQ alone.
  if (rgbq != (dst_kind == 2)) return map_result::refused_format;
  const map_fetch_table* second = src_a && !straight ? kernels.alpha_plane_fetch : nullptr;
  const map_output_group* group = outputGroup(kernels, dst_kind, src_a, dst_a);
  if (!fetch || !group || (src_a && !straight && !second)) return map_result::refused_kernels;
  if (rgbq) flags &= ~MAP_FLAG_CHROMA_WIDENING_MASK;
  const int32_t spp = rgbq ? 4 : 2, pair = rgbq ? 1 : 2, a = src_a ? 1 : 0;

  // Pictures.
  if (!dst->pixels || !src->pixels || (dst_a && !dst->alpha) || (src_a && !src->alpha))
    return map_result::refused_arguments;
  double dx0 = fdx0, dy0 = fdy0, dx1 = fdx1, dy1 = fdy1;
  double sx0 = fsx0, sy0 = fsy0, sx1 = fsx1, sy1 = fsy1;
  for (double v : {dx0, dy0, dx1, dy1, sx0, sy0, sx1, sy1})
    if (!std::isfinite(v)) return map_result::refused_range;
  if (!(dx0 < dx1) || !(dy0 < dy1)) return map_result::nothing_to_draw;
  if (!(sx0 < sx1) || !(sy0 < sy1)) return map_result::refused_arguments;
  if (src->width < 1 || src->height < 1) return map_result::refused_arguments;
  if (dst->width < 1 || dst->height < 1) return map_result::nothing_to_draw;

  // Destination field.
  uint8_t* dline = dst->pixels;
  uint8_t* daline = reinterpret_cast<uint8_t*>(dst->alpha);
  int64_t dpitch = dst->pitch, dapitch = dst->alpha_pitch;
  double H = dst->height;
  const map_field dfield = map_dst_field(flags);
  if (dfield != map_field::frame) {
    dy0 /= 2;
    dy1 /= 2;
    const bool top = dfield == map_field::top;
    // The top field owns the extra row of an odd height: 5 rows give 3 top and 2 bottom.
    H = top ? (dst->height + 1) / 2 : dst->height / 2;
    if (!top) {
      dline += dpitch;
      if (daline) daline += dapitch;
    }
    dpitch *= 2;
    dapitch *= 2;
    // A top field row's centre lies a quarter of a field row above the centre that halved
    // coordinates assume, a bottom row's a quarter below. The source rectangle is moved by that
    // distance at the vertical scale; dy0 and dy1 are already halved here.
    const double d = (top ? -0.25 : 0.25) * (sy1 - sy0) / (dy1 - dy0);
    sy0 += d;
    sy1 += d;
  }
  // Source field.
  SourceRows rows{src->pixels, reinterpret_cast<const uint8_t*>(src->alpha), src->pitch,
                  src->alpha_pitch, src->height};
  const map_field sfield = map_src_field(flags);
  if (sfield != map_field::frame) {
    const bool top = sfield == map_field::top;
    // Puts frame positions onto field rows: the centre of frame row 2j is 2j + 0.5, and half of it
    // plus 0.25 is j + 0.5, the centre of top field row j. The bottom field needs the opposite
    // sign.
    const double shift = top ? 0.25 : -0.25;
    sy0 = sy0 / 2 + shift;
    sy1 = sy1 / 2 + shift;
    if (!top) {
      rows.pixels += rows.pitch;
      if (rows.alpha) rows.alpha += rows.alpha_pitch;
    }
    rows.pitch *= 2;
    rows.alpha_pitch *= 2;
    rows.height = src->height / 2;
    if (rows.height < 1) return map_result::refused_arguments;
  }
  if (!fits32(rows.pitch) || !fits32(rows.alpha_pitch)) return map_result::refused_range;
  const int32_t w = src->width, h = rows.height;

  // Horizontal geometry.
  const double W = dst->width;
  // Taken before clipping, so that cutting the destination does not change the scale. Clipping on
  // the left moves the source start along: dx0 -3 at scale 2 adds 6 to sx0.
  const double hs = (sx1 - sx0) / (dx1 - dx0);
  if (dx0 < 0) {
    sx0 -= dx0 * hs;
    dx0 = 0;
  }
  if (dx1 > W) dx1 = W;
  if (dx0 >= W || dx1 <= 0) return map_result::nothing_to_draw;
  int64_t X0, X1, h_step;
  if (!trunc32(dx0 * 65536.0, &X0) || !trunc32(dx1 * 65536.0, &X1))
    return map_result::refused_range;
  if (X1 - X0 <= 0) return map_result::nothing_to_draw;
  if (!trunc32(hs * 65536.0 + 0.5, &h_step)) return map_result::refused_range;

  // Vertical scale, needed for the filter choice.
  const double v = (sy1 - sy0) / (dy1 - dy0);
  int64_t v_step;
  if (!trunc32(v * 65536.0 + 0.5, &v_step)) return map_result::refused_range;
  const map_filter_choice choice =
      map_choose_filters(static_cast<int32_t>(h_step), static_cast<int32_t>(v_step), flags,
                         rgbq ? map_source_kind::rgbq : map_source_kind::yuv422);

  // Segments.
  const int32_t cap = (16384 / (spp + a)) & ~1;
  SegmentPlanner planner;
  if (choice.h_path == map_h_path::area) {
    int64_t inv;
    if (!trunc32(65536.0 / hs + 0.5, &inv)) return map_result::refused_range;
    if (!planner.planArea(X0, X1, sx0, inv, w, cap, spp)) return map_result::refused_range;
  } else {
    // 0x800 is half of 1/16 pixel, so cutting the position down to a phase rounds to the nearest
    // one.
    const int64_t R = choice.h_position_offset ? 0x800 : 0;
    if (!planner.planFilter(X0, X1, sx0, hs, h_step, choice.h_margin, R, w, pair, cap, spp))
      return map_result::refused_range;
  }

  // Vertical geometry.
  if (dy0 < 0) {
    sy0 -= dy0 * v;
    dy0 = 0;
  }
  if (dy1 > H) dy1 = H;
  if (dy0 >= H || dy1 <= 0) return map_result::nothing_to_draw;
  int64_t Y0, Y1;
  if (!trunc32(dy0 * 16384.0, &Y0) || !trunc32(dy1 * 16384.0, &Y1))
    return map_result::refused_range;
  const int64_t T0 = Y1 - Y0;
  if (T0 <= 0) return map_result::nothing_to_draw;
  const int64_t r0 = Y0 >> 14;
  // Rows to wait before the first drawn one; later ones follow every period rows. With phase 1,
  // period 4 and r0 6, -5 % 4 is -1, which the added period turns into 3: row 9 is drawn, and 9 %
  // 4 is 1.
  const int64_t first_countdown = ((int64_t(phase) - r0) % period + period) % period;
  const int64_t first_coverage = std::min<int64_t>(0x4000 - (Y0 & 0x3FFF), T0);

  const bool area_v = choice.v_path == map_v_path::area;
  int64_t Q0 = 0, Q0b = 0, invv = 1, tv = 0;
  if (area_v) {
    if (!trunc32(16384.0 / v + 0.5, &invv)) return map_result::refused_range;
    // A strong reduction could round the height of a source row to 0, and the area loop divides by
    // it.
    invv = std::max<int64_t>(invv, 1);
    if (!trunc62(sy0 * static_cast<double>(invv), &tv)) return map_result::refused_range;
    tv -= Y0 & 0x3FFF;
  } else {
    const double g0 = static_cast<double>(Y0 & 0x3FFF) / 16384.0;
    // The vertical counterpart of u0 in planFilter, with the fraction of the first row in Q14. Q0b
    // keeps the position without the phase rounding for rows that are interpolated linearly.
    const double q0 = sy0 + (0.5 - g0) * v - 0.5;
    if (!trunc32(q0 * 65536.0, &Q0)) return map_result::refused_range;
    Q0b = Q0;
    Q0 += choice.v_path == map_v_path::bilinear ? 0 : 0x800;
  }

  // Every segment must fit the line buffer, checked before anything is drawn.
  {
    // Walking a copy leaves the real planner at its start for the drawing loop.
    SegmentPlanner probe = planner;
    map_segment tmp[kMapMaxSegments];
    for (int count; (count = probe.fill(tmp, kMapMaxSegments)) != 0;)
      for (int i = 0; i < count; ++i)
        if (!lineFits(tmp[i], spp, planner.alpha_offset, src_a)) return map_result::refused_range;
    if (!probe.fieldsFit()) return map_result::refused_range;
  }

  // Every slot this call can reach must be filled.
  const bool has22 = fetch->slot[kFetchFamily7] != nullptr;
  int slots[8];
  const int nslots = neededFetchSlots(choice.v_path, choice.n, has22, slots);
  for (int i = 0; i < nslots; ++i) {
    if (!fetch->slot[slots[i]]) return map_result::refused_kernels;
    // Slot 22 is exempt because alpha uses the bilinear slot on those rows, and that slot is in
    // the list as well.
    if (second && slots[i] != kFetchFamily7 && !second->slot[slots[i]])
      return map_result::refused_kernels;
  }
  const int interior = map_output_interior_slot(choice);
  if (!group->slot[kOutputLeftEdge] || !group->slot[kOutputRightEdge] || !group->slot[interior])
    return map_result::refused_kernels;

  // Context. The SIMD output kernels read a little past a segment's line
  // (under zero taps); the slack keeps those reads inside this frame.
  struct alignas(16) {
    map_line_buffer line;
    int16_t slack[64];
  } buffer;
  map_line_context ctx{};
  ctx.h_step = planner.kernel_step;
  ctx.overshoot = (choice.overshoot || (src->format == MAP_FORMAT_W210 && dst_kind == 0)) ? 1 : 0;
  ctx.accumulate = map_accumulate(flags) ? 1 : 0;
  ctx.src_alpha_kind = src->alpha_kind;
  ctx.dst_alpha_kind = dst->alpha_kind;
  ctx.colour_line = buffer.line.samples;
  ctx.src_pitch = static_cast<int32_t>(rows.pitch);
  ctx.src_alpha_pitch = static_cast<int32_t>(rows.alpha_pitch);
  ctx.h_coef_luma = choice.h_luma.bank != kBankNone ? &choice.h_luma.rows()[0][0] : nullptr;
  // Without a chroma choice, as for RGBQ, both pointers lead to the luma taps, or are null on
  // paths without a bank.
  ctx.h_coef_chroma =
      choice.h_chroma.bank != kBankNone ? &choice.h_chroma.rows()[0][0] : ctx.h_coef_luma;
  ctx.v_coef = choice.v_rows.bank != kBankNone ? &choice.v_rows.rows()[0][0] : nullptr;
  ctx.level = level;
  ctx.area_full = static_cast<int32_t>(invv);

  const map_output_group& out = *group;
  const uint8_t* alpha_src = src_a ? rows.alpha : nullptr;
  map_v_path row_path = choice.v_path;
  // The downgrade affects row handling only; Q0 was still offset for family 7, and the loop below
  // takes that offset out again.
  if (row_path == map_v_path::family7 && !has22) row_path = map_v_path::bilinear;

  auto point = [&](int64_t r) {
    ctx.src_rows[map_row_entry(0)] = rows.row(r);
    ctx.src_alpha_rows[map_row_entry(0)] = rows.alphaRow(r);
  };
  // Fetch comes first, then the pads, which repeat fetched pixels, then alpha in the same order;
  // output kernels run last because they read the finished line. Each segment reuses the same
  // buffer, so its output must be done before the next fetch. fraction matters only where alpha
  // stands in with bilinear for family 7.
  auto drawSegments = [&](int slot, const map_segment* segs, int count, int32_t fraction) {
    for (int i = 0; i < count; ++i) {
      const map_segment* s = &segs[i];
      fetch->slot[slot](&ctx, s);
      if (s->pad_left != 0) fetch->slot[kFetchLeftPad](&ctx, s);
      if (s->pad_right != 0) fetch->slot[kFetchRightPad](&ctx, s);
      if (second) {
        // The alpha plane has no edge-adaptive kernel: its rows go bilinear.
        if (slot == kFetchFamily7) {
          const int32_t keep = ctx.v_phase;
          ctx.v_phase = fraction;
          second->slot[kFetchBilinear](&ctx, s);
          ctx.v_phase = keep;
        } else {
          second->slot[slot](&ctx, s);
        }
        if (s->pad_left != 0) second->slot[kFetchLeftPad](&ctx, s);
        if (s->pad_right != 0) second->slot[kFetchRightPad](&ctx, s);
      }
      if (s->left_width != 0) out.slot[kOutputLeftEdge](&ctx, s);
      if (s->right_width != 0) out.slot[kOutputRightEdge](&ctx, s);
      if (s->span_width != 0) out.slot[interior](&ctx, s);
    }
  };

  // The row loop runs once for each batch of segments; the batches cover
  // disjoint columns, so the result is the same as one pass.
  map_segment segs[kMapMaxSegments];
  // Each batch walks the rows again from the top, so the pointers, the remaining height and the
  // countdown are reset here.
  for (;;) {
    const int count = planner.fill(segs, kMapMaxSegments);
    if (count == 0) break;
    ctx.alpha_line = buffer.line.samples + planner.alpha_offset;
    ctx.dst_line = dline + r0 * dpitch;
    ctx.dst_alpha_line = daline ? reinterpret_cast<uint16_t*>(daline + r0 * dapitch) : nullptr;
    int64_t T = T0, countdown = first_countdown;
    ctx.line_coverage = static_cast<int32_t>(first_coverage);
    // Moves to the next destination row, or returns false once the height is used up. A height of
    // 0x6000 starting on a row boundary gives coverages 0x4000 and then 0x2000. Skipped rows must
    // pass through here too, or the countdown and the pointers would drift apart.
    auto advance = [&]() {
      T -= ctx.line_coverage;
      if (T <= 0) return false;
      ctx.dst_line += dpitch;
      if (ctx.dst_alpha_line)
        ctx.dst_alpha_line =
            reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(ctx.dst_alpha_line) + dapitch);
      ctx.line_coverage = static_cast<int32_t>(std::min<int64_t>(0x4000, T));
      --countdown;
      return true;
    };

    if (area_v) {
      // Vertical area stepping: source row j covers [j·invv − tv, (j + 1)·invv − tv)
      // from the top of the first destination row.
      int64_t t = tv, ext = 0, j, rest;
      bool stopped = false;
      // The destination begins above the source: row 0 is stretched upwards by ext, so the
      // uncovered part shows the first row.
      if (t < 0) {
        ext = -t;
        t = 0;
      }
      if (t >= (h - 1) * invv) {
        j = h - 1;
        // More than the height still to draw, so the last row never runs out and j stays inside
        // the source.
        rest = T + 0x4000;
        stopped = true;
      } else {
        j = t / invv;
        // What is left of row j below the top of the current destination row. With invv 0x1000 and
        // t 0x1800, j is 1 and rest is 0x800.
        rest = ext + invv - t % invv;
      }
      do {
        if (countdown == 0) {
          point(j);
          // Splits the 0x4000 of a destination row among source rows. With invv 0x1800 and rest
          // 0x1000, away from the bottom, first is 0x1000, one whole middle row follows and last
          // gets 0x1800, 0x4000 in sum. At the bottom the loop stops early, and the last source
          // row takes the entire remainder.
          ctx.area_first = static_cast<int32_t>(std::min<int64_t>(rest, 0x4000));
          int64_t x = 0x4000 - ctx.area_first, middle = 0;
          while (x != 0) {
            const int64_t next = j + middle + 1;
            if (next >= h - 1 || x <= invv) break;
            ++middle;
            x -= invv;
          }
          ctx.area_middle = static_cast<int32_t>(middle);
          ctx.area_last = static_cast<int32_t>(x);
          drawSegments(kFetchArea, segs, count, 0);
          countdown = period;
        }
        const bool more = advance();
        rest -= 0x4000;
        // Runs for skipped rows as well, so j and rest keep pace. A strong reduction may pass
        // several source rows here.
        while (!stopped && rest <= 0) {
          rest += invv;
          ++j;
          if (j >= h - 1) {
            rest = T + 0x4000;
            stopped = true;
          }
        }
        if (!more) break;
      } while (true);
    } else {
      int64_t Q = Q0;
      do {
        if (countdown == 0) {
          // Kernels reach at most 8 rows, so positions beyond these limits select the first or
          // last row anyway, and the result fits int32.
          int64_t row = std::clamp<int64_t>(Q >> 16, -64, int64_t(h) + 64);
          ctx.src_row = static_cast<int32_t>(row);
          int slot = map_fetch_row_slot(row_path, choice.n, ctx.src_row, h);
          // The family-7 rows that are interpolated linearly take the
          // position without the phase rounding, as the bilinear path does;
          // otherwise a 1:1 map would blend in 1/32 of the next row there.
          const int64_t Qb = row_path == map_v_path::family7 || row_path == map_v_path::bilinear
                                 ? Q - (Q0 - Q0b)
                                 : Q;
          const int32_t fraction = static_cast<int32_t>(Qb & 0xFFFF);
          // Near the top and bottom family 7 gives way to the bilinear rules. The row is worked
          // out anew from Qb because removing 0x800 can move the position into the row above.
          if (row_path == map_v_path::family7 && slot != kFetchFamily7) {
            row = std::clamp<int64_t>(Qb >> 16, -64, int64_t(h) + 64);
            ctx.src_row = static_cast<int32_t>(row);
            slot = map_fetch_row_slot(map_v_path::bilinear, 0, ctx.src_row, h);
          }
          const bool phased = slot == kFetchFamily7 || row_path == map_v_path::filter;
          // The top four fraction bits are the phase: a fraction of 0x8800 gives phase 8. Bilinear
          // rows get all 16 bits instead.
          ctx.v_phase = phased ? static_cast<int32_t>((Q >> 12) & 15) : fraction;
          if (slot == kFetchFirstRow)
            point(0);
          else if (slot == kFetchLastRow)
            point(h - 1);
          else if (slot >= map_fetch_edge_slot(1) && slot <= map_fetch_edge_slot(8))
            map_fill_edge_rows(&ctx, rows.pixels, static_cast<int32_t>(rows.pitch), alpha_src,
                               static_cast<int32_t>(rows.alpha_pitch), ctx.src_row, choice.n, h);
          else
            point(row);
          drawSegments(slot, segs, count, fraction);
          // Reloaded before advance() counts it down, so a period of 1 draws each row.
          countdown = period;
        }
        if (!advance()) break;
        Q += v_step;
      } while (true);
    }
  }
  return map_result::drawn;
}

}  // namespace warp
