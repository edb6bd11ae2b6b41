// Neighbour assembly, DC, allowed modes and predicted mode of the intra
// 4x4 and 8x8 predictions; the directional modes come from the routine
// table's builders.
#include "motion/intra_pred.h"

#include <algorithm>
#include <cstring>

#include "picture/picture_encoder.h"
#include "support/avce_routines.h"

namespace {

struct Avail {
  bool left, top, top_right, corner;
};

Avail avail_of(const avce_picture_encoder* pe, int32_t x, int32_t y, bool block8) {
  const uint8_t* a = pe->mb.intra_avail;
  Avail v;
  v.left = (a[y] >> x) & 1;
  v.corner = (a[4 + y] >> x) & 1;
  v.top = (a[4 + y] >> (x + 1)) & 1;
  if (block8) {
    v.top_right = (a[4 + y] >> (x + 3)) & 1;
  } else {
    // Blocks 3 and 11 would read samples of the next 8x8 block, not yet coded.
    v.top_right = ((a[4 + y] >> (x + 2)) & 1) && !(x == 1 && (y & 1));
  }
  return v;
}

int32_t predicted_mode(const avce_picture_encoder* pe, int32_t x, int32_t y) {
  const int8_t* c = pe->mb.intra4x4_mode_cache;
  const int32_t e = 7 + 6 * y + x;
  const int32_t a = c[e - 1], b = c[e - 6];
  return a < 0 || b < 0 ? 2 : std::min(a, b);
}

void allowed_modes(uint8_t allowed[9], const Avail& v) {
  const uint8_t t = v.top, l = v.left, all = v.left && v.top && v.corner;
  const uint8_t table[9] = {t, l, 1, t, all, all, all, t, l};
  std::memcpy(allowed, table, 9);
}

// The 4x4 edge and its DC value.
int32_t edge4(const avce_picture_encoder* pe, uint8_t e[16], const uint8_t* p, int32_t s,
              const Avail& v) {
  const uint8_t mid = uint8_t(pe->luma_mid);
  if (v.left) {
    for (int i = 0; i < 4; ++i) e[4 - i] = p[i * s - 1];
  } else {
    std::memset(e + 1, mid, 4);
  }
  if (v.top)
    std::memcpy(e + 6, p - s, 4);
  else
    std::memset(e + 6, mid, 4);
  if (v.top_right)
    std::memcpy(e + 10, p - s + 4, 4);
  else
    std::memset(e + 10, e[9], 4);
  e[0] = e[1];
  e[5] = v.corner ? p[-s - 1] : mid;
  e[14] = e[15] = e[13];
  const int32_t sl = e[1] + e[2] + e[3] + e[4], st = e[6] + e[7] + e[8] + e[9];
  if (v.left && v.top) return (sl + st + 4) >> 3;
  if (v.left) return (sl + 2) >> 2;
  if (v.top) return (st + 2) >> 2;
  return pe->luma_mid;
}

// The filtered 8x8 edge and its DC value.
int32_t edge8(const avce_picture_encoder* pe, uint8_t f[32], const uint8_t* p, int32_t s,
              const Avail& v) {
  const uint8_t mid = uint8_t(pe->luma_mid);
  uint8_t e[32];
  if (v.left) {
    for (int i = 0; i < 8; ++i) e[8 - i] = p[i * s - 1];
  } else {
    std::memset(e + 1, mid, 8);
  }
  if (v.top)
    std::memcpy(e + 10, p - s, 8);
  else
    std::memset(e + 10, mid, 8);
  if (v.top_right)
    std::memcpy(e + 18, p - s + 8, 8);
  else
    std::memset(e + 18, e[17], 8);
  e[0] = e[1];
  e[9] = v.corner ? p[-s - 1] : mid;
  std::memset(e + 26, e[25], 6);
  avce_rt().intra.filter8x8(f, e);
  // The ends that the plain three-tap rule does not cover.
  if (!v.corner) {
    f[10] = uint8_t((3 * e[10] + e[11] + 2) >> 2);
    f[8] = uint8_t((3 * e[8] + e[7] + 2) >> 2);
  } else if (!v.top && v.left) {
    f[9] = uint8_t((3 * e[9] + e[8] + 2) >> 2);
  } else if (v.top && !v.left) {
    f[9] = uint8_t((3 * e[9] + e[10] + 2) >> 2);
  } else if (!v.top && !v.left) {
    f[9] = e[9];
  }
  f[0] = f[1];
  for (int i = 26; i < 32; ++i) f[i] = f[25];
  int32_t sl = 0, st = 0;
  for (int i = 0; i < 8; ++i) sl += f[8 - i], st += f[10 + i];
  if (v.left && v.top) return (sl + st + 8) >> 4;
  if (v.left) return (sl + 4) >> 3;
  if (v.top) return (st + 4) >> 3;
  return pe->luma_mid;
}

void fill(uint8_t* dst, int32_t size, int32_t value) {
  for (int y = 0; y < size; ++y) std::memset(dst + 16 * y, value, size);
}

}  // namespace

