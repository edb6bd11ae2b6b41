#include "polygon/poly_writers.h"

#include <algorithm>
#include <array>
#include <utility>

#include "map_image.h"

namespace warp {

namespace {

// One pixel's inputs: texel sample S, destination sample D, coverage c,
// source alpha αs (4096 where the source has none), destination alpha a.
struct pixel_in {
  int32_t c;
  int32_t k;  // effective source alpha
  int32_t a;
};

int32_t clamp_to(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }
uint16_t alpha_store(int32_t a) { return static_cast<uint16_t>(clamp_to(a, 0, 65535)); }

// A division whose divisor is not positive leaves the sample as it was.
int32_t divide_or(int32_t num, int32_t den, int32_t keep) { return den > 0 ? num / den : keep; }

// The single-sample rule of each case, with black level b; returns the
// new sample. The new alpha comes from new_alpha().
int32_t sample_rule(int32_t which, int32_t s, int32_t d, const pixel_in& p, int32_t b) {
  const int32_t c = p.c, k = p.k, a = p.a;
  switch (which) {
    case 1:
    case 3:
      return ((4096 - c) * d + s * c) >> 12;
    case 2: {
      if (a <= 0) return s;
      const int32_t t = ((4096 - c) * a) >> 12;
      return divide_or(d * t + s * c, t + c, d);
    }
    case 4:
      return a > 0 ? divide_or(s * c + d * a, a + c, d) : s;
    case 5:
    case 11:
      return d + (((s - b) * c) >> 12);
    case 6:
      return ((4096 - k) * d + s * k) >> 12;
    case 7:
    case 9:
      return ((((d - b) * (4096 - k)) + (s - b) * c) >> 12) + b;
    case 8: {
      if (a <= 0) return s;
      const int32_t t = ((4096 - k) * a) >> 12;
      return divide_or(s * k + d * t, k + t, d);
    }
    case 10:
      return a > 0 ? divide_or(d * a + s * k, a + k, d) : s;
    default:
      return d;
  }
}

int32_t new_alpha(int32_t which, const pixel_in& p) {
  const int32_t c = p.c, k = p.k, a = p.a;
  switch (which) {
    case 2:
      return a > 0 ? (((4096 - c) * a) >> 12) + c : c;
    case 3:
      return ((a * (4096 - c)) >> 12) + c;
    case 4:
    case 5:
      return a + c;
    case 8:
      return a > 0 ? (((4096 - k) * a) >> 12) + k : k;
    case 9:
      return ((a * (4096 - k)) >> 12) + k;
    case 10:
    case 11:
      return a + k;
    default:
      return a;
  }
}

bool writes_alpha(int32_t which) { return which != 1 && which != 6 && which != 7; }

// The weight the destination keeps in a straight-alpha blend (cases 2, 8).
int32_t kept_weight(int32_t which, const pixel_in& p) {
  if (p.a <= 0) return 0;
  const int32_t w = which == 2 ? p.c : p.k;
  return ((4096 - w) * p.a) >> 12;
}

// The chroma rule of a 4:2:2 pair: the two pixels' weights over 8192.
int32_t chroma_rule(int32_t which, int32_t s, int32_t d, const pixel_in& p0, const pixel_in& p1,
                    int32_t n) {
  const int32_t cc = p0.c + p1.c, kk = p0.k + p1.k;
  switch (which) {
    case 1:
    case 3:
      return (s * cc + d * (8192 - cc)) >> 13;
    case 2: {
      const int32_t t = kept_weight(2, p0) + kept_weight(2, p1);
      return t > 0 ? divide_or(s * cc + d * t, cc + t, d) : s;
    }
    case 4: {
      const int32_t a = p0.a + p1.a;
      return a > 0 ? divide_or(s * cc + d * a, a + cc, d) : s;
    }
    case 5:
    case 11:
      return d + (((s - n) * cc) >> 13);
    case 6:
      return (s * kk + d * (8192 - kk)) >> 13;
    case 7:
    case 9:
      return ((((s - n) * cc) + (d - n) * (8192 - kk)) >> 13) + n;
    case 8: {
      const int32_t t = kept_weight(8, p0) + kept_weight(8, p1);
      return t > 0 ? divide_or(s * kk + d * t, kk + t, d) : s;
    }
    case 10: {
      const int32_t a = p0.a + p1.a;
      return a > 0 ? divide_or(d * a + s * kk, kk + a, d) : s;
    }
    default:
      return d;
  }
}

bool uses_source_alpha(int32_t which) { return which >= 6; }

pixel_in pixel_of(int32_t which, const map_line_pair* dst, const map_line_pair* work,
                  const uint16_t* cover, int32_t x) {
  pixel_in p;
  p.c = cover ? cover[x] : 4096;
  const int32_t as = uses_source_alpha(which) ? work->alpha[x] : 4096;
  p.k = (as * p.c) >> 12;
  p.a = writes_alpha(which) ? dst->alpha[x] : 0;
  return p;
}

// 4:2:2 pairs of samples of type T (Y0, first chroma, Y1, second chroma).
// A pair cut by the span's ends takes only what the texel kernel wrote: an
// odd first pixel brings its luma alone, an even last pixel its luma and
// the pair's chroma; the pixel outside counts as uncovered.
template <typename T, int32_t B, int32_t N, int32_t Max>
void compose_422(int32_t which, const map_line_pair* dst, const map_line_pair* work,
                 const uint16_t* cover, int32_t x0, int32_t x1) {
  T* d = reinterpret_cast<T*>(dst->pixels);
  const T* s = reinterpret_cast<const T*>(work->pixels);
  for (int32_t e = x0 & ~1; e < x1; e += 2) {
    const bool in0 = e >= x0, in1 = e + 1 < x1;
    pixel_in p[2];
    for (int32_t i = 0; i < 2; ++i) {
      if (i == 0 ? in0 : in1)
        p[i] = pixel_of(which, dst, work, cover, e + i);
      else
        p[i] = {0, 0, writes_alpha(which) ? dst->alpha[e + i] : 0};
    }
    T* q = d + 2 * e;
    const T* t = s + 2 * e;
    if (in0) {
      const int32_t c0 = chroma_rule(which, t[1], q[1], p[0], p[1], N);
      const int32_t c1 = chroma_rule(which, t[3], q[3], p[0], p[1], N);
      q[1] = static_cast<T>(clamp_to(c0, 0, Max));
      q[3] = static_cast<T>(clamp_to(c1, 0, Max));
    }
    for (int32_t i = 0; i < 2; ++i) {
      if (!(i == 0 ? in0 : in1)) continue;
      q[2 * i] = static_cast<T>(clamp_to(sample_rule(which, t[2 * i], q[2 * i], p[i], B), 0, Max));
      if (writes_alpha(which)) dst->alpha[e + i] = alpha_store(new_alpha(which, p[i]));
    }
  }
}

// RGBQ: four 8-bit channels combined alike, black 0. The source-alpha
// cases leave a pixel the source does not reach as it is.
void compose_rgbq(int32_t which, const map_line_pair* dst, const map_line_pair* work,
                  const uint16_t* cover, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) {
    const pixel_in p = pixel_of(which, dst, work, cover, x);
    if (which == 6 || which == 8) {
      if (p.k <= 0) continue;
    } else if (which == 7 || which == 9) {
      if (cover ? p.c <= 0 : work->alpha[x] <= 0) continue;
    }
    uint8_t* q = dst->pixels + 4 * x;
    const uint8_t* t = work->pixels + 4 * x;
    // A premultiplied pixel of alpha 0 holds no colour, whatever its bytes
    // say: the texel's share alone.
    const bool empty_premultiplied = which == 3 && p.a <= 0;
    for (int32_t ch = 0; ch < 4; ++ch) {
      const int32_t r =
          empty_premultiplied ? (t[ch] * p.c) >> 12 : sample_rule(which, t[ch], q[ch], p, 0);
      q[ch] = static_cast<uint8_t>(clamp_to(r, 0, 255));
    }
    if (writes_alpha(which)) dst->alpha[x] = alpha_store(new_alpha(which, p));
  }
}

// Word pictures: one unsigned 16-bit sample, cases 1 and 5.
void compose_word(int32_t which, const map_line_pair* dst, const map_line_pair* work,
                  const uint16_t* cover, int32_t x0, int32_t x1) {
  uint16_t* d = reinterpret_cast<uint16_t*>(dst->pixels);
  const uint16_t* s = reinterpret_cast<const uint16_t*>(work->pixels);
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t c = cover ? cover[x] : 4096;
    const int32_t sv = s[x], dv = d[x];
    int32_t r;
    if (which == 5) {
      r = dv + ((sv * c) >> 12);
      dst->alpha[x] = alpha_store(dst->alpha[x] + c);
    } else {
      r = static_cast<int32_t>(
          ((4096 - c) * static_cast<int64_t>(dv) + sv * static_cast<int64_t>(c)) >> 12);
    }
    d[x] = static_cast<uint16_t>(clamp_to(r, 0, 65535));
  }
}

