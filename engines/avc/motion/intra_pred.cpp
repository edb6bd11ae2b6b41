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

// Inlined into each edge builder, where the block size is a constant.
[[gnu::always_inline]] inline Avail avail_of(const avce_picture_encoder* pe, int32_t x, int32_t y,
                                             bool block8) {
  // Rows 0 to 3 hold the left flags. Rows 4 to 7 hold the flags of the blocks above, shifted by
  // one: bit x is the corner, x + 1 the block above, x + 2 the one to its right.
  const uint8_t* a = pe->mb.intra_avail;
  Avail v;
  v.left = (a[y] >> x) & 1;
  v.corner = (a[4 + y] >> x) & 1;
  v.top = (a[4 + y] >> (x + 1)) & 1;
  if (block8) {
    // An 8x8 block spans two 4x4 columns, so its right neighbour sits one bit further on: for x =
    // 0, bits 1 and 2 are above the block and bit 3 is beyond it.
    v.top_right = (a[4 + y] >> (x + 3)) & 1;
  } else {
    // Blocks 3 and 11 would read samples of the next 8x8 block, not yet coded.
    v.top_right = ((a[4 + y] >> (x + 2)) & 1) && !(x == 1 && (y & 1));
  }
  return v;
}

int32_t predicted_mode(const avce_picture_encoder* pe, int32_t x, int32_t y) {
  const int8_t* c = pe->mb.intra4x4_mode_cache;
  // The cache is 6 entries wide with a border row above and a border column on the left, so block
  // (1, 2) is entry 20, with neighbours 19 and 14. A negative neighbour forces mode 2.
  const int32_t e = 7 + 6 * y + x;
  const int32_t a = c[e - 1], b = c[e - 6];
  return a < 0 || b < 0 ? 2 : std::min(a, b);
}

void allowed_modes(uint8_t allowed[9], const Avail& v) {
  // Modes 0..8 in byte order: t, l, 1, t, all, all, all, t, l.
  const uint64_t t = v.top, l = v.left, all = v.left && v.top && v.corner;
  const uint64_t w =
      t | l << 8 | uint64_t(1) << 16 | t << 24 | all * (uint64_t(0x010101) << 32) | t << 56;
  // The copy relies on little-endian order: the low byte of w becomes allowed[0].
  std::memcpy(allowed, &w, 8);
  allowed[8] = uint8_t(l);
}

// The same as a mask, bit m for mode m.
uint32_t allowed_bits(const Avail& v) {
  const uint32_t t = v.top, l = v.left, all = v.left && v.top && v.corner;
  // 0x89 is modes 0, 3 and 7, 0x102 modes 1 and 8, 4 mode 2 and 0x70 modes 4 to 6. With only the
  // left side present the mask is 0x106: modes 1, 2 and 8.
  return t * 0x89u | l * 0x102u | 4u | all * 0x70u;
}

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Sums of the bytes of a word, lane by lane.
int32_t byte_sum32(uint32_t v) {
  // 0x04030201 becomes 0x00070003 here, and adding the upper half gives 10. A sum is at most 4 *
  // 255 = 1020, so no lane carries into its neighbour.
  v = (v & 0x00ff00ffu) + ((v >> 8) & 0x00ff00ffu);
  return int32_t((v + (v >> 16)) & 0xffffu);
}

int32_t byte_sum64(uint64_t v) {
  v = (v & 0x00ff00ff00ff00ffull) + ((v >> 8) & 0x00ff00ff00ff00ffull);
  // The multiplication adds all four 16-bit lanes into the top one; at most 8 * 255 = 2040, the
  // sum cannot overflow it.
  return int32_t((v * 0x0001000100010001ull) >> 48);
}

