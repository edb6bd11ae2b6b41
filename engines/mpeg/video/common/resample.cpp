/*
 * Scales one 8-bit component by averaging the source area under each destination sample. The plane
 * function picks a path by the vertical ratio: equal and doubled heights go line by line through
 * the horizontal scaler, halved heights sum two source lines before rounding, and other ratios
 * weight both directions in one sum. Horizontal weights are built once per call and reused for
 * each line, while exact ratios bypass them with fixed formulas. Steps let source and destination
 * skip over interleaved components.
 */
#include "video/common/resample.h"

#include <vector>

namespace {

// Overlap weights of source samples for each destination sample, in units
// of 1/4096 of a destination sample; the weights of one sample sum to 4096.
struct weights {
  std::vector<int> first;   // first source index per destination sample
  std::vector<int> count;   // how many source samples
  std::vector<int> weight;  // flattened, 'count' entries per sample
  std::vector<int> offset;  // start of each sample's entries
};

weights make_weights(int dst, int src) {
  weights w;
  // o is the width of one source sample, rounded up so that the source samples together cover the
  // whole destination. For dst 2 and src 3 it is 2731: sample 0 gets weights 2731 and 1365, sample
  // 1 gets 1366 and 2730, each pair summing to 4096.
  long long o = (static_cast<long long>(dst) * 4096 + src - 1) / src;
  if (o < 1) o = 1;
  w.first.resize(dst);
  w.count.resize(dst);
  w.offset.resize(dst);
  for (int i = 0; i < dst; ++i) {
    long long lo = 4096LL * i, hi = lo + 4096;
    int j = static_cast<int>(lo / o);
    w.first[i] = j;
    w.offset[i] = static_cast<int>(w.weight.size());
    int n = 0;
    // The bound on j is needed because the rounded-up widths can run past the last destination
    // edge.
    for (; j < src && o * j < hi; ++j, ++n) {
      long long a = o * j, b = a + o;
      long long ov = (b < hi ? b : hi) - (a > lo ? a : lo);
      w.weight.push_back(static_cast<int>(ov));
    }
    w.count[i] = n;
  }
  return w;
}

inline uint8_t at(const uint8_t* line, int i, int step) { return line[i * step]; }

// One destination line from one source line (shortcuts or the horizontal rule).
void line_1(uint8_t* d, int dw, int ds, const uint8_t* s, int sw, int ss, const weights& hw) {
  // The ratios are tested by multiplication, so a shortcut runs only when it is exact. 3 * dw == 2
  // * sw forces sw to be a multiple of 3, which leaves no samples over after the groups.
  if (sw == 2 * dw) {
    for (int i = 0; i < dw; ++i)
      d[i * ds] = uint8_t((at(s, 2 * i, ss) + at(s, 2 * i + 1, ss) + 1) >> 1);
  } else if (3 * dw == 2 * sw) {
    for (int g = 0; g < sw / 3; ++g) {
      int a = at(s, 3 * g, ss), b = at(s, 3 * g + 1, ss), c = at(s, 3 * g + 2, ss);
      // The factors are 2/3 and 1/3 in 16-bit fixed point. They sum to 65535, but the rounding
      // term makes up for it: three samples of 255 still give 255.
      d[(2 * g) * ds] = uint8_t((43690 * a + 21845 * b + 32768) >> 16);
      d[(2 * g + 1) * ds] = uint8_t((21845 * (b + 2 * c) + 32768) >> 16);
    }
  } else if (2 * dw == 3 * sw) {
    for (int g = 0; g < sw / 2; ++g) {
      int a = at(s, 2 * g, ss), b = at(s, 2 * g + 1, ss);
      d[(3 * g) * ds] = uint8_t(a);
      d[(3 * g + 1) * ds] = uint8_t((a + b + 1) >> 1);
      d[(3 * g + 2) * ds] = uint8_t(b);
    }
  } else {
    for (int i = 0; i < dw; ++i) {
      int sum = 0;
      const int* wt = &hw.weight[hw.offset[i]];
      for (int k = 0; k < hw.count[i]; ++k) sum += wt[k] * at(s, hw.first[i] + k, ss);
      d[i * ds] = uint8_t((sum + 2048) >> 12);
    }
  }
}

}  // namespace

