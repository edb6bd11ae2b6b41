#pragma once
// What the YUY2 and RGBQ texel kernels share: the clamp that turns a float
// position into 16.16 texels, the box footprint of each slot, its row and
// column weights and the rule that turns a weighted sum into a byte.
#include <cstddef>
#include <cstdint>

namespace warp::texel {

// The largest float below 2^31 that is a multiple of 128: a clamp limit
// beyond it would make the truncation overflow.
constexpr float kFixedLimit = 2147483520.0f;

// Limits as a kernel uses them: never negative, never beyond 32 bits, so
// that any clamped position converts without overflow.
inline float sane_limit(float m) {
  if (!(m > 0.0f)) return 0.0f;  // also NaN
  return m > kFixedLimit ? kFixedLimit : m;
}

// Clamp to [0, m], NaN to 0, infinities to the bounds, then truncate.
inline int32_t fixed_of(float u, float m) {
  if (!(u > 0.0f)) u = 0.0f;
  if (u > m) u = m;
  return static_cast<int32_t>(u);
}
inline int32_t fixed_of(double u, float m) {
  if (!(u > 0.0)) u = 0.0;
  if (u > static_cast<double>(m)) u = m;
  return static_cast<int32_t>(u);
}

// One pixel's clamped position in 16.16 texels.
struct fixed_pos {
  int32_t u, v;
};

// Turns a weighted sum S of total weight T into a byte: rounded half up,
// or, where mul is set, ((S + T / 2) >> shift) × mul >> 16 (a division by
// 3 × 2^k that truncates a little low).
struct result_rule {
  int32_t total;
  int32_t shift;
  int32_t mul;
};
constexpr int32_t apply(const result_rule& r, int32_t s) {
  const uint32_t t = static_cast<uint32_t>(s) + static_cast<uint32_t>(r.total / 2);
  if (r.mul == 0) return static_cast<int32_t>(t / static_cast<uint32_t>(r.total));
  return static_cast<int32_t>(((t >> r.shift) * static_cast<uint32_t>(r.mul)) >> 16);
}

// Box heights: 1, 1.5, 2 and 4 rows. A 1.5-row box takes its fraction to
// 7 bits (row sum 192) or, in the fine form, to 8 bits (row sum 384).
enum class rows_kind : int32_t { one, half, two, four, half_fine };

// The footprint and result rules of one box slot. luma_odd is the rule of
// an odd destination pixel's luma, which differs from the even one's in
// one 4:2:2 slot; chroma takes the even rule. pair_grid: 4:2:2 chroma
// filtered over whole pairs with the fraction halved.
struct box_slot {
  int32_t width;  // 1, 2, 3, 4 or 8 texels
  rows_kind rows;
  result_rule even;
  result_rule odd;
  bool pair_grid;
};

constexpr int32_t row_sum(rows_kind k) {
  switch (k) {
    case rows_kind::one:
      return 128;
    case rows_kind::half:
      return 192;
    case rows_kind::two:
      return 256;
    case rows_kind::four:
      return 512;
    case rows_kind::half_fine:
      return 384;
  }
  return 0;
}

// The row weights at position v (16.16): how many rows are read and their
// weights from the top row down.
struct row_weights {
  int32_t count;
  int32_t w[5];
};
constexpr row_weights rows_at(rows_kind k, int32_t v) {
  const int32_t fv = (v >> 9) & 127;
  switch (k) {
    case rows_kind::one:
      return {2, {128 - fv, fv, 0, 0, 0}};
    case rows_kind::two:
      return {3, {128 - fv, 128, fv, 0, 0}};
    case rows_kind::four:
      return {5, {128 - fv, 128, 128, 128, fv}};
    case rows_kind::half:
      if (fv > 64) return {3, {128 - fv, 128, fv - 64, 0, 0}};
      return {2, {128 - fv, fv + 64, 0, 0, 0}};
    case rows_kind::half_fine: {
      const int32_t f8 = (v >> 8) & 255;
      if (f8 >= 128) return {3, {256 - f8, 256, f8 - 128, 0, 0}};
      return {2, {256 - f8, 128 + f8, 0, 0, 0}};
    }
  }
  return {0, {0, 0, 0, 0, 0}};
}

// Column weights k = 0..W: 128 - fu, 128, ..., fu.
constexpr int32_t column_weight(int32_t width, int32_t fu, int32_t k) {
  return k == 0 ? 128 - fu : (k == width ? fu : 128);
}

// Offsets in bytes of row j and column i: wider than 32 bits, so pitches of
// any size address correctly.
inline ptrdiff_t row_offset(int32_t j, int32_t pitch) {
  return static_cast<ptrdiff_t>(j) * static_cast<ptrdiff_t>(pitch);
}

}  // namespace warp::texel
