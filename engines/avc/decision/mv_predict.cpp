// Vector prediction. Unavailable and intra neighbours carry a negative
// reference index and a zero vector in the caches, so testing for equal
// references first gives the same result as replacing missing neighbours
// first.
#include "decision/mv_predict.h"

#include <algorithm>
#include <initializer_list>

#include "picture/picture_encoder.h"

namespace {

// Derives vector predictors from three neighbours, A left, B above and C above-right, read from
// caches laid out six entries to a row. The partition and 16x16 predictors choose the neighbours
// and pass them to one shared median rule; the skip vector reuses the 16x16 path.
struct Nb {
  int32_t ref;
  int32_t x, y;
};

Nb entry(const avce_macroblock& mb, int32_t list, int32_t e) {
  return {mb.ref_idx_cache[list][e], mb.mv_cache[list][e][0], mb.mv_cache[list][e][1]};
}

int32_t median(int32_t a, int32_t b, int32_t c) {
  return a + b + c - std::min({a, b, c}) - std::max({a, b, c});
}

uint32_t general(const Nb& a, const Nb& b, const Nb& c, bool c_avail, bool b_missing_top,
                 int32_t r) {
  const int matches = (a.ref == r) + (b.ref == r) + (c.ref == r);
  if (matches == 1) {
    const Nb& m = a.ref == r ? a : b.ref == r ? b : c;
    return avce_mv_pack(m.x, m.y);
  }
  // The median of x values 8, 0 and 0 would be 0, but with B and C both missing A's 8 must stand.
  if (!c_avail && b_missing_top) return avce_mv_pack(a.x, a.y);
  return avce_mv_pack(median(a.x, b.x, c.x), median(a.y, b.y, c.y));
}

constexpr Nb kNone = {-1, 0, 0};

}  // namespace

uint32_t mvp_predict(const avce_picture_encoder* pe, int32_t r, int32_t list, int32_t x, int32_t y,
                     int32_t w, int32_t h) {
  const avce_macroblock& mb = pe->mb;
  const int32_t e = 7 + 6 * y + x;
  const Nb a = entry(mb, list, e - 1), b = entry(mb, list, e - 6);
  const bool has_b = mb.nb_info[1] != nullptr;
  Nb c = kNone;
  // Kept apart from c.ref: an intra C also has a negative index but is available, so the median
  // still applies.
  bool c_avail = false;
  if (y == 0) {
    if (x + w == 4) {
      if (mb.nb_info[2]) {
        c = entry(mb, list, 5), c_avail = true;
      } else if (x > 0) {
        c_avail = has_b;
        if (c_avail) c = entry(mb, list, x);
      } else {
        c_avail = mb.nb_info[3] != nullptr;
        if (c_avail) c = entry(mb, list, 0);
      }
    } else if (has_b) {
      c = entry(mb, list, 1 + x + w), c_avail = true;
    } else if (x == 0) {
      c_avail = mb.nb_info[3] != nullptr;
      if (c_avail) c = entry(mb, list, 0);
    }
  } else if (x + w < 4 && !(x + w == 2 && y != 2)) {
    // For the 8x8 block at (0, 2), e is 19 and C is entry 15, block (2, 1). The excluded blocks
    // ending at column 2 in rows 1 and 3 would read an 8x8 block decoded later.
    c = entry(mb, list, e - 6 + w), c_avail = true;
  } else if (x > 0) {
    c = entry(mb, list, e - 7), c_avail = true;
  } else {
    // Entry e - 7 would be the left neighbour one row up, which in MBAFF frames can lie in a
    // different macroblock of the left pair than the above-left sample.
    c_avail = pe->mb_ctx.left != nullptr;
    if (c_avail) c = {mb.left_d_ref[list][y], mb.left_d_mv[list][y][0], mb.left_d_mv[list][y][1]};
  }
  if (w == 4 && h == 2) {
    if (y == 0 && b.ref == r) return avce_mv_pack(b.x, b.y);
    if (y != 0 && a.ref == r) return avce_mv_pack(a.x, a.y);
  } else if (w == 2 && h == 4) {
    if (x == 0 && a.ref == r) return avce_mv_pack(a.x, a.y);
    if (x != 0 && c.ref == r) return avce_mv_pack(c.x, c.y);
  }
  return general(a, b, c, c_avail, y == 0 && !has_b, r);
}

uint32_t mvp_predict_16x16(const avce_picture_encoder* pe, int32_t r, int32_t list) {
  const avce_macroblock& mb = pe->mb;
  const Nb a = entry(mb, list, 6), b = entry(mb, list, 1);
  Nb c = kNone;
  bool c_avail = false;
  if (mb.nb_info[2]) {
    c = entry(mb, list, 5), c_avail = true;
  } else if (mb.nb_info[3]) {
    c = entry(mb, list, 0), c_avail = true;
  }
  return general(a, b, c, c_avail, mb.nb_info[1] == nullptr, r);
}

uint32_t mvp_p_skip(const avce_picture_encoder* pe) {
  const avce_macroblock& mb = pe->mb;
  if (!mb.nb_info[0] || !mb.nb_info[1]) return 0;
  // The index must be exactly 0: an intra neighbour's zero vector has a negative one and does not
  // force a zero skip vector.
  for (int e : {6, 1})
    if (mb.ref_idx_cache[0][e] == 0 && mb.mv_cache[0][e][0] == 0 && mb.mv_cache[0][e][1] == 0)
      return 0;
  return mvp_predict_16x16(pe, 0, 0);
}