// Formats 10 and 11: four signed 16-bit samples, the fourth alpha in 10.
void compose_quad(int32_t which, const map_line_pair* dst, const map_line_pair* work,
                  const uint16_t* cover, int32_t x0, int32_t x1) {
  int16_t* d = reinterpret_cast<int16_t*>(dst->pixels);
  const int16_t* s = reinterpret_cast<const int16_t*>(work->pixels);
  auto store = [](int32_t v) { return static_cast<int16_t>(clamp_to(v, -32768, 32767)); };
  for (int32_t x = x0; x < x1; ++x) {
    const int32_t c = cover ? cover[x] : 4096;
    int16_t* q = d + 4 * x;
    const int16_t* t = s + 4 * x;
    switch (which) {
      case MAP_POLY_QUAD_11_TO_11:
        for (int32_t i = 0; i < 3; ++i) q[i] = store((t[i] * c + q[i] * (4096 - c)) >> 12);
        break;
      case MAP_POLY_QUAD_11_TO_10_TILE:
        for (int32_t i = 0; i < 3; ++i) q[i] = store(q[i] + ((t[i] * c) >> 12));
        q[3] = store(q[3] + c);
        break;
      case MAP_POLY_QUAD_11_TO_10_OVER:
        for (int32_t i = 0; i < 3; ++i) q[i] = store((t[i] * c + q[i] * (4096 - c)) >> 12);
        q[3] = store((q[3] * (4096 - c) + 4096 * c) >> 12);
        break;
      case MAP_POLY_QUAD_10_TO_10_TILE:
        for (int32_t i = 0; i < 4; ++i) q[i] = store(q[i] + ((t[i] * c) >> 12));
        break;
      case MAP_POLY_QUAD_10_OVER: {
        const int32_t k = (t[3] * c) >> 12;
        for (int32_t i = 0; i < 4; ++i) q[i] = store((t[i] * c + q[i] * (4096 - k)) >> 12);
        break;
      }
      default:
        break;
    }
  }
}

