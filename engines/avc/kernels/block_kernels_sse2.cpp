// SSE2 members of the block kernels: psadbw for sums of absolute
// differences, pmaddwd for squares and for gathering 16-bit magnitudes,
// Hadamard butterflies in 16-bit lanes (their values stay within 16,320).
#include <emmintrin.h>

#include "kernels/block_kernels.h"
#include "kernels/sse2_access.h"
#include "kernels/sse2_transpose.h"
#include "kernels/unroll.h"

namespace {

using avce_sse2::load32;
using avce_sse2::load64;
using avce_sse2::store32;
using avce_sse2::store64;
// The unaligned pair takes any address. The aligned pair faults on one that is not a multiple of
// 16, so it belongs only where the table's contract promises that alignment.
inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i loada(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void storea(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }

// Rows y and y + 1 of an 8-wide block in one register.
inline __m128i load8x2(const uint8_t* p) { return _mm_unpacklo_epi64(load64(p), load64(p + 16)); }
// Rows y .. y + 3 of a 4-wide block in one register.
inline __m128i load4x4(const uint8_t* p) {
  // Row n of the block lands in 32-bit lane n. A difference is only meaningful when both blocks
  // are gathered in this same order.
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(p), load32(p + 16)),
                            _mm_unpacklo_epi32(load32(p + 32), load32(p + 48)));
}
// psadbw leaves one sum at the bottom of each 64-bit half and zeros above it, so adding the two
// halves completes the total. Registers with four live 32-bit lanes need add4 instead.
inline int32_t sad_total(__m128i s) {
  return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8)));
}
// Folds the high half onto the low one, then lane 1 onto lane 0, so the total of all four 32-bit
// lanes ends in lane 0.
inline int32_t add4(__m128i s) {
  s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
  s = _mm_add_epi32(s, _mm_srli_si128(s, 4));
  return _mm_cvtsi128_si32(s);
}

// Both blocks advance 16 bytes a row whatever W is, and each width has its own load and store, so
// a narrow copy leaves the rest of the destination row to the neighbouring blocks.
template <int W, int H>
void copy_blk(uint8_t* dst, const uint8_t* src) {
  for (int y = 0; y < H; ++y) {
    if constexpr (W == 4) store32(dst + 16 * y, load32(src + 16 * y));
    if constexpr (W == 8) store64(dst + 16 * y, load64(src + 16 * y));
    if constexpr (W == 16) storeu(dst + 16 * y, loadu(src + 16 * y));
  }
}

// H must be a multiple of 4 for widths 4 and 16 and of 2 for width 8, as that many rows go into
// each step. Aligned matters only to the 16-wide branch, where it demands 16-byte boundaries of
// both a and b.
template <int W, int H, bool Aligned>
int32_t sad_blk(const uint8_t* a, const uint8_t* b) {
  __m128i s = _mm_setzero_si128();
  if constexpr (W == 4) {
    for (int y = 0; y < H; y += 4)
      s = _mm_add_epi32(s, _mm_sad_epu8(load4x4(a + 16 * y), load4x4(b + 16 * y)));
  } else if constexpr (W == 8) {
    for (int y = 0; y < H; y += 2)
      s = _mm_add_epi32(s, _mm_sad_epu8(load8x2(a + 16 * y), load8x2(b + 16 * y)));
  } else {
    // Four rows per step into four sums, so the additions do not wait on
    // each other and no loop counter sits between the psadbw.
    __m128i t = _mm_setzero_si128(), u = _mm_setzero_si128(), v = _mm_setzero_si128();
    auto row = [&](int y) {
      const __m128i ra = Aligned ? loada(a + 16 * y) : loadu(a + 16 * y);
      const __m128i rb = Aligned ? loada(b + 16 * y) : loadu(b + 16 * y);
      return _mm_sad_epu8(ra, rb);
    };
    // Step q covers rows 4q to 4q + 3, so a height of 16 takes four steps and a height of 8 takes
    // two.
    avce_unroll<H / 4>([&](int q) {
      s = _mm_add_epi32(s, row(4 * q));
      t = _mm_add_epi32(t, row(4 * q + 1));
      u = _mm_add_epi32(u, row(4 * q + 2));
      v = _mm_add_epi32(v, row(4 * q + 3));
    });
    // The four partial sums meet only here. Even a 16x16 block of maximal differences totals 256 *
    // 255 = 65,280, far inside a 32-bit lane.
    s = _mm_add_epi32(_mm_add_epi32(s, t), _mm_add_epi32(u, v));
  }
  return sad_total(s);
}

