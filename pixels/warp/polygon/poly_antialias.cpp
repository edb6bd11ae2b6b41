#include "polygon/poly_antialias.h"

#include <algorithm>

namespace warp {

namespace {

// An edge position in 1/4096 pixel, held far outside any picture so that
// the extents and their differences stay in 32 bits.
int32_t fine_x(double x) {
  double t = x * 4096.0;
  if (!(t > -134217728.0)) t = -134217728.0;
  if (t > 134217728.0) t = 134217728.0;
  return static_cast<int32_t>(t);
}

struct extent {
  int32_t xmin, xmax;
  int32_t p0, p1;  // first pixel and end pixel, clipped to the picture
};

// The edge over one sub-line, or over the three of a line (`x` at the
// centre of the first).
extent extent_of(const map_polygon_edge* e, bool whole_line, int32_t width) {
  const int32_t a = fine_x(e->x - 0.5 * e->x_step);
  const int32_t b = fine_x(e->x + (whole_line ? 2.5 : 0.5) * e->x_step);
  extent r{std::min(a, b), std::max(a, b), 0, 0};
  r.p0 = std::clamp(r.xmin >> 12, 0, width);
  r.p1 = std::clamp((r.xmax + 4095) >> 12, 0, width);
  return r;
}

enum class store { write, add, subtract };

void put(uint16_t* cover, int32_t p, int32_t v, store mode) {
  if (mode == store::write) {
    cover[p] = static_cast<uint16_t>(std::clamp(v, 0, 65535));
  } else if (mode == store::add) {
    cover[p] = static_cast<uint16_t>(std::min(cover[p] + v, 65535));
  } else {
    // Crossing edges could take more than is there: held at 0 rather than
    // wrapping to a coverage far above a whole pixel.
    cover[p] = static_cast<uint16_t>(std::max(cover[p] - v, 0));
  }
}

// Share of pixel p on the right of the edge (inside for a left edge).
// Crossing edges ask for pixels past the edge's extent too: those lie
// wholly on one side (the closed forms would divide a vertical edge's zero
// width, or square a negative distance).
int32_t right_share(const extent& e, int32_t p) {
  const int64_t lo = 4096 * static_cast<int64_t>(p), hi = lo + 4096;
  const int64_t d = static_cast<int64_t>(e.xmax) - e.xmin;
  if (e.xmin >= lo && e.xmax <= hi) return static_cast<int32_t>((2 * hi - e.xmin - e.xmax) >> 1);
  if (hi <= e.xmin) return 0;
  if (lo >= e.xmax) return 4096;
  const double k = 4096.0 / static_cast<double>(d);
  if (e.xmin >= lo && e.xmin < hi) {
    const double a = static_cast<double>(hi - e.xmin);
    return static_cast<int32_t>(static_cast<int64_t>(a * a * k) >> 13);
  }
  if (e.xmax <= hi) {
    const double b = static_cast<double>(e.xmax - lo);
    return 4096 - static_cast<int32_t>(static_cast<int64_t>(b * b * k) >> 13);
  }
  return static_cast<int32_t>(static_cast<double>(lo + 2048 - e.xmin) * k);
}

// Share of pixel p on the left of the edge (inside for a right edge).
int32_t left_share(const extent& e, int32_t p) {
  const int64_t lo = 4096 * static_cast<int64_t>(p), hi = lo + 4096;
  const int64_t d = static_cast<int64_t>(e.xmax) - e.xmin;
  if (e.xmin >= lo && e.xmax <= hi) return static_cast<int32_t>((e.xmin + e.xmax - 2 * lo) >> 1);
  if (hi <= e.xmin) return 4096;
  if (lo >= e.xmax) return 0;
  const double k = 4096.0 / static_cast<double>(d);
  if (e.xmin >= lo && e.xmin < hi) {
    const double a = static_cast<double>(hi - e.xmin);
    return 4096 - static_cast<int32_t>(static_cast<int64_t>(a * a * k) >> 13);
  }
  if (e.xmax <= hi) {
    const double b = static_cast<double>(e.xmax - lo);
    return static_cast<int32_t>(static_cast<int64_t>(b * b * k) >> 13);
  }
  return static_cast<int32_t>(static_cast<double>(e.xmax - lo - 2048) * k);
}

void left_rule(uint16_t* cover, const extent& e, int32_t from, int32_t to, store mode) {
  for (int32_t p = from; p < to; ++p) put(cover, p, right_share(e, p), mode);
}
void right_rule(uint16_t* cover, const extent& e, int32_t from, int32_t to, store mode) {
  for (int32_t p = from; p < to; ++p) put(cover, p, left_share(e, p), mode);
}
// The right edge's outside share taken off what the left edge gave.
void right_subtract(uint16_t* cover, const extent& e, int32_t from, int32_t to) {
  for (int32_t p = from; p < to; ++p) put(cover, p, right_share(e, p), store::subtract);
}

int32_t down_even(int32_t x) { return x & ~1; }
int32_t up_even(int32_t x, int32_t width) { return std::min((x + 1) & ~1, width); }

void cover_range(map_polygon_context* ctx, const map_line_pair& dst, const uint16_t* cover,
                 double y, double lx, double rx, const map_polygon_edge* l,
                 const map_polygon_edge* r, int32_t x0, int32_t x1) {
  if (x0 >= x1) return;
  map_poly_texel_fill(ctx, y, lx, rx, l, r, x0, x1);
  ctx->cover_writer(&dst, &ctx->work, cover, x0, x1);
}

// A whole destination line for one pair of edges: coverage in closed form
// over the three sub-lines, the inside through the ordinary span set-up.
void group(map_polygon_context* ctx, int32_t y, const map_polygon_edge* l,
           const map_polygon_edge* r) {
  uint16_t cover[MAP_POLY_LINE_CAPACITY + 2];
  const int32_t w = ctx->dst_width;
  const int32_t yo = y / 3;
  const double lm = l->x + l->x_step, rm = r->x + r->x_step;
  const double yc = y + 1.5;
  const extent le = extent_of(l, true, w), re = extent_of(r, true, w);
  const int32_t l0 = le.p0, l1 = le.p1, r0 = re.p0, r1 = re.p1;
  const int32_t l0e = down_even(l0), l1e = up_even(l1, w), r0e = down_even(r0),
                r1e = up_even(r1, w);
  const map_line_pair dst = map_poly_dst_line(ctx, yo);
  if (l1e < r0e) {
    if (l0e < l1e) {
      if (l0e < l0) cover[l0e] = 0;
      left_rule(cover, le, l0, l1, store::write);
      if (l1e > l1) cover[l1] = 4096;
      cover_range(ctx, dst, cover, yc, lm, rm, l, r, l0e, l1e);
    }
    ctx->span_setup(ctx, &dst, l, r, yc, lm, rm, l1e, r0e);
    if (r0e < r1e) {
      if (r0e < r0) cover[r0e] = 4096;
      right_rule(cover, re, r0, r1, store::write);
      if (r1e > r1) cover[r1] = 0;
      cover_range(ctx, dst, cover, yc, lm, rm, l, r, r0e, r1e);
    }
  } else if (l0e < r1e) {
    if (l0e < l0) cover[l0e] = 0;
    if (l0 < l1) left_rule(cover, le, l0, l1, store::write);
    if (l1 > r0) {
      right_subtract(cover, re, r0, l1);
    } else {
      for (int32_t p = l1; p < r0; ++p) cover[p] = 4096;
    }
    if (std::max(l1, r0) < r1) right_rule(cover, re, std::max(l1, r0), r1, store::write);
    if (r1e > r1) cover[r1] = 0;
    cover_range(ctx, dst, cover, yc, lm, rm, l, r, l0e, r1e);
  }
}

void accumulate(map_polygon_context* ctx, int64_t countdown, const map_polygon_edge* l,
                const map_polygon_edge* r) {
  uint16_t* cover = ctx->cover.value;
  const int32_t w = ctx->dst_width;
  if (ctx->flushed) {
    std::fill(cover, cover + w, 0);
    ctx->flushed = 0;
    ctx->aa_left_x = 100000.0;
    ctx->aa_right_x = -100000.0;
    ctx->aa_x_min = 10000;
    ctx->aa_x_max = -10000;
  }
  // The texels of the line are taken on its middle sub-line.
  const double lm = l->x + static_cast<double>(countdown - 1) * l->x_step;
  if (lm < ctx->aa_left_x) {
    ctx->aa_left_x = lm;
    ctx->aa_left = l;
  }
  const double rm = r->x + static_cast<double>(countdown - 1) * r->x_step;
  if (rm > ctx->aa_right_x) {
    ctx->aa_right_x = rm;
    ctx->aa_right = r;
  }
  const extent le = extent_of(l, false, w), re = extent_of(r, false, w);
  ctx->aa_x_min = std::min(ctx->aa_x_min, le.p0);
  ctx->aa_x_max = std::max(ctx->aa_x_max, re.p1);
  if (le.p0 < le.p1) left_rule(cover, le, le.p0, le.p1, store::add);
  if (le.p1 > re.p0) {
    right_subtract(cover, re, re.p0, le.p1);
    if (le.p1 < re.p1) right_rule(cover, re, le.p1, re.p1, store::add);
  } else {
    for (int32_t p = le.p1; p < re.p0; ++p) put(cover, p, 4096, store::add);
    if (re.p0 < re.p1) right_rule(cover, re, re.p0, re.p1, store::add);
  }
}

void flush(map_polygon_context* ctx, int32_t yo) {
  ctx->flushed = 1;
  if (!ctx->aa_left || !ctx->aa_right) return;
  const int32_t x0 = down_even(std::max(ctx->aa_x_min, 0));
  const int32_t x1 = up_even(ctx->aa_x_max, ctx->dst_width);
  if (x0 >= x1) return;
  uint16_t* cover = ctx->cover.value;
  for (int32_t x = x0; x < x1; ++x)
    cover[x] = static_cast<uint16_t>(std::min((cover[x] + 1) / 3, 4096));
  const map_line_pair dst = map_poly_dst_line(ctx, yo);
  cover_range(ctx, dst, cover, (yo + 0.5) * 3, ctx->aa_left_x, ctx->aa_right_x, ctx->aa_left,
              ctx->aa_right, x0, x1);
}

}  // namespace

int32_t map_poly_aa_line(map_polygon_context* ctx, map_polygon_edge** active, int32_t n, int32_t y,
                         int32_t band_end, int64_t& countdown, int64_t period) {
  if (countdown >= 3) return 0;
  if (countdown == 2 && y + 3 <= band_end) {
    for (int32_t i = 0; i + 1 < n; i += 2) group(ctx, y, active[i], active[i + 1]);
    countdown = period;
    return 2;
  }
  for (int32_t i = 0; i + 1 < n; i += 2) accumulate(ctx, countdown, active[i], active[i + 1]);
  if (countdown == 0) {
    flush(ctx, y / 3);
    countdown = period;
  }
  return 0;
}

void map_poly_aa_flush_pending(map_polygon_context* ctx, int32_t y) {
  if (!ctx->flushed) flush(ctx, (y - 1) / 3);
}

}  // namespace warp
