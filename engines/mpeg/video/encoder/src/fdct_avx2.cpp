// Forward DCT, AVX2 member: the plain member's steps, lane for lane, with
// two rows (then two columns) of the block in each register, one in each
// half. Where the two halves of a step differ only by a constant, a shift
// or a sign, one instruction does both with a constant pair (a shift as a
// multiply by its power of two, both wrapping at 16 bits); where a step
// combines two rows, one half is swapped in first.
#include <immintrin.h>

#include "fdct_constants.h"
#include "mve_members.h"

namespace {

using namespace mve_fdct_k;

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.
#define MVE_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Constants as memory operands: built from immediates, each would take a
// move, a transfer and a broadcast.
template <int16_t Lo, int16_t Hi>
struct Lanes {
  alignas(32) static constexpr int16_t v[16] = {Lo, Lo, Lo, Lo, Lo, Lo, Lo, Lo,
                                                Hi, Hi, Hi, Hi, Hi, Hi, Hi, Hi};
};
// Lo in the low half, Hi in the high one.
template <int16_t Lo, int16_t Hi = Lo>
MVE_AVX2 __m256i pair() {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(Lanes<Lo, Hi>::v));
}
MVE_AVX2 __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
MVE_AVX2 __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
MVE_AVX2 __m256i mulhi(__m256i a, __m256i c) { return _mm256_mulhi_epi16(a, c); }
MVE_AVX2 __m256i mullo(__m256i a, __m256i c) { return _mm256_mullo_epi16(a, c); }
template <int N>
MVE_AVX2 __m256i shl(__m256i a) {
  return _mm256_slli_epi16(a, N);
}
template <int N>
MVE_AVX2 __m256i sar(__m256i a) {
  return _mm256_srai_epi16(a, N);
}
// The halves exchanged.
MVE_AVX2 __m256i swap(__m256i a) { return _mm256_permute4x64_epi64(a, 0x4E); }
// The low halves of a and b, and the high halves.
MVE_AVX2 __m256i lows(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x20); }
MVE_AVX2 __m256i highs(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x31); }
// The low half of a with the high half of b; the high half of a with the
// low half of b.
MVE_AVX2 __m256i low_high(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x30); }
MVE_AVX2 __m256i high_low(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x21); }
// The low half in both halves.
MVE_AVX2 __m256i low_twice(__m256i a) { return _mm256_permute4x64_epi64(a, 0x44); }
// (x + swap(x) | x - swap(x)) of the low halves: the sum and the
// difference of the two halves of x.
MVE_AVX2 __m256i sum_difference(__m256i x) {
  const __m256i s = swap(x);
  return lows(add(x, s), sub(x, s));
}
// m plus the low half of t, m minus its high half.
MVE_AVX2 __m256i plus_minus(__m256i m, __m256i t) {
  return add(m, _mm256_sign_epi16(t, pair<1, -1>()));
}

}  // namespace

__attribute__((target("avx2"))) int16_t* mve_fdct_avx2(int16_t* block) {
  // Pass 1: rows as vectors of the eight columns; rows 0|1, 2|3, 4|5 and
  // 6|7 lie next to each other.
  const __m256i r01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i r23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16));
  const __m256i r54 = swap(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)));
  const __m256i r76 = swap(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 48)));
  __m256i y04, y17, y26, y35;
  {
    const __m256i s01 = add(r01, r76), d01 = sub(r01, r76);  // s0|s1, d0|d1
    const __m256i s23 = add(r23, r54), d23 = sub(r23, r54);  // s2|s3, d2|d3
    const __m256i s32 = swap(s23);
    const __m256i ab = add(s01, s32), cd = sub(s01, s32);  // a|b, c|d
    y04 = shl<3>(sum_difference(ab));
    const __m256i m = mulhi(shl<4>(add(cd, swap(cd))), pair<K2>());
    y26 = plus_minus(m, mulhi(mullo(cd, pair<16, 32>()), pair<K7, K6>()));
    const __m256i d03 = low_high(d01, d23), d12 = high_low(d01, d23);
    const __m256i p = mulhi(shl<4>(add(d03, swap(d03))), pair<K3>());
    const __m256i t03 = plus_minus(p, mulhi(shl<6>(d03), pair<K5, K4>()));  // t0|t3
    const __m256i q = mulhi(shl<5>(low_twice(sub(swap(d12), d12))), pair<K1>());
    const __m256i t12 = add(mulhi(mullo(d12, pair<64, 16>()), pair<K8, K9>()), q);  // t1|t2
    const __m256i u = sar<1>(sub(t03, t12));                                        // u0|u3
    y17 = add(t12, u);
    const __m256i e = mulhi(sum_difference(u), pair<K10>());
    y35 = add(e, e);
  }
  // Transpose: rows 0-3 in the low halves, 4-7 in the high ones, each half
  // transposed on its own; then the column halves are joined.
  const __m256i y15 = low_high(y17, y35), y37 = low_high(y35, y17);
  const __m256i a0 = _mm256_unpacklo_epi16(y04, y15), a1 = _mm256_unpackhi_epi16(y04, y15);
  const __m256i a2 = _mm256_unpacklo_epi16(y26, y37), a3 = _mm256_unpackhi_epi16(y26, y37);
  const __m256i z01 = _mm256_permute4x64_epi64(_mm256_unpacklo_epi32(a0, a2), 0xD8);
  const __m256i z23 = _mm256_permute4x64_epi64(_mm256_unpackhi_epi32(a0, a2), 0xD8);
  const __m256i z54 = swap(_mm256_permute4x64_epi64(_mm256_unpacklo_epi32(a1, a3), 0xD8));
  const __m256i z76 = swap(_mm256_permute4x64_epi64(_mm256_unpackhi_epi32(a1, a3), 0xD8));
  // Pass 2: columns as vectors of the eight vertical frequencies.
  const __m256i s01 = sar<1>(add(z01, z76)), d01 = sub(z01, z76);
  const __m256i s23 = sar<1>(add(z23, z54)), d23 = sub(z23, z54);
  const __m256i s32 = swap(s23);
  const __m256i ab = sar<1>(add(s01, s32)), cd = sub(s01, s32);
  const __m256i o04 = sum_difference(ab);
  const __m256i h = sar<1>(cd);  // ch|dh
  __m256i m = mulhi(add(h, swap(h)), pair<K2>());
  m = add(m, m);
  const __m256i o26 = add(m, mullo(mulhi(shl<1>(h), pair<K7, K6>()), pair<1, -2>()));
  const __m256i e03 = sar<1>(low_high(d01, d23)), e12 = sar<1>(high_low(d01, d23));
  const __m256i p = sar<1>(mulhi(add(e03, swap(e03)), pair<K3>()));
  const __m256i t03 = plus_minus(p, mulhi(shl<1>(e03), pair<K5, K4>()));
  const __m256i q = mulhi(low_twice(sub(swap(e12), e12)), pair<K1>());
  const __m256i x12 = mulhi(mullo(e12, pair<2, 1>()), pair<K8, K9>());
  const __m256i t12 = add(_mm256_blend_epi32(x12, sar<1>(x12), 0xF0), q);
  const __m256i u = sub(t03, t12);
  const __m256i o17 = add(t03, t12);
  const __m256i o35 = shl<2>(mulhi(sum_difference(sar<1>(u)), pair<K10>()));
  // Output rows h = 0|1, 2|3, 4|5, 6|7.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(block), lows(o04, o17));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16), lows(o26, o35));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 32), highs(o04, o35));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 48), highs(o26, o17));
  return block;
}
