// Crawl's line plan: which destination columns are edge fills, and which
// source pixels (with pads beyond the picture) the interior span needs.
#include <algorithm>

#include "quad/crawl.h"

namespace warp {
namespace {

// Works out, in 16.16 fixed point, how one destination line is split. Column k samples the source
// at position + k; columns too far off either end become solid fills, and those between form a
// span. If the whole line lies past one end, a wholeRow helper asks for just the edge pixels;
// otherwise span turns a wanted source range into real pixels plus pads. fillFields runs last,
// since it derives its values from the widths and columns set before it.
constexpr int64_t kOne = 65536;
constexpr int64_t kMargin = 4;  // source pixels either side of a filtered span

int64_t ceilDiv(int64_t a) { return (a + kOne - 1) / kOne; }  // a > 0
// Rounds down for negative values too: -3 becomes -4.
int64_t floorEven(int64_t v) { return v & ~int64_t{1}; }

// Left fill reads entry pad_left, here 0, so the first source pixel colours the row. The span
// width stays 0.
void wholeRowLeft(map_segment* s, int32_t width, int64_t total) {
  s->src_first = 0;
  s->src_end = static_cast<int32_t>(std::min<int64_t>(2, total));
  s->last_index = s->src_end - 1;
  s->left_width = width << 16;
}

void wholeRowRight(map_segment* s, int32_t width, int64_t total) {
  // A total of 8 fetches columns 6 and 7 with last_index 1; a total of 7 fetches column 6 alone
  // with last_index 0.
  s->src_first = static_cast<int32_t>(floorEven(total - 1));
  s->src_end = static_cast<int32_t>(total);
  s->last_index = s->src_end - s->src_first - 1;
  s->right_col = 0;
  s->right_width = width << 16;
}

void span(map_segment* s, int64_t start, int64_t end, int64_t pos, int64_t total, int64_t n,
          int64_t c) {
  // The range may run past the picture: -8 to 12 over a total of 10 gives pixels 0 to 10, pads of
  // 8 and 2, and last_index 17.
  s->src_first = static_cast<int32_t>(std::max<int64_t>(start, 0));
  s->pad_left = static_cast<int32_t>(std::max<int64_t>(-start, 0));
  s->src_end = static_cast<int32_t>(std::min(end, total));
  s->pad_right = static_cast<int32_t>(std::max<int64_t>(end - total, 0));
  s->last_index = s->src_end - s->src_first + s->pad_left - 1;
  // Rebased so that entry 0 of the quad line, pads included, is position 0.
  s->src_pos = static_cast<int32_t>(pos - start * kOne);
  s->span_col = static_cast<int32_t>(n);
  s->span_x = static_cast<int32_t>(n << 16);
  s->span_first = 65536;
  s->span_width = c > 0 ? static_cast<int32_t>(c << 16) : 0;
}

void fillFields(map_segment* s) {
  s->left_x = 0;
  s->left_col = 0;
  s->left_first = std::min(65536, s->left_width);
  s->right_x = s->right_col << 16;
  s->right_first = std::min(65536, s->right_width);
}

}  // namespace

map_segment crawl_plan_line(double position, int32_t width, int64_t total, bool filtered) {
  map_segment s{};
  const int64_t d = width;
  const int64_t w = total;
  if (filtered) {
    // Adds half of a sixteenth, so that the kernel's truncation to 16 phases rounds to nearest.
    int64_t t = static_cast<int64_t>(position * 65536.0) + 2048;
    if (t + (d - 1) * kOne < -kMargin * kOne) {
      wholeRowLeft(&s, width, total);
    } else if (t >= (w + kMargin + 1) * kOne) {
      wholeRowRight(&s, width, total);
    } else {
      const int64_t t_last = t + (d - 1) * kOne;
      int64_t n = 0, r = 0;
      if (t < -kMargin * kOne) {
        // From -6.5 this takes ceil(2.5) = 3 columns, and the span starts at -3.5 with its
        // fraction unchanged.
        n = ceilDiv(-kMargin * kOne - t);
        t += n * kOne;
      }
      if (t_last > (w + kMargin + 1) * kOne) r = ceilDiv(t_last - (w + kMargin + 1) * kOne);
      r = std::min(r, d - n);  // the fills never overlap
      const int64_t c = d - n - r;
      const int64_t whole = t >> 16;
      span(&s, floorEven(whole - kMargin), floorEven(whole + c + kMargin + 3), t, w, n, c);
      s.left_width = static_cast<int32_t>(n << 16);
      s.right_col = static_cast<int32_t>(d - r);
      s.right_width = static_cast<int32_t>(r << 16);
    }
  } else {
    const int64_t p0 = static_cast<int64_t>(position * 65536.0);
    if (p0 + d * kOne <= kOne) {
      wholeRowLeft(&s, width, total);
    } else if (p0 >= (w - 1) * kOne) {
      wholeRowRight(&s, width, total);
    } else {
      int64_t p = p0, n = 0, r = 0;
      if (p <= 0) {
        // Columns at or before source pixel 0 are filled: -2.5 gives n = 3 and a start of 0.5,
        // while exactly 0 gives n = 1 and a start of 1.
        n = (kOne - p) / kOne;
        p += n * kOne;
      }
      // Columns at or past the last source pixel are filled. With w = 10, d = 12 and p0 = 0.5,
      // beyond is 3.5 and r is 3: the columns at 9.5, 10.5 and 11.5.
      const int64_t beyond = p0 + d * kOne - (w - 1) * kOne;
      if (beyond >= kOne) r = beyond / kOne;
      r = std::min(r, d - n);
      const int64_t c = d - n - r;
      // Chroma is also sampled half a pixel early, so the range starts from p - 0.5. It reaches up
      // to two entries past the last column's own, which the + 3 covers even after rounding down
      // to even.
      span(&s, floorEven((p - 32768) >> 16), floorEven((p >> 16) + c + 3), p, w, n, c);
      s.left_width = static_cast<int32_t>(n << 16);
      s.right_col = static_cast<int32_t>(d - r);
      s.right_width = static_cast<int32_t>(r << 16);
    }
  }
  fillFields(&s);
  return s;
}

}  // namespace warp
