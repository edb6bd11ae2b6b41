#pragma once
// The row walk of the members that fill the three half-sample planes of a
// luma in one pass: for each row, the vertical filter, the centre from the
// vertical sums it keeps, then the horizontal filter, the borders copied as
// each row is made while its source is still in cache. When asked, the
// luma's own border is made the same way, each row's just before the
// filters first read the row.
// Samples whose six taps in one direction all lie in the replicated border
// equal that border, so they are copied: only the columns -2 .. width and
// the rows -2 .. height are filtered, and the horizontal rows above and
// below the picture repeat its first and last.
//
// `Rows` supplies the filters of one level:
//   bool start(const uint8_t* luma, int32_t pitch, int32_t width, int32_t pad)
//     (false when its scratch memory could not be had);
//   void v(uint8_t* dst, const uint8_t* src, int32_t y, int32_t n): row y of
//     the vertical plane, dst and src at column -pad, n = width + 2 * pad;
//     called for y = -2 .. height in turn;
//   void c(uint8_t* dst, int32_t n): the centre row from the last v's sums,
//     dst at column -2, n = width + 3;
//   void h(uint8_t* dst, const uint8_t* src, int32_t y, int32_t n): row y of
//     the horizontal plane, dst and src at column -2, n = width + 3, called
//     after v for the same row.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "input/planes.h"

template <class Rows>
int32_t avce_hpel_walk(const avce_plane_ref planes[4], int32_t width, int32_t height, int32_t pad,
                       bool extend_luma, Rows& rows) {
  const uint8_t* luma = planes[0].data;
  const int32_t lp = planes[0].pitch;
  const avce_plane_ref &hp = planes[1], &vp = planes[2], &cp = planes[3];
  const int32_t full = width + 2 * pad, n = width + 3;
  const size_t left = size_t(pad - 2), right = size_t(pad - 1), row = size_t(full);
  if (!rows.start(luma, lp, width, pad)) return 1;
  // The luma's border: row 0 and the rows above it first, then each row as
  // the vertical filter's lowest tap reaches it, the rows below the picture
  // when that tap passes its last row.
  uint8_t* lm = planes[0].data;
  auto extend = [&](int32_t y) {
    if (!extend_luma) return;
    uint8_t* r = lm + y * lp;
    std::memset(r - pad, r[0], size_t(pad));
    std::memset(r + width, r[width - 1], size_t(pad));
  };
  int32_t extended = 1;
  auto reach = [&](int32_t y) {
    for (; extended <= y && extended < height; ++extended) extend(extended);
    if (y < height || extended > height) return;
    extended = height + 1;
    if (!extend_luma) return;
    for (int32_t k = height; k < height + pad; ++k)
      std::memcpy(lm + k * lp - pad, lm + (height - 1) * lp - pad, row);
  };
  extend(0);
  if (extend_luma)
    for (int32_t k = -pad; k < 0; ++k) std::memcpy(lm + k * lp - pad, lm - pad, row);
  for (int32_t y = -pad; y < height + pad; ++y) {
    const uint8_t* l = luma + y * lp;
    uint8_t* h = hp.data + y * hp.pitch;
    uint8_t* v = vp.data + y * vp.pitch;
    uint8_t* c = cp.data + y * cp.pitch;
    if (y < -2 || y > height) {
      std::memcpy(v - pad, l - pad, row);
      if (y > height) {
        std::memcpy(h - pad, hp.data + (height - 1) * hp.pitch - pad, row);
        std::memcpy(c - pad, h - pad, row);
      }
      continue;  // the rows above are copied once row 0 is made
    }
    reach(y + 3);
    rows.v(v - pad, l - pad, y, full);
    std::memcpy(c - pad, v - pad, left);
    rows.c(c - 2, n);
    std::memcpy(c + width + 1, v + width + 1, right);
    if (y < 0) continue;
    if (y < height) {
      std::memcpy(h - pad, l - pad, left);
      rows.h(h - 2, l - 2, y, n);
      std::memcpy(h + width + 1, l + width + 1, right);
    } else {
      std::memcpy(h - pad, hp.data + (height - 1) * hp.pitch - pad, row);
    }
    if (y == 0) {
      for (int32_t k = -pad; k < 0; ++k) std::memcpy(hp.data + k * hp.pitch - pad, h - pad, row);
      for (int32_t k = -pad; k < -2; ++k) std::memcpy(cp.data + k * cp.pitch - pad, h - pad, row);
    }
  }
  return 0;
}

// The rows of the members that filter the luma's bytes directly, from the
// row kernels of their level; the vertical sums wait in one scratch row.
template <void (*H)(uint8_t*, const uint8_t*, int32_t),
          void (*V)(uint8_t*, int16_t*, const uint8_t*, int32_t, int32_t),
          void (*C)(uint8_t*, const int16_t*, int32_t)>
struct avce_hpel_byte_rows {
  int16_t* sums = nullptr;
  int32_t pitch = 0, pad = 0;
  avce_hpel_byte_rows() = default;
  avce_hpel_byte_rows(const avce_hpel_byte_rows&) = delete;
  avce_hpel_byte_rows& operator=(const avce_hpel_byte_rows&) = delete;
  ~avce_hpel_byte_rows() { std::free(sums); }
  bool start(const uint8_t*, int32_t p, int32_t width, int32_t border) {
    pitch = p;
    pad = border;
    sums = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * size_t(width + 2 * border)));
    return sums != nullptr;
  }
  void v(uint8_t* dst, const uint8_t* src, int32_t, int32_t n) { V(dst, sums, src, pitch, n); }
  void c(uint8_t* dst, int32_t n) { C(dst, sums + pad - 2, n); }
  void h(uint8_t* dst, const uint8_t* src, int32_t, int32_t n) { H(dst, src, n); }
};