// Squares of the 16-bit differences of eight samples, summed in pairs.
inline __m128i sq8(__m128i a8, __m128i b8) {
  const __m128i z = _mm_setzero_si128();
  // The samples are widened before subtracting so that the difference keeps its sign, from -255 to
  // 255. For 4-wide rows the upper four lanes must be equal in both operands, or they would add to
  // the sum.
  const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(a8, z), _mm_unpacklo_epi8(b8, z));
  return _mm_madd_epi16(d, d);
}

// The worst 16x16 total is 256 * 255 * 255 = 16,646,400, so the 32-bit lanes and the int32 result
// cannot overflow.
template <int W, int H>
int32_t ssd_blk(const uint8_t* a, const uint8_t* b) {
  __m128i s = _mm_setzero_si128();
  for (int y = 0; y < H; ++y) {
    if constexpr (W == 4) {
      s = _mm_add_epi32(s, sq8(load32(a + 16 * y), load32(b + 16 * y)));
    } else if constexpr (W == 8) {
      s = _mm_add_epi32(s, sq8(load64(a + 16 * y), load64(b + 16 * y)));
    } else {
      const __m128i z = _mm_setzero_si128();
      const __m128i va = loadu(a + 16 * y), vb = loadu(b + 16 * y);
      const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z));
      const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z));
      s = _mm_add_epi32(s, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
  }
  return add4(s);
}

// One butterfly stage over four registers: s0 + s1, s0 - s1, t0 + t1, t0 - t1.
inline void hadamard4_16(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  // The registers are inputs and outputs at once, so all four intermediate values are formed
  // before the first one is overwritten. Inputs 1, 2, 3, 4 give s0 = 5, s1 = 5, t0 = -3, t1 = -1
  // and thus 10, 0, -4, -2; output 0 is the plain sum.
  const __m128i s0 = _mm_add_epi16(r0, r3), s1 = _mm_add_epi16(r1, r2);
  const __m128i t0 = _mm_sub_epi16(r0, r3), t1 = _mm_sub_epi16(r1, r2);
  r0 = _mm_add_epi16(s0, s1);
  r1 = _mm_sub_epi16(s0, s1);
  r2 = _mm_add_epi16(t0, t1);
  r3 = _mm_sub_epi16(t0, t1);
}

// SSE2 has no 16-bit absolute value, so the larger of v and -v is taken. It would fail only for
// -32,768, which the transforms here never reach.
inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The 4x4 Hadamard of two blocks side by side (8 columns, 4 rows of
// residual in 16-bit lanes): each block's magnitudes summed into `abs`'s
// 32-bit lanes, and its coefficient 0 in lanes 0 and 4 of the result.
inline __m128i hadamard_pair(__m128i* r, __m128i& abs) {
  // The first pass runs down the columns and overwrites the caller's r.
  hadamard4_16(r[0], r[1], r[2], r[3]);
  // Transposes both 4x4 blocks at once: x0 receives column 0 of the left block in lanes 0 to 3 and
  // column 0 of the right block in lanes 4 to 7, and x1 to x3 the next columns likewise. The
  // second pass then works along the rows. Nothing is transposed back, because a sum of magnitudes
  // does not depend on their order.
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i t2 = _mm_unpackhi_epi16(r[0], r[1]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i c01a = _mm_unpacklo_epi32(t0, t1), c23a = _mm_unpackhi_epi32(t0, t1);
  const __m128i c01b = _mm_unpacklo_epi32(t2, t3), c23b = _mm_unpackhi_epi32(t2, t3);
  __m128i x0 = _mm_unpacklo_epi64(c01a, c01b), x1 = _mm_unpackhi_epi64(c01a, c01b);
  __m128i x2 = _mm_unpacklo_epi64(c23a, c23b), x3 = _mm_unpackhi_epi64(c23a, c23b);
  hadamard4_16(x0, x1, x2, x3);
  // A coefficient is at most 16 * 255 = 4,080 in magnitude, so four of them add up to at most
  // 16,320 and still fit the signed 16-bit lanes that pmaddwd reads.
  const __m128i m =
      _mm_add_epi16(_mm_add_epi16(abs16(x0), abs16(x1)), _mm_add_epi16(abs16(x2), abs16(x3)));
  // Multiplying by ones adds neighbouring lanes into 32 bits: lanes 0 and 1 gain the left block's
  // magnitudes, lanes 2 and 3 the right block's.
  abs = _mm_add_epi32(abs, _mm_madd_epi16(m, _mm_set1_epi16(1)));
  return x0;
}

// SATD4 of the two 4x4 blocks side by side in an 8x4 area (only the left
// one when Pair is false), as pair sums in 32-bit lanes.
template <bool Pair>
inline __m128i satd4_pair(const uint8_t* a, const uint8_t* b) {
  const __m128i z = _mm_setzero_si128();
  __m128i r[4];
  for (int y = 0; y < 4; ++y) {
    // With Pair false the right half has to come out as zero residuals, since its transform is
    // still computed and add4 later sums all four lanes.
    const __m128i va = Pair ? load64(a + 16 * y) : load32(a + 16 * y);
    const __m128i vb = Pair ? load64(b + 16 * y) : load32(b + 16 * y);
    r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z));
  }
  __m128i abs = _mm_setzero_si128();
  hadamard_pair(r, abs);
  return abs;
}