// The 4x4 edge and its DC value.
[[gnu::always_inline]] inline int32_t edge4(const avce_picture_encoder* pe, uint8_t e[16],
                                            const uint8_t* p, int32_t s, const Avail& v) {
  // Layout of e: 1 to 4 the left column, 5 the corner, 6 to 9 the top row, 10 to 13 the top right,
  // with the end samples repeated in 0, 14 and 15. The samples run as one line round the corner.
  const uint8_t mid = uint8_t(pe->luma_mid);
  const uint32_t mids = mid * 0x01010101u;
  // The left column bottom up, so e[4] is the sample beside the top row.
  const uint32_t l = v.left ? uint32_t(p[3 * s - 1]) | uint32_t(p[2 * s - 1]) << 8 |
                                  uint32_t(p[s - 1]) << 16 | uint32_t(p[-1]) << 24
                            : mids;
  const uint32_t t = v.top ? load32(p - s) : mids;
  // A missing top right repeats the last top sample, which is itself the mid value when the top is
  // missing too.
  const uint32_t tr = v.top_right ? load32(p - s + 4) : (t >> 24) * 0x01010101u;
  std::memcpy(e + 1, &l, 4);
  std::memcpy(e + 6, &t, 4);
  std::memcpy(e + 10, &tr, 4);
  e[0] = uint8_t(l);
  e[5] = v.corner ? p[-s - 1] : mid;
  e[14] = e[15] = uint8_t(tr >> 24);
  const int32_t sl = byte_sum32(l), st = byte_sum32(t);
  // Filler samples must not enter the mean, so the divisor follows the sides present: 8 samples, 4
  // samples, or the plain mid value with neither.
  if (v.left && v.top) return (sl + st + 4) >> 3;
  if (v.left) return (sl + 2) >> 2;
  if (v.top) return (st + 2) >> 2;
  return pe->luma_mid;
}

// The filtered 8x8 edge and its DC value.
[[gnu::always_inline]] inline int32_t edge8(const avce_picture_encoder* pe, uint8_t f[32],
                                            const uint8_t* p, int32_t s, const Avail& v) {
  const uint8_t mid = uint8_t(pe->luma_mid);
  const uint64_t mids = mid * 0x0101010101010101ull;
  // Same layout at twice the length: 1 to 8 left, 9 corner, 10 to 17 top, 18 to 25 top right, and
  // the last sample repeated up to 31.
  uint8_t e[32];
  uint64_t l = mids;
  if (v.left) {
    // Bottom up, so e[8] is the sample beside the top row.
    l = 0;
    for (int i = 0; i < 8; ++i) l |= uint64_t(p[i * s - 1]) << (56 - 8 * i);
  }
  const uint64_t t = v.top ? load64(p - s) : mids;
  const uint64_t tr = v.top_right ? load64(p - s + 8) : (t >> 56) * 0x0101010101010101ull;
  std::memcpy(e + 1, &l, 8);
  std::memcpy(e + 10, &t, 8);
  std::memcpy(e + 18, &tr, 8);
  e[0] = uint8_t(l);
  e[9] = v.corner ? p[-s - 1] : mid;
  const uint64_t tail = (tr >> 56) * 0x0101010101010101ull;
  std::memcpy(e + 26, &tail, 6);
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
  const uint64_t ftail = f[25] * 0x0101010101010101ull;
  std::memcpy(f + 26, &ftail, 6);
  // The mean is taken over filtered samples and includes f[8] and f[10], so it has to follow the
  // corrections above.
  const int32_t sl = byte_sum64(load64(f + 1)), st = byte_sum64(load64(f + 10));
  if (v.left && v.top) return (sl + st + 8) >> 4;
  if (v.left) return (sl + 4) >> 3;
  if (v.top) return (st + 4) >> 3;
  return pe->luma_mid;
}

void fill(uint8_t* dst, int32_t size, int32_t value) {
  for (int y = 0; y < size; ++y) std::memset(dst + 16 * y, value, size);
}

}  // namespace

// x and y count 4-sample units inside the macroblock, and rec points at its top-left sample.
// Neighbours lie at negative offsets, so rec must be readable there wherever an availability flag
// is set.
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
  // pred4x4_dir receives no DC value, so the mode 2 block is filled here, at 2 * 64 bytes: four
  // rows of 16 per block.
  fill(dst + 128, 4, edge.dc);
  return predicted;
}