int32_t intra_edge_4x4(avce_picture_encoder* pe, intra_block_edge* edge, uint8_t allowed[9],
                       const uint8_t* rec, int32_t stride, int32_t x, int32_t y) {
  const Avail v = avail_of(pe, x, y, false);
  edge->dc = edge4(pe, edge->e, rec + 4 * y * stride + 4 * x, stride, v);
  allowed_modes(allowed, v);
  return predicted_mode(pe, x, y);
}

int32_t intra_edge_8x8(avce_picture_encoder* pe, intra_block_edge* edge, uint8_t allowed[9],
                       const uint8_t* rec, int32_t stride, int32_t x, int32_t y) {
  const Avail v = avail_of(pe, x, y, true);
  edge->dc = edge8(pe, edge->e, rec + 4 * y * stride + 4 * x, stride, v);
  allowed_modes(allowed, v);
  return predicted_mode(pe, x, y);
}

int32_t intra_pred_4x4_all(avce_picture_encoder* pe, uint8_t* dst, uint8_t allowed[9],
                           const uint8_t* rec, int32_t stride, int32_t x, int32_t y) {
  intra_block_edge edge;
  const int32_t predicted = intra_edge_4x4(pe, &edge, allowed, rec, stride, x, y);
  avce_rt().intra.pred4x4_dir(dst, edge.e);
  fill(dst + 128, 4, edge.dc);
  return predicted;
}

int32_t intra_pred_4x4(avce_picture_encoder* pe, uint8_t* dst, int32_t mode, const uint8_t* rec,
                       int32_t stride, int32_t x, int32_t y) {
  intra_block_edge edge;
  uint8_t allowed[9];
  const int32_t predicted = intra_edge_4x4(pe, &edge, allowed, rec, stride, x, y);
  if (mode >= 0 && mode < 9) avce_rt().intra.build4x4(dst, edge.e, edge.dc, mode);
  return predicted;
}

int32_t intra_pred_8x8_all(avce_picture_encoder* pe, uint8_t* dst, uint8_t allowed[9],
                           const uint8_t* rec, int32_t stride, int32_t x, int32_t y) {
  intra_block_edge edge;
  const int32_t predicted = intra_edge_8x8(pe, &edge, allowed, rec, stride, x, y);
  avce_rt().intra.pred8x8_dir(dst, edge.e);
  fill(dst + 256, 8, edge.dc);
  return predicted;
}

int32_t intra_pred_8x8(avce_picture_encoder* pe, int32_t mode, const uint8_t* rec, int32_t stride,
                       int32_t x, int32_t y) {
  intra_block_edge edge;
  uint8_t allowed[9];
  const int32_t predicted = intra_edge_8x8(pe, &edge, allowed, rec, stride, x, y);
  if (mode >= 0 && mode < 9) avce_rt().intra.build8x8(pe->pred_y, edge.e, edge.dc, mode);
  return predicted;
}

int32_t intra_sad_4x4_all(avce_picture_encoder* pe, const uint8_t* src, int32_t sad[9],
                          uint8_t allowed[9], const uint8_t* rec, int32_t stride, int32_t x,
                          int32_t y) {
  intra_block_edge edge;
  const int32_t predicted = intra_edge_4x4(pe, &edge, allowed, rec, stride, x, y);
  avce_rt().intra.sad4x4_all(src, edge.e, edge.dc, sad);
  return predicted;
}

int32_t intra_sad_8x8_all(avce_picture_encoder* pe, const uint8_t* src, int32_t sad[9],
                          uint8_t allowed[9], const uint8_t* rec, int32_t stride, int32_t x,
                          int32_t y) {
  intra_block_edge edge;
  const int32_t predicted = intra_edge_8x8(pe, &edge, allowed, rec, stride, x, y);
  avce_rt().intra.sad8x8_all(src, edge.e, edge.dc, sad);
  return predicted;
}
