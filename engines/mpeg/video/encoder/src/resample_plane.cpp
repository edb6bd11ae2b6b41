// Area-weighted resampler. A source sample spans ceil(dst * 4096 / src)
// units, a destination sample 4096; weights are the overlaps, which sum to
// 4096 per destination sample in each direction. Rounding the spans up
// means the last source sample may weigh a little less, and nothing past
// the source is ever read.
#include "mpv_resample.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct Tap {
  int first;               // first source sample
  std::vector<int> weight;  // overlap of each source sample from `first` on
};

std::vector<Tap> taps(int dst, int src) {
  const int64_t o = std::max<int64_t>(1, (int64_t(dst) * 4096 + src - 1) / src);
  std::vector<Tap> out(size_t(std::max(dst, 0)));
  for (int i = 0; i < dst; ++i) {
    const int64_t lo = int64_t(i) * 4096, hi = lo + 4096;
    int j = int(lo / o);
    out[i].first = j;
    for (; j < src && o * j < hi; ++j) {
      int64_t a = std::max(lo, o * j), b = std::min(hi, o * (j + 1));
      out[i].weight.push_back(int(b - a));
    }
  }
  return out;
}

struct Line {
  const uint8_t* p;
  int step;
  int operator[](int i) const { return p[i * step]; }
};
struct Out {
  uint8_t* p;
  int step;
  uint8_t& operator[](int i) const { return p[i * step]; }
};

// One destination line from one source line, or from the sum of two (Two).
// Doubled lines take only the 1.5x shortcut (OnlyWiden).
template <bool Two, bool OnlyWiden = false>
void horizontal(Out d, int dw, Line s, Line s2, int sw, const std::vector<Tap>& h) {
  auto at = [&](int i) { return Two ? s[i] + s2[i] : s[i]; };
  if (!OnlyWiden && sw == 2 * dw) {
    for (int i = 0; i < dw; ++i)
      d[i] = uint8_t(Two ? (at(2 * i) + at(2 * i + 1) + 2) >> 2 : (at(2 * i) + at(2 * i + 1) + 1) >> 1);
  } else if (!OnlyWiden && 3 * dw == 2 * sw) {
    for (int g = 0; 3 * g + 2 < sw; ++g) {
      int a = at(3 * g), b = at(3 * g + 1), c = at(3 * g + 2);
      if (Two) {
        d[2 * g] = uint8_t((21845 * (2 * a + b) + 65536) >> 17);
        d[2 * g + 1] = uint8_t((21845 * (b + 2 * c) + 65536) >> 17);
      } else {
        d[2 * g] = uint8_t((43690 * a + 21845 * b + 32768) >> 16);
        d[2 * g + 1] = uint8_t((21845 * (b + 2 * c) + 32768) >> 16);
      }
    }
  } else if (!Two && 2 * dw == 3 * sw) {
    for (int g = 0; 2 * g + 1 < sw; ++g) {
      int a = at(2 * g), b = at(2 * g + 1);
      d[3 * g] = uint8_t(a);
      d[3 * g + 1] = uint8_t((a + b + 1) >> 1);
      d[3 * g + 2] = uint8_t(b);
    }
  } else {
    for (int i = 0; i < dw; ++i) {
      int64_t sum = 0;
      const Tap& t = h[i];
      for (size_t k = 0; k < t.weight.size(); ++k) sum += int64_t(t.weight[k]) * at(t.first + int(k));
      d[i] = uint8_t(Two ? (sum + 4096) >> 13 : (sum + 2048) >> 12);
    }
  }
}

}  // namespace

void mpv_resample_plane(uint8_t* dst, int dst_pitch, int dw, int dh, int dst_step,
                        const uint8_t* src, int src_pitch, int sw, int sh, int src_step) {
  if (!dst || !src || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const auto h = taps(dw, sw);
  auto dline = [&](int y) { return Out{dst + int64_t(y) * dst_pitch, dst_step}; };
  auto sline = [&](int y) { return Line{src + int64_t(y) * src_pitch, src_step}; };
  if (dh == sh) {
    for (int y = 0; y < dh; ++y) horizontal<false>(dline(y), dw, sline(y), sline(y), sw, h);
  } else if (sh == 2 * dh) {
    for (int y = 0; y < dh; ++y) horizontal<true>(dline(y), dw, sline(2 * y), sline(2 * y + 1), sw, h);
  } else if (dh == 2 * sh) {
    for (int y = 0; y < sh; ++y) {
      horizontal<false, true>(dline(2 * y), dw, sline(y), sline(y), sw, h);
      Out a = dline(2 * y), b = dline(2 * y + 1);
      for (int i = 0; i < dw; ++i) b[i] = a[i];
    }
  } else {
    const auto v = taps(dh, sh);
    std::vector<int64_t> acc(static_cast<size_t>(dw));
    for (int y = 0; y < dh; ++y) {
      std::fill(acc.begin(), acc.end(), 0);
      const Tap& tv = v[y];
      for (size_t r = 0; r < tv.weight.size(); ++r) {
        Line s = sline(tv.first + int(r));
        for (int i = 0; i < dw; ++i) {
          int64_t sum = 0;
          const Tap& t = h[i];
          for (size_t k = 0; k < t.weight.size(); ++k) sum += int64_t(t.weight[k]) * s[t.first + int(k)];
          acc[i] += sum * tv.weight[r];
        }
      }
      Out d = dline(y);
      for (int i = 0; i < dw; ++i) d[i] = uint8_t((acc[i] + (int64_t(1) << 23)) >> 24);
    }
  }
}