void mpv_resample_plane(uint8_t* dst, int dst_pitch, int dw, int dh, int ds, const uint8_t* src,
                        int src_pitch, int sw, int sh, int ss) {
  // Also protects make_weights, which divides by the source size.
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const weights hw = make_weights(dw, sw);
  if (dh == sh) {
    for (int y = 0; y < dh; ++y)
      line_1(dst + y * dst_pitch, dw, ds, src + y * src_pitch, sw, ss, hw);
    return;
  }
  if (sh == 2 * dh) {
    for (int y = 0; y < dh; ++y) {
      const uint8_t* s0 = src + 2 * y * src_pitch;
      const uint8_t* s1 = s0 + src_pitch;
      uint8_t* d = dst + y * dst_pitch;
      if (sw == 2 * dw) {
        for (int i = 0; i < dw; ++i)
          d[i * ds] = uint8_t((at(s0, 2 * i, ss) + at(s0, 2 * i + 1, ss) + at(s1, 2 * i, ss) +
                               at(s1, 2 * i + 1, ss) + 2) >>
                              2);
      } else if (3 * dw == 2 * sw) {
        for (int g = 0; g < sw / 3; ++g) {
          // Columns are summed over both lines first, so the result is rounded once; the shift is
          // 17 rather than 16 to halve the doubled sum.
          int A = at(s0, 3 * g, ss) + at(s1, 3 * g, ss);
          int B = at(s0, 3 * g + 1, ss) + at(s1, 3 * g + 1, ss);
          int C = at(s0, 3 * g + 2, ss) + at(s1, 3 * g + 2, ss);
          d[(2 * g) * ds] = uint8_t((21845 * (2 * A + B) + 65536) >> 17);
          d[(2 * g + 1) * ds] = uint8_t((21845 * (B + 2 * C) + 65536) >> 17);
        }
      } else {
        for (int i = 0; i < dw; ++i) {
          int sum = 0;
          const int* wt = &hw.weight[hw.offset[i]];
          for (int k = 0; k < hw.count[i]; ++k) {
            int j = hw.first[i] + k;
            sum += wt[k] * (at(s0, j, ss) + at(s1, j, ss));
          }
          d[i * ds] = uint8_t((sum + 4096) >> 13);
        }
      }
    }
    return;
  }
  if (dh == 2 * sh) {
    for (int y = 0; y < sh; ++y) {
      uint8_t* d0 = dst + 2 * y * dst_pitch;
      line_1(d0, dw, ds, src + y * src_pitch, sw, ss, hw);
      uint8_t* d1 = d0 + dst_pitch;
      // Copies only the positions of this component, so others interleaved in the same line are
      // not overwritten.
      for (int i = 0; i < dw; ++i) d1[i * ds] = d0[i * ds];
    }
    return;
  }
  const weights vw = make_weights(dh, sh);
  for (int y = 0; y < dh; ++y) {
    uint8_t* d = dst + y * dst_pitch;
    for (int i = 0; i < dw; ++i) {
      // The two weights multiply to a total of 2^24, and 255 times that exceeds a 32-bit int,
      // hence the wide sum. Adding 1 << 23 rounds the final shift.
      long long sum = 0;
      for (int kv = 0; kv < vw.count[y]; ++kv) {
        const uint8_t* s = src + (vw.first[y] + kv) * src_pitch;
        long long rowsum = 0;
        const int* wt = &hw.weight[hw.offset[i]];
        for (int k = 0; k < hw.count[i]; ++k) rowsum += wt[k] * at(s, hw.first[i] + k, ss);
        sum += rowsum * vw.weight[vw.offset[y] + kv];
      }
      d[i * ds] = uint8_t((sum + (1 << 23)) >> 24);
    }
  }
}