template <uint8_t Format, int32_t Which>
void cover_writer(const map_line_pair* dst, const map_line_pair* work, const uint16_t* cover,
                  int32_t x0, int32_t x1) {
  if constexpr (Format == MAP_FORMAT_YUY2)
    compose_422<uint8_t, 16, 128, 255>(Which, dst, work, cover, x0, x1);
  else if constexpr (Format == MAP_FORMAT_W210)
    compose_422<uint16_t, 64, 512, 1023>(Which, dst, work, cover, x0, x1);
  else if constexpr (Format == MAP_FORMAT_RGBQ)
    compose_rgbq(Which, dst, work, cover, x0, x1);
  else if constexpr (Format == MAP_FORMAT_WORD)
    compose_word(Which, dst, work, cover, x0, x1);
  else
    compose_quad(Which, dst, work, cover, x0, x1);
}

template <uint8_t Format, int32_t Which>
void line_writer(const map_line_pair* dst, const map_line_pair* work, int32_t x0, int32_t x1) {
  cover_writer<Format, Which>(dst, work, nullptr, x0, x1);
}

template <uint8_t Format, int32_t... W>
constexpr auto cover_table(std::integer_sequence<int32_t, W...>) {
  return std::array<map_coverage_writer*, sizeof...(W)>{cover_writer<Format, W + 1>...};
}

}  // namespace

