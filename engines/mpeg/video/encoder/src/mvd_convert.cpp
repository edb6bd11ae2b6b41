// Decoder output conversion. Every routine follows one line mapping: luma
// line r for destination line r, and a chroma line that depends on the
// format and on whether the picture is a progressive frame (4:2:0
// interlaced pictures take each field's own chroma lines).
#include "mvd_convert.h"

#include <algorithm>
#include <vector>

#include "sse2_util.h"
#include "support/cpu_level.h"
#include "support/dbg.h"
#include "video/common/resample.h"

namespace {

// Turns a decoded planar 4:2:0 or 4:2:2 picture into packed YUY2 or BGR lines. mvd_convert checks
// the request, moves the plane pointers to the window's corner and picks a routine by output
// layout, chroma format and how the destination size relates to the source. The routine table is
// filled once per process from the CPU level and only read afterwards. The routines rely on the
// checks made in mvd_convert and test no pointers, pitches or window bounds themselves.
constexpr uint32_t kFields = mvd_cv_top_field | mvd_cv_bottom_field;

// Whether destination line r is written, and its chroma source line.
inline bool map_line(uint32_t mode, bool is420, int r, int* chroma) {
  const uint32_t f = mode & kFields;
  if (f == kFields) return false;
  // Lines of the field not asked for are skipped, so they keep what the destination already held
  // and two calls can weave two fields into one buffer.
  if ((f == mvd_cv_top_field && (r & 1)) || (f == mvd_cv_bottom_field && !(r & 1))) return false;
  if (!is420)
    *chroma = r;
  else if (mode & mvd_cv_progressive)
    *chroma = r / 2;
  else
    *chroma = 2 * ((r / 2) / 2) + (r & 1);
  return true;
}

struct Bgr {
  uint8_t clamp[1024];
  Bgr() {
    for (int i = 0; i < 1024; ++i) clamp[i] = uint8_t(std::clamp(i - 384, 0, 255));
  }
  // The inner clamp keeps the index within 0..1023. Blue has the widest range, -222 to 475 for
  // 8-bit samples, so the table covers every sum pixel() forms.
  uint8_t clip(int v) const { return clamp[std::clamp(v, -384, 639) + 384]; }
  // Fixed point with 16 fraction bits; each constant folds in the chroma centre of 128 and a
  // rounding half. For cb = 128, 113538 * 128 - 14500046 = 32818, which shifts to 0, so neutral
  // chroma gives three bytes equal to y. Luma is not rescaled.
  void pixel(uint8_t* out, int y, int cb, int cr) const {
    out[0] = clip(y + ((113538 * cb - 14500046) >> 16));
    out[1] = clip(y + ((8712045 - 45757 * cr - 22050 * cb) >> 16));
    out[2] = clip(y + ((89831 * cr - 11465542) >> 16));
  }
};
const Bgr& bgr() {
  static const Bgr table;
  return table;
}

// x counts from the line's start even when from is not 0, so the vector routine can hand over its
// tail with unchanged pointers.
inline void yuy2_line_c(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                        int from, int w) {
  for (int x = from; x < w; ++x) {
    d[2 * x] = y[x];
    d[2 * x + 1] = (x & 1) ? cr[x / 2] : cb[x / 2];
  }
}

inline void yuy2_line_sse2(uint8_t* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                           int w) {
  using namespace mve_sse2;
  // Whole groups of 16 pixels only: w = 40 gives 32 here and leaves 8 to the scalar loop, so no
  // vector store passes the line's end.
  const int vec = w & ~15;
  for (int x = 0; x < vec; x += 16) {
    // Interleaving Cb with Cr first makes the second interleave, with luma, come out as Y Cb Y Cr.
    __m128i c = _mm_unpacklo_epi8(load8(cb + x / 2), load8(cr + x / 2));
    __m128i l = loadu(y + x);
    storeu(d + 2 * x, _mm_unpacklo_epi8(l, c));
    storeu(d + 2 * x + 16, _mm_unpackhi_epi8(l, c));
  }
  yuy2_line_c(d, y, cb, cr, vec, w);
}

// Simd matters only for YUY2; the BGR branch is scalar either way.
template <bool Bgr24, bool Is420, bool Simd>
void same_size(uint32_t mode, uint8_t* dst, int dp, int, int dh, const uint8_t* y, int lp,
               const uint8_t* cb, const uint8_t* cr, int cp, int sw, int) {
  for (int r = 0; r < dh; ++r) {
    int cl;
    if (!map_line(mode, Is420, r, &cl)) continue;
    // The signed product lets a negative pitch walk upwards from dst, for bottom-up images.
    uint8_t* d = dst + intptr_t(r) * dp;
    const uint8_t *ly = y + intptr_t(r) * lp, *lb = cb + intptr_t(cl) * cp,
                  *lr = cr + intptr_t(cl) * cp;
    if constexpr (Bgr24) {
      for (int x = 0; x < sw; ++x) bgr().pixel(d + 3 * x, ly[x], lb[x / 2], lr[x / 2]);
    } else if constexpr (Simd) {
      yuy2_line_sse2(d, ly, lb, lr, sw);
    } else {
      yuy2_line_c(d, ly, lb, lr, 0, sw);
    }
  }
}

template <bool Bgr24, bool Is420>
void double_width(uint32_t mode, uint8_t* dst, int dp, int, int dh, const uint8_t* y, int lp,
                  const uint8_t* cb, const uint8_t* cr, int cp, int sw, int) {
  for (int r = 0; r < dh; ++r) {
    int cl;
    if (!map_line(mode, Is420, r, &cl)) continue;
    uint8_t* d = dst + intptr_t(r) * dp;
    const uint8_t *ly = y + intptr_t(r) * lp, *lb = cb + intptr_t(cl) * cp,
                  *lr = cr + intptr_t(cl) * cp;
    for (int x = 0; x < sw; ++x) {
      if constexpr (Bgr24) {
        bgr().pixel(d + 6 * x, ly[x], lb[x / 2], lr[x / 2]);
        std::copy(d + 6 * x, d + 6 * x + 3, d + 6 * x + 3);
      } else {
        const int j = x / 2;
        // One source pixel fills a whole Y Cb Y Cr group, so each chroma sample ends up serving
        // four output pixels.
        uint8_t* o = d + 4 * x;
        o[0] = ly[x];
        o[1] = lb[j];
        o[2] = ly[x];
        o[3] = lr[j];
      }
    }
  }
}

// One resampler pass per component over a set of lines: `first` and
// `every` pick the destination lines, the source lines likewise.
struct Pass {
  int dst_first, dst_lines, src_first, src_lines, src_every;
};

template <bool Is420>
void resampled_yuy2(uint32_t mode, uint8_t* dst, int dp, int dw, int dh, const uint8_t* y, int lp,
                    const uint8_t* cb, const uint8_t* cr, int cp, int sw, int sh) {
  const uint32_t f = mode & kFields;
  if (f == kFields) return;
  // Interlaced 4:2:0 cannot be scaled in one pass, since that would blend chroma lines of both
  // fields; it runs the loop once per field instead. 4:2:2 without field bits goes in one pass
  // even when interlaced.
  const bool whole = f == 0 && (!Is420 || (mode & mvd_cv_progressive));
  for (int field = 0; field < 2; ++field) {
    if ((f == mvd_cv_top_field && field == 1) || (f == mvd_cv_bottom_field && field == 0)) continue;
    // Luma: the whole frame, or one field's lines into that field's lines.
    Pass luma = whole ? Pass{0, dh, 0, sh, 1} : Pass{field, dh / 2, field, sh / 2, 2};
    Pass chroma;
    if (!Is420)
      chroma = luma;
    else if (mode & mvd_cv_progressive)
      chroma = whole ? Pass{0, dh, 0, sh / 2, 1} : Pass{field, dh / 2, 0, sh / 2, 1};
    else
      chroma = Pass{field, dh / 2, field, sh / 4, 2};
    const int every = whole ? 1 : 2;
    mpv_resample_plane(dst + intptr_t(luma.dst_first) * dp, every * dp, dw, luma.dst_lines, 2,
                       y + intptr_t(luma.src_first) * lp, luma.src_every * lp, sw, luma.src_lines,
                       1);
    // Cb lands on byte 1 and Cr on byte 3 of each four-byte group, between the luma bytes written
    // at step 2.
    for (int k = 0; k < 2; ++k)
      mpv_resample_plane(dst + intptr_t(chroma.dst_first) * dp + 1 + 2 * k, every * dp, dw / 2,
                         chroma.dst_lines, 4, (k ? cr : cb) + intptr_t(chroma.src_first) * cp,
                         chroma.src_every * cp, sw / 2, chroma.src_lines, 1);
    // A whole pass ignores field, so a second turn would only repeat the work.
    if (whole) break;
  }
}

// Only the width may change. Line buffers are sized from the destination
// (a fixed 2,048-sample buffer would be overrun by wider pictures).
template <bool Is420>
void resampled_bgr(uint32_t mode, uint8_t* dst, int dp, int dw, int dh, const uint8_t* y, int lp,
                   const uint8_t* cb, const uint8_t* cr, int cp, int sw, int sh) {
  // map_line pairs source and destination lines one to one, so a height change is logged and
  // nothing is written.
  if (dh != sh) {
    dbg_printf(Is420 ? "not supported p1_420_601t_ff\n" : "not supported p1_422_601t_ff\n");
    return;
  }
  // The extra chroma entry keeps x / 2 in bounds for an odd dw: dw = 5 reads index 2.
  std::vector<uint8_t> ly(size_t(dw) + 1), lb(size_t(dw) / 2 + 1), lr(size_t(dw) / 2 + 1);
  for (int r = 0; r < dh; ++r) {
    int cl;
    if (!map_line(mode, Is420, r, &cl)) continue;
    mpv_resample_plane(ly.data(), dw, dw, 1, 1, y + intptr_t(r) * lp, lp, sw, 1, 1);
    mpv_resample_plane(lb.data(), dw, dw / 2, 1, 1, cb + intptr_t(cl) * cp, cp, sw / 2, 1, 1);
    mpv_resample_plane(lr.data(), dw, dw / 2, 1, 1, cr + intptr_t(cl) * cp, cp, sw / 2, 1, 1);
    uint8_t* d = dst + intptr_t(r) * dp;
    for (int x = 0; x < dw; ++x) bgr().pixel(d + 3 * x, ly[x], lb[x / 2], lr[x / 2]);
  }
}

// Built on first use, so a conversion works whether or not the load hook has run yet.
const mvd_cv_routines& slots() {
  static const mvd_cv_routines t = [] {
    mvd_cv_routines r;
    mvd_select_convert_routines(plat::cpuLevel(), &r);
    return r;
  }();
  return t;
}

// Chosen at library load, with the other routine tables.
const engine_load_hook load_slots([](cpu_level) { (void)slots(); });

}  // namespace

