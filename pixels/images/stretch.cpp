// IMG_StretchARGB: alpha-weighted area averaging where a side shrinks and
// alpha-weighted linear interpolation where it grows. Positions are in
// 1/256 pixel; sums are 64-bit so that large shrink factors cannot wrap.
#include <algorithm>
#include <cstdint>

#include "image_limits.h"
#include "imagefiles.h"

namespace {

// Alpha-weighted sums over a span: colours add coverage * A * C / 256 (a
// whole pixel adds C * A exactly), the weight adds coverage * A.
struct Sums {
  int64_t b = 0, g = 0, r = 0, weight = 0;
};

struct Picture {
  const uint8_t* pixels;
  int64_t width, height;
  const uint8_t* at(int64_t x, int64_t y) const { return pixels + (y * width + x) * 4; }
};

// Covered span [begin, end) in 1/256 pixel of destination index i out of
// `to` over `from` source pixels. The end is exclusive so that the spans of
// neighbouring destination pixels meet and every span's coverages add up to
// its length.
struct Span {
  int64_t begin, end;
};
Span spanOf(int64_t i, int64_t from, int64_t to) {
  return Span{i * 256 * from / to, (i + 1) * 256 * from / to};
}

// Sums along one line of the source (a row when step walks columns, a column
// when it walks rows) over the span.
Sums sumSpan(const Picture& pic, int64_t fixedX, int64_t fixedY, bool alongRow, Span span) {
  Sums s;
  const int64_t first = span.begin >> 8, last = (span.end - 1) >> 8;
  for (int64_t c = first; c <= last; ++c) {
    const int64_t coverage = std::min(span.end, (c + 1) * 256) - std::max(span.begin, c * 256);
    const uint8_t* p = alongRow ? pic.at(c, fixedY) : pic.at(fixedX, c);
    const int64_t w = coverage * p[3];
    s.b += w * p[0] / 256;
    s.g += w * p[1] / 256;
    s.r += w * p[2] / 256;
    s.weight += w;
  }
  return s;
}

inline uint8_t saturate(int64_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Source position in 1/256 pixel of destination index i for interpolation;
// a single destination pixel takes the first source one.
int64_t interpolatedPosition(int64_t i, int64_t from, int64_t to) {
  return to > 1 ? (from - 1) * i * 256 / (to - 1) : 0;
}

// Both sides shrink.
void shrinkBoth(const Picture& src, uint8_t* out, int64_t wd, int64_t hd) {
  for (int64_t y = 0; y < hd; ++y) {
    const Span rows = spanOf(y, src.height, hd);
    for (int64_t x = 0; x < wd; ++x, out += 4) {
      const Span cols = spanOf(x, src.width, wd);
      Sums total;
      for (int64_t r = rows.begin >> 8; r <= (rows.end - 1) >> 8; ++r) {
        const int64_t rowWeight = std::min(rows.end, (r + 1) * 256) - std::max(rows.begin, r * 256);
        const Sums s = sumSpan(src, 0, r, true, cols);
        total.b += s.b * rowWeight / 256;
        total.g += s.g * rowWeight / 256;
        total.r += s.r * rowWeight / 256;
        total.weight += s.weight * rowWeight;
      }
      const int64_t weight = total.weight / 256;
      const int64_t divisor = weight / 256;
      out[0] = weight >= 256 ? saturate(total.b / divisor) : 0;
      out[1] = weight >= 256 ? saturate(total.g / divisor) : 0;
      out[2] = weight >= 256 ? saturate(total.r / divisor) : 0;
      // The mean alpha over the area, from the untruncated weight so that an
      // opaque area stays 255.
      out[3] = saturate(total.weight / ((rows.end - rows.begin) * (cols.end - cols.begin)));
    }
  }
}

// One side shrinks, the other grows: area sums along the shrinking side,
// blended between the two nearest lines of the growing side.
void shrinkOneSide(const Picture& src, uint8_t* out, int64_t wd, int64_t hd, bool shrinkWidth) {
  for (int64_t y = 0; y < hd; ++y) {
    for (int64_t x = 0; x < wd; ++x, out += 4) {
      const Span span = shrinkWidth ? spanOf(x, src.width, wd) : spanOf(y, src.height, hd);
      const int64_t pos = shrinkWidth ? interpolatedPosition(y, src.height, hd)
                                      : interpolatedPosition(x, src.width, wd);
      const int64_t lineCount = shrinkWidth ? src.height : src.width;
      const int64_t line = pos >> 8, next = std::min(line + 1, lineCount - 1);
      const int64_t f = pos & 255;
      auto sums = [&](int64_t l) {
        Sums s = shrinkWidth ? sumSpan(src, 0, l, true, span) : sumSpan(src, l, 0, false, span);
        s.weight *= 256;
        return s;
      };
      Sums s = sums(line);
      if (f != 0) {
        const Sums t = sums(next);
        s.b += (t.b - s.b) * f >> 8;
        s.g += (t.g - s.g) * f >> 8;
        s.r += (t.r - s.r) * f >> 8;
        s.weight += (t.weight - s.weight) * f >> 8;
      }
      const int64_t divisor = s.weight / 65536;
      out[0] = divisor ? saturate(s.b / divisor) : 0;
      out[1] = divisor ? saturate(s.g / divisor) : 0;
      out[2] = divisor ? saturate(s.r / divisor) : 0;
      out[3] = saturate(s.weight / 256 / (span.end - span.begin));
    }
  }
}

// Both sides grow (or keep their size): bilinear on premultiplied colours.
void enlargeBoth(const Picture& src, uint8_t* out, int64_t wd, int64_t hd) {
  for (int64_t y = 0; y < hd; ++y) {
    const int64_t sy = interpolatedPosition(y, src.height, hd);
    const int64_t fy = sy & 255, r0 = sy >> 8;
    const int64_t r1 = fy ? std::min(r0 + 1, src.height - 1) : r0;
    for (int64_t x = 0; x < wd; ++x, out += 4) {
      const int64_t sx = interpolatedPosition(x, src.width, wd);
      const int64_t fx = sx & 255, c0 = sx >> 8;
      const int64_t c1 = std::min(c0 + 1, src.width - 1);
      const uint8_t* p00 = src.at(c0, r0);
      const uint8_t* p01 = src.at(c1, r0);
      const uint8_t* p10 = src.at(c0, r1);
      const uint8_t* p11 = src.at(c1, r1);
      const int64_t aTop = p00[3] * 256 + (p01[3] - p00[3]) * fx;
      const int64_t aBottom = p10[3] * 256 + (p11[3] - p10[3]) * fx;
      const int64_t a = ((aBottom - aTop) * fy + aTop * 256) >> 16;
      out[3] = saturate(a);
      for (int i = 0; i < 3; ++i) {
        if (a == 0) {
          out[i] = 0;
          continue;
        }
        const int64_t c00 = p00[i] * p00[3], c01 = p01[i] * p01[3];
        const int64_t c10 = p10[i] * p10[3], c11 = p11[i] * p11[3];
        const int64_t top = (c00 * 256 + (c01 - c00) * fx) >> 4;
        const int64_t bottom = (c10 * 256 + (c11 - c10) * fx) >> 4;
        out[i] = saturate((((bottom - top) * fy + top * 256) >> 12) / a);
      }
    }
  }
}

}  // namespace

int32_t IMG_StretchARGB(IMG_Image* dst, const IMG_Image* src) {
  if (!img::hasPicture(dst) || !img::hasPicture(src)) return 0;
  const Picture pic{src->pixels, src->width, src->height};
  const int64_t wd = dst->width, hd = dst->height;
  const bool narrower = wd < pic.width, lower = hd < pic.height;
  if (narrower && lower)
    shrinkBoth(pic, dst->pixels, wd, hd);
  else if (narrower)
    shrinkOneSide(pic, dst->pixels, wd, hd, true);
  else if (lower)
    shrinkOneSide(pic, dst->pixels, wd, hd, false);
  else
    enlargeBoth(pic, dst->pixels, wd, hd);
  return 1;
}