void map_poly_alpha_fill(const map_line_pair* dst, const map_line_pair*, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) dst->alpha[x] = 4096;
}

void map_poly_fourth_fill(const map_line_pair* dst, const map_line_pair*, int32_t x0, int32_t x1) {
  int16_t* p = reinterpret_cast<int16_t*>(dst->pixels);
  for (int32_t x = x0; x < x1; ++x) p[4 * x + 3] = 4096;
}

map_coverage_writer* map_poly_cover_writer(uint8_t format, int32_t which) {
  static constexpr auto yuy2 =
      cover_table<MAP_FORMAT_YUY2>(std::make_integer_sequence<int32_t, 11>{});
  static constexpr auto w210 =
      cover_table<MAP_FORMAT_W210>(std::make_integer_sequence<int32_t, 11>{});
  static constexpr auto rgbq =
      cover_table<MAP_FORMAT_RGBQ>(std::make_integer_sequence<int32_t, 11>{});
  switch (format) {
    case MAP_FORMAT_YUY2:
      return which >= 1 && which <= 11 ? yuy2[which - 1] : nullptr;
    case MAP_FORMAT_W210:
      return which >= 1 && which <= 11 ? w210[which - 1] : nullptr;
    case MAP_FORMAT_RGBQ:
      return which >= 1 && which <= 11 ? rgbq[which - 1] : nullptr;
    case MAP_FORMAT_WORD:
      if (which == 1) return cover_writer<MAP_FORMAT_WORD, 1>;
      if (which == 5) return cover_writer<MAP_FORMAT_WORD, 5>;
      return nullptr;
    case MAP_FORMAT_POLY10:
    case MAP_FORMAT_POLY11:
      switch (which) {
        case MAP_POLY_QUAD_11_TO_11:
          return cover_writer<MAP_FORMAT_POLY10, MAP_POLY_QUAD_11_TO_11>;
        case MAP_POLY_QUAD_11_TO_10_TILE:
          return cover_writer<MAP_FORMAT_POLY10, MAP_POLY_QUAD_11_TO_10_TILE>;
        case MAP_POLY_QUAD_11_TO_10_OVER:
          return cover_writer<MAP_FORMAT_POLY10, MAP_POLY_QUAD_11_TO_10_OVER>;
        case MAP_POLY_QUAD_10_TO_10_TILE:
          return cover_writer<MAP_FORMAT_POLY10, MAP_POLY_QUAD_10_TO_10_TILE>;
        case MAP_POLY_QUAD_10_OVER:
          return cover_writer<MAP_FORMAT_POLY10, MAP_POLY_QUAD_10_OVER>;
        default:
          return nullptr;
      }
    default:
      return nullptr;
  }
}

map_line_writer* map_poly_line_writer(uint8_t format, int32_t which) {
  // Only the source-alpha overlay cases composite a whole span.
  if (which < 6 || which > 9) return nullptr;
#define HDTK_POLY_LINE(F)       \
  switch (which) {              \
    case 6:                     \
      return line_writer<F, 6>; \
    case 7:                     \
      return line_writer<F, 7>; \
    case 8:                     \
      return line_writer<F, 8>; \
    default:                    \
      return line_writer<F, 9>; \
  }
  switch (format) {
    case MAP_FORMAT_YUY2:
      HDTK_POLY_LINE(MAP_FORMAT_YUY2)
    case MAP_FORMAT_W210:
      HDTK_POLY_LINE(MAP_FORMAT_W210)
    case MAP_FORMAT_RGBQ:
      HDTK_POLY_LINE(MAP_FORMAT_RGBQ)
    default:
      return nullptr;
  }
#undef HDTK_POLY_LINE
}

}  // namespace warp
