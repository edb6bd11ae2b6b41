// Block search on decimated pictures, AVX2 members for 8-wide blocks: a
// 32-sample load of a reference row against the current row in all four
// quarters gives the row's SAD at four positions eight columns apart.
// Windows narrower than one run of 32 columns go to the SSE2 member.
#include <immintrin.h>

#include "mve_members.h"

namespace {

const mve_routines& sse2_members() {
  static const mve_routines t = [] {
    mve_routines r{};
    mve_select_coarse_search_sse2(&r);
    return r;
  }();
  return t;
}

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.

// The SADs of the H-row block at q, q + sx, q + 2 sx and q + 3 sx, in
// 16-bit lanes 0 to 3 of the four 64-bit lanes (each lane eight columns
// on). Row by row, so that each row of the current block is used four
// times while it is in hand.
template <int H>
__attribute__((target("avx2"))) inline __m256i four(const uint8_t* q, int sx, int pitch,
                                                    const __m256i* c) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
#pragma GCC unroll 8
  for (int r = 0; r < H; ++r) {
    const uint8_t* row = q + r * pitch;
    s0 = _mm256_add_epi64(
        s0, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), c[r]));
    s1 = _mm256_add_epi64(
        s1, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + sx)), c[r]));
    s2 = _mm256_add_epi64(
        s2,
        _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * sx)), c[r]));
    s3 = _mm256_add_epi64(
        s3,
        _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 3 * sx)), c[r]));
  }
  return _mm256_or_si256(_mm256_or_si256(s0, _mm256_slli_epi64(s1, 16)),
                         _mm256_or_si256(_mm256_slli_epi64(s2, 32), _mm256_slli_epi64(s3, 48)));
}

// Runs of 4 * G positions, 16 to a register, compared in raster order
// (strictly smaller wins): only a run whose least SAD is below the best so
// far is looked through, for the first position holding it. The last run
// of a row ends at its last position and overlaps the one before, which
// cannot change the result: a position compared again is never below the
// best so far.
template <int H, int SX, int SY>
__attribute__((target("avx2"))) uint64_t search8(const uint8_t* ref, const uint8_t* cur, int x0,
                                                 int y0, int x1, int y1, int pitch,
                                                 mve_search_coarse_fn narrow) {
  constexpr int G = 8 / SX;  // position i + G is eight columns on
  static_assert(G * SX == 8 && G % 4 == 0);
  const int n = x1 >= x0 ? (x1 - x0) / SX + 1 : 0;
  if (n < 4 * G) return narrow(ref, cur, x0, y0, x1, y1, pitch);
  const int runs = (n + 4 * G - 1) / (4 * G);
  __m256i c[H];
  for (int r = 0; r < H; ++r) {
    long long row;
    __builtin_memcpy(&row, cur + r * pitch, 8);
    c[r] = _mm256_set1_epi64x(row);
  }
  int best = 65536;
  uint32_t bx = 0, by = 0;
  for (int y = y0; y <= y1; y += SY) {
    const uint8_t* p = ref + (y - y0) * pitch;
    for (int run = 0, i = 0; run < runs; ++run, i += 4 * G) {
      if (run == runs - 1) i = n - 4 * G;
      // Four positions to a register: 16-bit lane 4 * L + k % 4 holds
      // position i + k + L * G (the SADs fit 16 bits). The halves of the
      // run are named registers: an array of them went to the stack.
      const uint8_t* q = p + i * SX;
      const __m256i v0 = four<H>(q, SX, pitch, c);
      const __m256i v1 = G == 8 ? four<H>(q + 4 * SX, SX, pitch, c) : v0;
      const __m256i m = _mm256_min_epu16(v0, v1);
      const int low = _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_min_epu16(
                          _mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)))) &
                      0xffff;
      if (low >= best) continue;
      // A new best in this run: its first position in raster order.
      alignas(32) uint16_t s[2][16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(s[0]), v0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(s[1]), v1);
      for (int j = 0; j < 4 * G; ++j) {
        const int k = j % G, lane = j / G;
        if (s[k / 4][4 * lane + k % 4] == low) {
          best = low, bx = uint32_t(x0 + (i + j) * SX), by = uint32_t(y);
          break;
        }
      }
    }
  }
  return uint64_t(bx) | (uint64_t(by) << 32);
}

__attribute__((target("avx2"))) uint64_t search_8x8(const uint8_t* ref, const uint8_t* cur, int x0,
                                                    int y0, int x1, int y1, int pitch) {
  return search8<8, 1, 1>(ref, cur, x0, y0, x1, y1, pitch, sse2_members().search_8x8);
}
__attribute__((target("avx2"))) uint64_t search_8x8_step2(const uint8_t* ref, const uint8_t* cur,
                                                          int x0, int y0, int x1, int y1,
                                                          int pitch) {
  return search8<8, 2, 2>(ref, cur, x0, y0, x1, y1, pitch, sse2_members().search_8x8_step2);
}
__attribute__((target("avx2"))) uint64_t search_8x4(const uint8_t* ref, const uint8_t* cur, int x0,
                                                    int y0, int x1, int y1, int pitch) {
  return search8<4, 1, 1>(ref, cur, x0, y0, x1, y1, pitch, sse2_members().search_8x4);
}

}  // namespace

void mve_select_coarse_search_avx2(mve_routines* t) {
  sse2_members();  // made before the first search, not inside one
  t->search_8x8 = search_8x8;
  t->search_8x8_step2 = search_8x8_step2;
  t->search_8x4 = search_8x4;
}