int32_t satd_blk_4x4(const uint8_t* a, const uint8_t* b) { return add4(satd4_pair<false>(a, b)); }

// Each step of four rows covers two 4x4 blocks, so H must be a multiple of 4. The pair sums stay
// in lanes until the end and are reduced once.
template <int H>
int32_t satd_blk_8(const uint8_t* a, const uint8_t* b) {
  __m128i s = _mm_setzero_si128();
  for (int y = 0; y < H; y += 4) s = _mm_add_epi32(s, satd4_pair<true>(a + 16 * y, b + 16 * y));
  return add4(s);
}

// Three stages of sums and differences over eight registers, in the plain
// member's pairing (distance 4, 2, 1).
inline void hadamard8_16(__m128i* v) {
  for (int half = 4; half >= 1; half >>= 1)
    for (int i = 0; i < 8; i += 2 * half)
      for (int j = i; j < i + half; ++j) {
        // Both inputs are copied first because the stage works in place. After the three stages
        // v[0] holds the sum of all eight registers.
        const __m128i p = v[j], q = v[j + half];
        v[j] = _mm_add_epi16(p, q);
        v[j + half] = _mm_sub_epi16(p, q);
      }
}

// Interleaves by 16, 32 and then 64 bits. After the second step b[k] holds columns 2k and 2k + 1
// of rows 0 to 3, and b[k + 4] the same columns of rows 4 to 7. The rows are fully read into a and
// b before r is rewritten.
inline void transpose8x8_16(__m128i* r) {
  __m128i a[8], b[8];
  for (int i = 0; i < 4; ++i) {
    a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) {
      b[4 * i + 2 * k] = _mm_unpacklo_epi32(a[4 * i + k], a[4 * i + k + 2]);
      b[4 * i + 2 * k + 1] = _mm_unpackhi_epi32(a[4 * i + k], a[4 * i + k + 2]);
    }
  for (int k = 0; k < 4; ++k) {
    r[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
    r[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
  }
}

// Transforms the columns, transposes and transforms the rows. A coefficient can reach 64 * 255 =
// 16,320, which fits a 16-bit lane, and each register is widened to 32 bits before it joins the
// sum. The result is unnormalised; the distortion selector does the halving.
int32_t satd8_blk_8x8(const uint8_t* a, const uint8_t* b) {
  const __m128i z = _mm_setzero_si128();
  __m128i r[8];
  for (int y = 0; y < 8; ++y)
    r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(load64(a + 16 * y), z),
                         _mm_unpacklo_epi8(load64(b + 16 * y), z));
  hadamard8_16(r);
  transpose8x8_16(r);
  hadamard8_16(r);
  __m128i s = _mm_setzero_si128();
  for (const __m128i& v : r) s = _mm_add_epi32(s, _mm_madd_epi16(abs16(v), _mm_set1_epi16(1)));
  return add4(s);
}

// Aligned selects the store for 8-wide blocks only: 4-wide ones store 64 bits, and 16-wide ones
// use aligned accesses whatever the flag says.
template <int W, int H, bool Aligned>
void diff_blk(int16_t* dst, const uint8_t* a, const uint8_t* b) {
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < H; ++y) {
    // Residual rows are 16 int16, or 32 bytes, apart, so if the first row is on a 16-byte boundary
    // every later one is too.
    int16_t* d = dst + 16 * y;
    if constexpr (W == 4) {
      store64(d, _mm_sub_epi16(_mm_unpacklo_epi8(load32(a + 16 * y), z),
                               _mm_unpacklo_epi8(load32(b + 16 * y), z)));
    } else if constexpr (W == 8) {
      const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(load64(a + 16 * y), z),
                                      _mm_unpacklo_epi8(load64(b + 16 * y), z));
      Aligned ? storea(d, v) : storeu(d, v);
    } else {
      // Here a, b and dst must all lie on 16-byte boundaries.
      const __m128i va = loada(a + 16 * y), vb = loada(b + 16 * y);
      storea(d, _mm_sub_epi16(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z)));
      storea(d + 8, _mm_sub_epi16(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z)));
    }
  }
}

