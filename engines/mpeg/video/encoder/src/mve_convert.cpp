// Encoder input conversion. Same-size paths copy luma and form chroma
// lines from one field at a time (interlaced) or from line pairs
// (progressive); scaled paths run the area resampler per component, field
// by field unless the picture is taken as one frame.
#include "mve_convert.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sse2_util.h"
#include "support/cpu_level.h"
#include "video/common/resample.h"

namespace {

inline const uint8_t* line(const uint8_t* src, int pitch, int y) {
  return src + intptr_t(y) * pitch;
}

// Chroma source lines of destination chroma line j for the same-size 4:2:0
// routines (the second is the same as the first for one-line sampling).
inline void chroma_lines(uint32_t mode, int j, bool average, int* l0, int* l1) {
  if (mode & mve_cv_progressive) {
    *l0 = 2 * j;
    *l1 = average ? 2 * j + 1 : 2 * j;
  } else {
    int k = j >> 1, f = j & 1;
    *l0 = 4 * k + f;
    *l1 = average ? 4 * k + f + 2 : 4 * k + f;
  }
}

void copy_luma(uint8_t* y, int stride, int W, int H, const uint8_t* src, int pitch) {
  for (int r = 0; r < H; ++r) {
    const uint8_t* s = line(src, pitch, r);
    uint8_t* d = y + intptr_t(r) * stride;
    for (int x = 0; x < W; ++x) d[x] = s[2 * x];
  }
}

// Columns [from, W/2) of one chroma line pair, scalar.
inline void chroma_pair_c(uint8_t* cb, uint8_t* cr, const uint8_t* a, const uint8_t* b, int from,
                          int n) {
  for (int i = from; i < n; ++i) {
    cb[i] = uint8_t((a[4 * i + 1] + b[4 * i + 1] + 1) >> 1);
    cr[i] = uint8_t((a[4 * i + 3] + b[4 * i + 3] + 1) >> 1);
  }
}

template <bool Average>
void cv_420_c(uint32_t mode, uint8_t* y, int ls, uint8_t* cb, uint8_t* cr, int cs, int W, int H,
              const uint8_t* src, int pitch, int, int) {
  copy_luma(y, ls, W, H, src, pitch);
  for (int j = 0; j < H / 2; ++j) {
    int l0, l1;
    chroma_lines(mode, j, Average, &l0, &l1);
    chroma_pair_c(cb + intptr_t(j) * cs, cr + intptr_t(j) * cs, line(src, pitch, l0),
                  line(src, pitch, l1), 0, W / 2);
  }
}

// Sixteen pixels a step: bytes split into Y and Cb/Cr pairs, chroma lines
// averaged with byte averages (the same rounding as the scalar rule).
void cv_420_average_sse2(uint32_t mode, uint8_t* y, int ls, uint8_t* cb, uint8_t* cr, int cs, int W,
                         int H, const uint8_t* src, int pitch, int, int) {
  using namespace mve_sse2;
  const __m128i lo = _mm_set1_epi16(0xFF);
  const int vec = W & ~15;
  for (int r = 0; r < H; ++r) {
    const uint8_t* s = line(src, pitch, r);
    uint8_t* d = y + intptr_t(r) * ls;
    for (int x = 0; x < vec; x += 16)
      storeu(d + x, _mm_packus_epi16(_mm_and_si128(loadu(s + 2 * x), lo),
                                     _mm_and_si128(loadu(s + 2 * x + 16), lo)));
    for (int x = vec; x < W; ++x) d[x] = s[2 * x];
  }
  auto pairs = [&](const uint8_t* p) {  // 8 (Cb, Cr) pairs of 16 pixels
    return _mm_packus_epi16(_mm_srli_epi16(loadu(p), 8), _mm_srli_epi16(loadu(p + 16), 8));
  };
  for (int j = 0; j < H / 2; ++j) {
    int l0, l1;
    chroma_lines(mode, j, true, &l0, &l1);
    const uint8_t* a = line(src, pitch, l0);
    const uint8_t* b = line(src, pitch, l1);
    uint8_t* db = cb + intptr_t(j) * cs;
    uint8_t* dr = cr + intptr_t(j) * cs;
    for (int x = 0; x < vec; x += 16) {
      __m128i c = _mm_avg_epu8(pairs(a + 2 * x), pairs(b + 2 * x));
      store8(db + x / 2, _mm_packus_epi16(_mm_and_si128(c, lo), lo));
      store8(dr + x / 2, _mm_packus_epi16(_mm_srli_epi16(c, 8), lo));
    }
    chroma_pair_c(db, dr, a, b, vec / 2, W / 2);
  }
}

void cv_422_c(uint32_t, uint8_t* y, int ls, uint8_t* cb, uint8_t* cr, int cs, int W, int H,
              const uint8_t* src, int pitch, int, int) {
  copy_luma(y, ls, W, H, src, pitch);
  for (int r = 0; r < H; ++r) {
    const uint8_t* s = line(src, pitch, r);
    chroma_pair_c(cb + intptr_t(r) * cs, cr + intptr_t(r) * cs, s, s, 0, W / 2);
  }
}

// One resampler call per component: luma at source step 2, chroma at 4.
struct Component {
  uint8_t* dst;
  int stride;
  int src_offset;
  int src_step;
};

void resample_components(const Component (&c)[3], int W, int CW, int dh, int ch, const uint8_t* src,
                         int src_pitch, int w, int sh, int csh) {
  mpv_resample_plane(c[0].dst, c[0].stride, W, dh, 1, src, src_pitch, w, sh, 2);
  for (int k = 1; k < 3; ++k)
    mpv_resample_plane(c[k].dst, c[k].stride, CW, ch, 1, src + c[k].src_offset, src_pitch, w / 2,
                       csh, 4);
}

// 720 x 480 interlaced to 960 x 720 interlaced, 4:2:0: bands of 8 source
// lines (4 per field) become 12 luma and 6 chroma lines.
void cv_720x480_to_960x720(uint8_t* y, int ls, uint8_t* cb, uint8_t* cr, int cs, const uint8_t* src,
                           int pitch) {
  constexpr int kBands = 60, kW = 960, kCW = 480;
  // Scaled source lines: luma and chroma, one band plus its neighbours.
  std::vector<uint8_t> luma(size_t(480) * kW), chroma_b(size_t(480) * kCW),
      chroma_r(size_t(480) * kCW);
  mpv_resample_plane(luma.data(), kW, kW, 480, 1, src, pitch, 720, 480, 2);
  mpv_resample_plane(chroma_b.data(), kCW, kCW, 480, 1, src + 1, pitch, 360, 480, 4);
  mpv_resample_plane(chroma_r.data(), kCW, kCW, 480, 1, src + 3, pitch, 360, 480, 4);
  for (int b = 0; b < kBands; ++b) {
    const int s = 8 * b;
    auto L = [&](int k) { return luma.data() + size_t(s + k) * kW; };
    const uint8_t* P = b == 0 ? L(0) : L(-1);
    const uint8_t* N0 = b == kBands - 1 ? L(6) : L(8);
    const uint8_t* N1 = b == kBands - 1 ? L(7) : L(9);
    uint8_t* out = y + intptr_t(12 * b) * ls;
    for (int x = 0; x < kW; ++x) {
      auto v = [&](int k) { return int(L(k)[x]); };
      uint8_t* o = out + x;
      o[0 * ls] = uint8_t(v(0));
      o[1 * ls] = uint8_t((5 * v(1) + P[x]) / 6);
      o[2 * ls] = uint8_t((v(0) + 2 * v(2)) / 3);
      o[3 * ls] = uint8_t((v(1) + v(3)) >> 1);
      o[4 * ls] = uint8_t((2 * v(2) + v(4)) / 3);
      o[5 * ls] = uint8_t((5 * v(3) + v(5)) / 6);
      o[6 * ls] = uint8_t(v(4));
      o[7 * ls] = uint8_t((5 * v(5) + v(3)) / 6);
      o[8 * ls] = uint8_t((v(4) + 2 * v(6)) / 3);
      o[9 * ls] = uint8_t((v(5) + v(7)) >> 1);
      o[10 * ls] = uint8_t((N0[x] + 2 * v(6)) / 3);
      o[11 * ls] = uint8_t((5 * v(7) + N1[x]) / 6);
    }
    for (int plane = 0; plane < 2; ++plane) {
      const uint8_t* c = (plane ? chroma_r : chroma_b).data() + size_t(s) * kCW;
      uint8_t* o = (plane ? cr : cb) + intptr_t(6 * b) * cs;
      for (int x = 0; x < kCW; ++x) {
        auto C = [&](int k) { return int(c[size_t(k) * kCW + x]); };
        o[0 * cs + x] = uint8_t((5 * C(0) + C(2)) / 6);
        o[1 * cs + x] = uint8_t((2 * C(1) + C(3)) / 3);
        o[2 * cs + x] = uint8_t((C(2) + C(4)) >> 1);
        o[3 * cs + x] = uint8_t((C(3) + 2 * C(5)) / 3);
        o[4 * cs + x] = uint8_t((5 * C(6) + C(4)) / 6);
        o[5 * cs + x] = uint8_t(C(7));
      }
    }
  }
}

void cv_420_scaled(uint32_t mode, uint8_t* y, int ls, uint8_t* cb, uint8_t* cr, int cs, int W,
                   int H, const uint8_t* src, int pitch, int w, int h) {
  const Component whole[3] = {{y, ls, 0, 2}, {cb, cs, 1, 4}, {cr, cs, 3, 4}};
  if (mode & mve_cv_whole_frame) {
    resample_components(whole, W, W / 2, H, H / 2, src, pitch, w, h, h);
  } else if (mode & mve_cv_progressive) {  // from the top field alone
    resample_components(whole, W, W / 2, H, H / 2, src, 2 * pitch, w, h / 2, h / 2);
  } else if (w == 720 && h == 480 && W == 960 && H == 720) {
    cv_720x480_to_960x720(y, ls, cb, cr, cs, src, pitch);
  } else {
    for (int f = 0; f < 2; ++f) {
      const Component field[3] = {
          {y + f * ls, 2 * ls, 0, 2}, {cb + f * cs, 2 * cs, 1, 4}, {cr + f * cs, 2 * cs, 3, 4}};
      resample_components(field, W, W / 2, H / 2, H / 4, src + intptr_t(f) * pitch, 2 * pitch, w,
                          h / 2, h / 2);
    }
  }
}

void cv_422_scaled(uint32_t mode, uint8_t* y, int ls, uint8_t* cb, uint8_t* cr, int cs, int W,
                   int H, const uint8_t* src, int pitch, int w, int h) {
  const Component whole[3] = {{y, ls, 0, 2}, {cb, cs, 1, 4}, {cr, cs, 3, 4}};
  if ((mode & mve_cv_progressive) && (mode & mve_cv_whole_frame)) {
    resample_components(whole, W, W / 2, H, H, src, pitch, w, h, h);
  } else if (mode & mve_cv_progressive) {
    resample_components(whole, W, W / 2, H, H, src, 2 * pitch, w, h / 2, h / 2);
  } else {  // 4:2:2 always works field by field here
    for (int f = 0; f < 2; ++f) {
      const Component field[3] = {
          {y + f * ls, 2 * ls, 0, 2}, {cb + f * cs, 2 * cs, 1, 4}, {cr + f * cs, 2 * cs, 3, 4}};
      resample_components(field, W, W / 2, H / 2, H / 2, src + intptr_t(f) * pitch, 2 * pitch, w,
                          h / 2, h / 2);
    }
  }
}

const mve_cv_routines& slots() {
  static const mve_cv_routines t = [] {
    mve_cv_routines r;
    mve_select_convert_routines(plat::cpuLevel(), &r);
    return r;
  }();
  return t;
}

// Chosen at library load, with the other routine tables.
const engine_load_hook load_slots([](cpu_level) { (void)slots(); });

}  // namespace