// Rows are YUY2 then BGR for 4:2:0, then the same for 4:2:2; columns are same size, double width,
// resampled. mvd_convert indexes by this order, so both must change together.
void mvd_select_convert_routines(plat::CpuLevel level, mvd_cv_routines* t) {
  const bool simd = level >= plat::CpuLevel::SSE2;
  *t = {{
      {simd ? same_size<false, true, true> : same_size<false, true, false>,
       double_width<false, true>, resampled_yuy2<true>},
      {same_size<true, true, false>, double_width<true, true>, resampled_bgr<true>},
      {simd ? same_size<false, false, true> : same_size<false, false, false>,
       double_width<false, false>, resampled_yuy2<false>},
      {same_size<true, false, false>, double_width<true, false>, resampled_bgr<false>},
  }};
}

// Returns nothing: a refused request leaves the destination untouched.
void mvd_convert(mvd_instance* inst, mvd_picture* pic, uint32_t mode, uint8_t* dst,
                 int32_t dst_pitch, int32_t dst_width, int32_t dst_height,
                 const mvd_convert_rect* window) {
  if (!inst || !pic || !dst || !pic->y || !pic->cb || !pic->cr) return;
  const int layout = int(mode & 0x3F), format = inst->chroma_format;
  if (layout > 1 || (format != 1 && format != 2)) return;
  int x = 0, yy = 0, sw = inst->horizontal_size, sh = inst->vertical_size;
  if (window) {
    // A window must lie inside the decoded planes.
    if (window->x < 0 || window->y < 0 || window->width <= 0 || window->height <= 0 ||
        window->x + window->width > inst->luma_width ||
        window->y + window->height > inst->luma_height)
      return;
    x = window->x, yy = window->y, sw = window->width, sh = window->height;
  }
  if (sw <= 0 || sh <= 0 || dst_width <= 0 || dst_height <= 0) return;
  const int bytes = layout == mvd_cv_bgr ? 3 : 2;
  // The magnitude is compared because the pitch may be negative; 720 BGR pixels need at least 2160
  // bytes. The 64-bit product cannot overflow for large widths.
  if (std::abs(dst_pitch) < int64_t(dst_width) * bytes) return;
  const int lp = inst->luma_width, cp = inst->chroma_width;
  const uint8_t* y = pic->y + intptr_t(yy) * lp + x;
  const int cy = format == 1 ? yy / 2 : yy;
  const uint8_t* cb = pic->cb + intptr_t(cy) * cp + x / 2;
  const uint8_t* cr = pic->cr + intptr_t(cy) * cp + x / 2;
  // The picture's flag can only add the progressive bit; one already set by the caller stays.
  if (pic->progressive_frame) mode |= mvd_cv_progressive;
  // Layout 1 with format 2 gives 1 + 4 - 2 = 3, the BGR 4:2:2 row.
  const auto& row = slots().slot[layout + 2 * format - 2];
  if (dst_height == sh && dst_width == sw) {
    // Only the same-size case refuses a mode with any of bits 8 to 15 set.
    if (mode & 0xFF00) return;
    row[0](mode, dst, dst_pitch, dst_width, dst_height, y, lp, cb, cr, cp, sw, sh);
  } else if (dst_height == sh && dst_width == 2 * sw) {
    row[1](mode, dst, dst_pitch, dst_width, dst_height, y, lp, cb, cr, cp, sw, sh);
  } else {
    // Takes all remaining sizes: 720x480 to 1440x480 doubles above, while 960x480 or 960x720 comes
    // here, the latter for YUY2 only.
    row[2](mode, dst, dst_pitch, dst_width, dst_height, y, lp, cb, cr, cp, sw, sh);
  }
}
