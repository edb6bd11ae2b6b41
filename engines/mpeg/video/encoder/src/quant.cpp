// Quantisers (reciprocal multiplies, no division) and inverse quantisers
// over coefficient lists (4-byte records: position, or 64 for the end, a
// byte not read, the level in two bytes), plain members. Levels take the sign of their
// coefficient back at the end. The intra quantisers exist in three forms:
// B (from the SSE level up, and plain), A (MPEG-1, MMX level) and C
// (MPEG-2, MMX level); they differ by one level on a few coefficients.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mve_members.h"
#include "quant_forms.h"
#include "scan_flags.h"

namespace {

using namespace mve_qf;

// Each member gathers the nonzero bits as it stores, so that the coder
// need not read the block again to find them, and puts them in the order
// asked at the end.
template <int Clamp>
uint64_t quant_intra_b(const uint16_t* recip, int16_t* block, int a, const mve_scan_order* order) {
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    int level = intra_b(recip[i], block[i], a);
    if (Clamp) level = std::min(level, Clamp);
    block[i] = with_sign(level, block[i]);
    bits |= uint64_t(level != 0) << i;
  }
  return mve_scan_flags::in_order(bits, order);
}

// Entry 0 (the DC) is left as it is.
uint64_t quant_intra_mpeg1_a(const uint16_t* recip, int16_t* block, int a,
                             const mve_scan_order* order) {
  uint64_t bits = block[0] != 0;
  for (int i = 1; i < 64; ++i) {
    const int level = std::min(intra_a(recip[i], block[i], a), 255);
    block[i] = with_sign(level, block[i]);
    bits |= uint64_t(level != 0) << i;
  }
  return mve_scan_flags::in_order(bits, order);
}

uint64_t quant_intra_c(const uint16_t* recip, int16_t* block, int a, const mve_scan_order* order) {
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    const int16_t c = block[i];
    block[i] = with_sign(intra_c(recip[i], c, a), c);
    bits |= uint64_t(block[i] != 0) << i;
  }
  return mve_scan_flags::in_order(bits, order);
}

template <int Clamp>
uint64_t quant_inter(const uint16_t* recip, int16_t* block, int a, const mve_scan_order* order) {
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    int level = inter(recip[i], block[i], a);
    if (Clamp) level = std::min(level, Clamp);
    block[i] = with_sign(level, block[i]);
    bits |= uint64_t(level != 0) << i;
  }
  return mve_scan_flags::in_order(bits, order);
}

uint64_t quant_inter_flat(const uint16_t*, int16_t* block, int a, const mve_scan_order* order) {
  uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) {
    const int16_t h = int16_t(block[i] >> 2);
    block[i] = with_sign((std::abs(int(h)) * a) >> 16, h);
    bits |= uint64_t(block[i] != 0) << i;
  }
  return mve_scan_flags::in_order(bits, order);
}

inline int16_t level_of(const uint8_t* rec) { return int16_t(rec[2] | (rec[3] << 8)); }

// MPEG-1 oddification: an even value moves one step towards zero.
inline int16_t oddify(int32_t x) { return int16_t(x >= 0 ? (x - 1) | 1 : x | 1); }

// The sum's parity is that of its terms' low bits: their exclusive or,
// taken four coefficients to a 64-bit word.
inline void mismatch(int16_t* block) {
  uint64_t x = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 64; i += 4) {
    uint64_t w;
    std::memcpy(&w, block + i, 8);
    x ^= w;
  }
  x ^= x >> 32;
  x ^= x >> 16;
  if ((x & 1) == 0) block[63] = int16_t(block[63] ^ 1);
}

const uint8_t* dequant_intra_mpeg1(const uint8_t* m, int16_t* block, const uint8_t* list, int q,
                                   int) {
  std::fill(block, block + 64, int16_t(0));
  block[0] = int16_t(level_of(list) * 8);
  for (list += 4; list[0] != 64; list += 4) {
    const int pos = list[0];
    block[pos] = oddify(q * level_of(list) * m[pos] / 16);
  }
  return list + 4;
}

const uint8_t* dequant_intra_mpeg2(const uint8_t* m, int16_t* block, const uint8_t* list, int q,
                                   int shift) {
  std::fill(block, block + 64, int16_t(0));
  block[0] = int16_t(level_of(list) * (1 << (shift & 15)));
  for (list += 4; list[0] != 64; list += 4) {
    const int pos = list[0];
    block[pos] = int16_t(q * level_of(list) * m[pos] / 16);
  }
  mismatch(block);
  return list + 4;
}

inline int32_t inter_value(const uint8_t* rec, int q, int m) {
  int level = level_of(rec);
  int k = level > 0 ? 2 * level + 1 : 2 * level - 1;
  return q * k * m / 32;
}

const uint8_t* dequant_inter_mpeg1(const uint8_t* m, int16_t* block, const uint8_t* list, int q) {
  std::fill(block, block + 64, int16_t(0));
  for (; list[0] != 64; list += 4) {
    const int pos = list[0];
    block[pos] = oddify(inter_value(list, q, m[pos]));
  }
  return list + 4;
}

template <bool Flat>
const uint8_t* dequant_inter_mpeg2(const uint8_t* m, int16_t* block, const uint8_t* list, int q) {
  std::fill(block, block + 64, int16_t(0));
  for (; list[0] != 64; list += 4) {
    const int pos = list[0];
    block[pos] = int16_t(inter_value(list, q, Flat ? 16 : m[pos]));
  }
  mismatch(block);
  return list + 4;
}

}  // namespace

void mve_select_quant_c(mve_routines* t, plat::CpuLevel level) {
  const bool mmx = level == plat::CpuLevel::MMX;
  t->quant_intra_mpeg1 = mmx ? quant_intra_mpeg1_a : quant_intra_b<255>;
  t->quant_inter_mpeg1 = quant_inter<255>;
  t->quant_intra = mmx ? quant_intra_c : quant_intra_b<0>;
  t->quant_inter = quant_inter<2047>;
  t->quant_inter_m16 = quant_inter<0>;
  t->quant_inter_flat = quant_inter_flat;
  t->dequant_intra_mpeg1 = dequant_intra_mpeg1;
  t->dequant_inter_mpeg1 = dequant_inter_mpeg1;
  t->dequant_intra = dequant_intra_mpeg2;
  t->dequant_inter = dequant_inter_mpeg2<false>;
  t->dequant_inter_flat = dequant_inter_mpeg2<true>;
}