void mve_select_convert_routines(plat::CpuLevel level, mve_cv_routines* t) {
  t->cv_420_average = level >= plat::CpuLevel::SSE2 ? cv_420_average_sse2 : cv_420_c<true>;
  t->cv_420_point = cv_420_c<false>;
  t->cv_420_scaled = cv_420_scaled;
  t->cv_422 = cv_422_c;
  t->cv_422_point = cv_422_c;
  t->cv_422_scaled = cv_422_scaled;
}

void mve_convert(mve_instance* inst, mve_planes* planes, uint32_t mode, const uint8_t* source,
                 int32_t pitch, int32_t w, int32_t h, uint32_t) {
  if (!inst || !planes || !planes->y || !planes->cb || !planes->cr || !source) return;
  const int group = inst->chroma_format + int(mode & 0x3F);
  if (group != 1 && group != 2) return;  // no routines for other formats
  if (inst->progressive_frame_in) mode |= mve_cv_progressive;
  const int W = inst->coded_width, H = inst->coded_height;
  const int ls = inst->luma_stride, cs = inst->chroma_stride;
  // Refuse what would write past the planes or read past the source: the
  // geometry must be consistent, and the chroma line grouping needs whole
  // groups of lines (pairs for progressive 4:2:0, four lines interlaced).
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0 || ls < W || cs < W / 2 || std::abs(pitch) < 2 * w)
    return;
  if (inst->luma_rows > 0 && inst->luma_rows < H) return;
  const bool progressive = mode & mve_cv_progressive;
  const int chroma_lines = group == 1 ? H / 2 : H;
  if (inst->chroma_rows > 0 && inst->chroma_rows < chroma_lines) return;
  if (group == 1 && H % (progressive ? 2 : 4) != 0) return;
  const bool same_size = h == H && w == W;
  // Field by field, both fields need whole lines.
  if (!same_size && !progressive && (H % 2 != 0 || h % 2 != 0)) return;
  const uint32_t sampling = (mode >> 8) & 0xFF;
  const mve_cv_routines& t = slots();
  mve_cv_fn fn;
  if (same_size) {
    if (sampling > 1) return;
    fn = group == 1 ? (sampling ? t.cv_420_point : t.cv_420_average)
                    : (sampling ? t.cv_422_point : t.cv_422);
  } else {
    if (h == H && w == 2 * W && sampling > 1) return;
    fn = group == 1 ? t.cv_420_scaled : t.cv_422_scaled;
  }
  fn(mode, planes->y, ls, planes->cb, planes->cr, cs, W, H, source, pitch, w, h);
}