// The same butterfly as hadamard4_16 in 32-bit lanes, needed where the inputs are not bounded by
// sample differences: 16 arbitrary int16 values can sum far beyond 16 bits.
inline void hadamard4_32(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i s0 = _mm_add_epi32(r0, r3), s1 = _mm_add_epi32(r1, r2);
  const __m128i t0 = _mm_sub_epi32(r0, r3), t1 = _mm_sub_epi32(r1, r2);
  r0 = _mm_add_epi32(s0, s1);
  r1 = _mm_sub_epi32(s0, s1);
  r2 = _mm_add_epi32(t0, t1);
  r3 = _mm_sub_epi32(t0, t1);
}

void hadamard_4x4(int32_t* out, const int16_t* in) {
  __m128i r[4];
  for (int y = 0; y < 4; ++y) {
    const __m128i v = load64(in + 16 * y);
    // Sign extension without SSE4.1: pairing v with itself puts each value in the upper half of a
    // 32-bit lane, and the arithmetic shift brings it down with its sign.
    r[y] = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
  }
  hadamard4_32(r[0], r[1], r[2], r[3]);  // down the columns: output rows
  avce_sse2::transpose4x4_32(r[0], r[1], r[2], r[3]);
  hadamard4_32(r[0], r[1], r[2], r[3]);  // along the rows: output columns
  // Unlike the cost functions, this one hands out the coefficients themselves, so their row and
  // column order has to be restored.
  avce_sse2::transpose4x4_32(r[0], r[1], r[2], r[3]);
  for (int y = 0; y < 4; ++y) storeu(out + 16 * y, r[y]);
}

int32_t sum_abs_4x4(const int32_t* in) {
  __m128i s = _mm_setzero_si128();
  for (int y = 0; y < 4; ++y) {
    const __m128i v = loadu(in + 16 * y);
    const __m128i sign = _mm_srai_epi32(v, 31);
    // Flipping the bits of a negative value and subtracting its mask of -1 negates it: -5 becomes
    // 4, then 5. Other values have a zero mask and pass unchanged.
    s = _mm_add_epi32(s, _mm_sub_epi32(_mm_xor_si128(v, sign), sign));
  }
  return add4(s);
}

// Coefficient 0 over 4, truncated toward zero as C division does.
inline int32_t quarter(int32_t v) { return (v + ((v >> 31) & 3)) >> 2; }

