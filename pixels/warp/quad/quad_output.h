#pragma once
// Turning premultiplied quad-line samples into a YUY2 or W210 destination
// pixel with its Q12 alpha: un-premultiply, scale by the blend level and
// write straight or premultiplied colour. Shared by the roll and crawl
// output kernels, which differ only in how they filter the samples.
#include <algorithm>
#include <cstdint>

namespace warp {

struct quad_yuy2 {
  using sample = uint8_t;
  static constexpr int32_t K = 16, N = 128, M = 255;
  static constexpr int kScaleShift = 5;  // line sample = value << 5
};
struct quad_w210 {
  using sample = uint16_t;
  static constexpr int32_t K = 64, N = 512, M = 1023;
  static constexpr int kScaleShift = 3;
};

// Rounded a right shift of a sum of weight-times-sample terms whose weights
// add up to 2^w: the value on the destination's scale.
template <class F>
constexpr int64_t quad_scaled(int64_t sum, int weight_shift) {
  const int s = weight_shift + F::kScaleShift;
  return (sum + (int64_t{1} << (s - 1))) >> s;
}

// What the colour of an alpha-zero pixel, after level scaling, does in a
// straight destination: roll leaves the pixel alone, crawl writes alpha 0.
enum class quad_zero_alpha : int8_t { keep, clear_alpha };

template <class F>
struct quad_writer {
  typename F::sample* row;  // at destination column 0
  uint16_t* arow;
  int32_t level;  // L, Q12
  bool premul;    // the destination receives premultiplied colour
  quad_zero_alpha zero_alpha;

  static int32_t clamp(int32_t v) { return std::clamp<int32_t>(v, 0, F::M); }

  // Luma and alpha of column x from alpha a (Q12) and premultiplied luma
  // yp; returns e, the level-scaled alpha the chroma of its pair needs
  // (meaningful only when a > 0).
  int32_t pixel(int32_t x, int32_t a, int32_t yp) const {
    typename F::sample& y = row[2 * x];
    uint16_t& alpha = arow[x];
    const int32_t L = level;
    if (a <= 0) {
      y = static_cast<typename F::sample>(F::K);
      alpha = 0;
      return 0;
    }
    if (a > 4096) {
      int32_t v = ((yp - F::K) * 4096) / a;
      if (premul) v = (v * L + 2048) >> 12;
      y = static_cast<typename F::sample>(clamp(v + F::K));
      alpha = static_cast<uint16_t>(L);
      return L;
    }
    const int32_t e = (a * L + 2048) >> 12;
    if (premul) {
      y = static_cast<typename F::sample>(clamp((((yp - F::K) * L + 2048) >> 12) + F::K));
      alpha = static_cast<uint16_t>(e);
    } else if (e > 0) {
      y = static_cast<typename F::sample>(clamp((yp - F::K) * L / e + F::K));
      alpha = static_cast<uint16_t>(e);
    } else if (zero_alpha == quad_zero_alpha::clear_alpha) {
      alpha = 0;
    }
    return e;
  }

  // Chroma of the pair at even column x, from that column's a and e.
  void chroma(int32_t x, int32_t a, int32_t e, int32_t up, int32_t vp) const {
    typename F::sample* p = row + 2 * x;
    if (a <= 0) {
      p[1] = p[3] = static_cast<typename F::sample>(F::N);
      return;
    }
    const int32_t L = level;
    if (premul) {
      p[1] = static_cast<typename F::sample>(clamp((((up - F::N) * L + 2048) >> 12) + F::N));
      p[3] = static_cast<typename F::sample>(clamp((((vp - F::N) * L + 2048) >> 12) + F::N));
    } else if (e > 0) {
      p[1] = static_cast<typename F::sample>(clamp((up - F::N) * L / e + F::N));
      p[3] = static_cast<typename F::sample>(clamp((vp - F::N) * L / e + F::N));
    }
    // e = 0 in a straight destination: the pair's chroma stays as it was.
  }
};

}  // namespace warp