int32_t intra_pred_4x4(avce_picture_encoder* pe, uint8_t* dst, int32_t mode, const uint8_t* rec,
                       int32_t stride, int32_t x, int32_t y) {
  intra_block_edge edge;
  uint8_t allowed[9];
  const int32_t predicted = intra_edge_4x4(pe, &edge, allowed, rec, stride, x, y);
  // A mode outside 0 to 8 writes nothing; the predicted mode is still returned.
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
  // The kernel does not receive the allowed modes, so the caller has to apply them to the SADs
  // itself.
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

// Chooses modes for the sixteen blocks in raster order and returns the summed cost. rec is only
// read, so blocks inside the macroblock are predicted from whatever it already holds, not from the
// choices made here.
int64_t intra_best_4x4_blocks(avce_picture_encoder* pe, const uint8_t* src, const uint8_t* rec,
                              int32_t stride, int32_t penalty, int32_t scale, int32_t bound,
                              int8_t modes[16]) {
  const avce_intra_best_fn best = avce_rt().intra.best4x4;
  int8_t* cache = pe->mb.intra4x4_mode_cache;
  // The macroblock's availability rows and the samples' stride multiples
  // once, so that each block assembles its edge with no reloads: the loop
  // runs a call per block, across which little stays in registers.
  uint64_t rows;
  // Byte y of rows holds the left flags and byte 4 + y those above, again relying on little-endian
  // order.
  std::memcpy(&rows, pe->mb.intra_avail, 8);
  const uint32_t mid = uint8_t(pe->luma_mid), mids = mid * 0x01010101u;
  const ptrdiff_t s = stride;
  int64_t sum = 0;
  for (int32_t blk = 0; blk < 16; ++blk) {
    const int32_t x = blk & 3, y = blk >> 2;
    const uint32_t al = uint32_t(rows >> (8 * y)) >> x, at = uint32_t(rows >> (32 + 8 * y)) >> x;
    const uint32_t left = al & 1, corner = at & 1, top = (at >> 1) & 1;
    // Blocks 3 and 11 would read samples of the next 8x8 block, not yet coded.
    const uint32_t top_right = (at >> 2) & 1 & ~uint32_t(x == 1 && (y & 1));
    const uint8_t* p = rec + 4 * y * s + 4 * x;
    // The left column bottom up, so e[4] is the sample beside the top row.
    const uint32_t l = left ? uint32_t(p[3 * s - 1]) | uint32_t(p[2 * s - 1]) << 8 |
                                  uint32_t(p[s - 1]) << 16 | uint32_t(p[-1]) << 24
                            : mids;
    const uint32_t t = top ? load32(p - s) : mids;
    const uint32_t tr = top_right ? load32(p - s + 4) : (t >> 24) * 0x01010101u;
    const uint64_t c = corner ? p[-s - 1] : mid;
    // e[0..7]: l's first byte, l, the corner, t's first two; e[8..15]: t's
    // last two, tr, its last byte twice.
    const uint64_t lo =
        uint64_t(l & 0xFF) | uint64_t(l) << 8 | c << 40 | uint64_t(t & 0xFFFF) << 48;
    const uint64_t hi =
        uint64_t(t >> 16) | uint64_t(tr) << 16 | uint64_t(tr >> 24) * 0x0101ull << 48;
    intra_block_edge edge;
    std::memcpy(edge.e, &lo, 8);
    std::memcpy(edge.e + 8, &hi, 8);
    const int32_t n = int32_t(left + top);
    const int32_t dc_sum = (left ? byte_sum32(l) : 0) + (top ? byte_sum32(t) : 0);
    // One side gives (sum + 2) >> 2 and two give (sum + 4) >> 3, the same rounding as edge4.
    const int32_t dc = n ? (dc_sum + n * 2) >> (n + 1) : pe->luma_mid;
    const uint32_t all = left & top & corner;
    const uint32_t allowed = top * 0x89u | left * 0x102u | 4u | all * 0x70u;
    const int32_t e = 7 + 6 * y + x;
    const int32_t ma = cache[e - 1], mb = cache[e - 6];
    const int32_t predicted = (ma | mb) < 0 ? 2 : std::min(ma, mb);
    int32_t cost;
    const int32_t mode = best(src + 64 * y + 4 * x, edge.e, dc, allowed, predicted, penalty, &cost);
    sum += cost;
    // Must be stored before the next block, since later blocks read it as their left or above
    // neighbour.
    cache[e] = int8_t(mode);
    modes[blk] = int8_t(mode);
    // With scale 40, a sum of 1000 compares as 1250. On leaving early the sum is partial, and the
    // later entries of modes and of the cache keep their old values, so a caller must not use them
    // once the scaled sum has reached bound.
    if (((sum * scale) >> 5) >= bound) break;
  }
  return sum;
}

int64_t intra_best_8x8_blocks(avce_picture_encoder* pe, const uint8_t* src, const uint8_t* rec,
                              int32_t stride, int32_t penalty, int32_t scale, int32_t bound,
                              uint8_t modes[4]) {
  const avce_intra_best_fn best = avce_rt().intra.best8x8;
  int8_t* cache = pe->mb.intra4x4_mode_cache;
  int64_t sum = 0;
  for (int32_t b8 = 0; b8 < 4; ++b8) {
    const int32_t x = 2 * (b8 & 1), y = 2 * (b8 >> 1);
    const Avail v = avail_of(pe, x, y, true);
    intra_block_edge edge;
    edge.dc = edge8(pe, edge.e, rec + 4 * y * stride + 4 * x, stride, v);
    int32_t cost;
    const int32_t mode = best(src + 64 * y + 4 * x, edge.e, edge.dc, allowed_bits(v),
                              predicted_mode(pe, x, y), penalty, &cost);
    sum += cost;
    const int32_t e = avce_grid(x, y);
    // The mode is copied to all 2x2 cells, since neighbours look up whichever 4x4 cell touches
    // them.
    cache[e] = cache[e + 1] = cache[e + 6] = cache[e + 7] = int8_t(mode);
    modes[b8] = uint8_t(mode);
    if (((sum * scale) >> 5) >= bound) break;
  }
  return sum;
}

int32_t intra_choose_4x4(avce_picture_encoder* pe, intra_block_edge* edge, int32_t* predicted,
                         const uint8_t* src, const uint8_t* rec, int32_t stride, int32_t x,
                         int32_t y, int32_t penalty) {
  // Decides a single block: unlike intra_best_4x4_blocks it leaves the mode cache alone, so the
  // caller must store the mode before a later block is predicted from it. The edge is handed back
  // for further use, and the cost is dropped.
  const Avail v = avail_of(pe, x, y, false);
  edge->dc = edge4(pe, edge->e, rec + 4 * y * stride + 4 * x, stride, v);
  *predicted = predicted_mode(pe, x, y);
  int32_t cost;
  return avce_rt().intra.best4x4(src, edge->e, edge->dc, allowed_bits(v), *predicted, penalty,
                                 &cost);
}

int32_t intra_choose_8x8(avce_picture_encoder* pe, intra_block_edge* edge, int32_t* predicted,
                         const uint8_t* src, const uint8_t* rec, int32_t stride, int32_t x,
                         int32_t y, int32_t penalty) {
  // The edge handed back here is the filtered one, the form that intra_pred_8x8 gives to build8x8.
  const Avail v = avail_of(pe, x, y, true);
  edge->dc = edge8(pe, edge->e, rec + 4 * y * stride + 4 * x, stride, v);
  *predicted = predicted_mode(pe, x, y);
  int32_t cost;
  return avce_rt().intra.best8x8(src, edge->e, edge->dc, allowed_bits(v), *predicted, penalty,
                                 &cost);
}