// hadamard_pair adds every magnitude to abs, coefficients 0 included, so those are also totalled
// in dc_abs and taken off at the end. For a residual of 1 everywhere each block has coefficient 0
// = 16 and no others: abs and dc_abs are both 256, the quartered values are 4, their transform
// adds 64, and the cost is 64.
int32_t hadamard_cost_16x16(const uint8_t* a, const uint8_t* b) {
  const __m128i z = _mm_setzero_si128();
  __m128i abs = z;
  int32_t dc[16], dc_abs = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i lo[4], hi[4];
    for (int y = 0; y < 4; ++y) {
      const __m128i va = loadu(a + 16 * (4 * i + y)), vb = loadu(b + 16 * (4 * i + y));
      lo[y] = _mm_sub_epi16(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z));
      hi[y] = _mm_sub_epi16(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z));
    }
    const __m128i d0 = hadamard_pair(lo, abs), d1 = hadamard_pair(hi, abs);
    // The extraction yields an unsigned 16-bit value, so the cast is what restores the sign: -16
    // would otherwise read as 65,520.
    const int32_t h[4] = {int16_t(_mm_extract_epi16(d0, 0)), int16_t(_mm_extract_epi16(d0, 4)),
                          int16_t(_mm_extract_epi16(d1, 0)), int16_t(_mm_extract_epi16(d1, 4))};
    for (int j = 0; j < 4; ++j) {
      dc_abs += h[j] < 0 ? -h[j] : h[j];
      // Block row i and block column j give a 4x4 array in raster order, which is loaded below as
      // four rows.
      dc[4 * i + j] = quarter(h[j]);
    }
  }
  // The coefficients 0 through the same transform, in 32-bit lanes.
  __m128i r[4];
  for (int y = 0; y < 4; ++y) r[y] = loadu(dc + 4 * y);
  hadamard4_32(r[0], r[1], r[2], r[3]);
  avce_sse2::transpose4x4_32(r[0], r[1], r[2], r[3]);
  hadamard4_32(r[0], r[1], r[2], r[3]);
  for (int y = 0; y < 4; ++y) {
    const __m128i sign = _mm_srai_epi32(r[y], 31);
    abs = _mm_add_epi32(abs, _mm_sub_epi32(_mm_xor_si128(r[y], sign), sign));
  }
  return add4(abs) - dc_abs;
}

}  // namespace

// Assigns every member of the table without reading it, so k may arrive uninitialised. The AVX2
// counterpart replaces only some members and has to run after this one for its choices to last.
void avce_block_kernels_sse2(avce_block_kernels* k) {
  k->copy_blk_4x4 = copy_blk<4, 4>;
  k->copy_blk_4x8 = copy_blk<4, 8>;
  k->copy_blk_8x4 = copy_blk<8, 4>;
  k->copy_blk_8x8 = copy_blk<8, 8>;
  k->copy_blk_8x16 = copy_blk<8, 16>;
  k->copy_blk_16x8 = copy_blk<16, 8>;
  k->copy_blk_16x16 = copy_blk<16, 16>;
  k->sad_blk_4x4 = sad_blk<4, 4, false>;
  k->sad_blk_8x4 = sad_blk<8, 4, false>;
  k->sad_blk_4x8 = sad_blk<4, 8, false>;
  k->sad_blk_8x8 = sad_blk<8, 8, false>;
  k->sad_blk_8x16 = sad_blk<8, 16, false>;
  // The 16-wide SADs use aligned loads, relying on the 16-byte boundaries the table demands of
  // both blocks.
  k->sad_blk_16x8 = sad_blk<16, 8, true>;
  k->sad_blk_16x16 = sad_blk<16, 16, true>;
  k->ssd_blk_4x4 = ssd_blk<4, 4>;
  k->ssd_blk_8x8 = ssd_blk<8, 8>;
  k->ssd_blk_8x16 = ssd_blk<8, 16>;
  k->ssd_blk_16x16 = ssd_blk<16, 16>;
  k->ssd_blk_16x8 = ssd_blk<16, 8>;
  k->satd_blk_4x4 = satd_blk_4x4;
  k->satd_blk_8x8 = satd_blk_8<8>;
  k->satd_blk_8x16 = satd_blk_8<16>;
  k->satd8_blk_8x8 = satd8_blk_8x8;
  k->diff_blk_4x4 = diff_blk<4, 4, false>;
  k->diff_blk_8x8 = diff_blk<8, 8, true>;
  // The 8x16 difference takes a destination at any address, unlike the 8x8 one, hence the
  // differing flag.
  k->diff_blk_8x16 = diff_blk<8, 16, false>;
  k->diff_blk_16x16 = diff_blk<16, 16, true>;
  k->hadamard_4x4 = hadamard_4x4;
  k->sum_abs_4x4 = sum_abs_4x4;
  k->hadamard_cost_16x16 = hadamard_cost_16x16;
}
