// AVX2 intra members: the edge's E, A and F arrays stay in registers as
// 16-byte pieces, and each mode's samples are gathered from them by byte
// shuffles whose masks come from the mode tables at compile time, a piece
// a mode never reads costing nothing. The mode SADs never write the
// predictions; a single mode is built straight from the pieces.
#include <immintrin.h>

#include <utility>

#include "kernels/intra_edge.h"
#include "kernels/intra_kernels.h"
#include "kernels/intra_pick_sse2.h"
#include "kernels/sse2_access.h"

namespace {

using avce_intra::kModes;

// Shuffle masks: for mode m, output register v (four rows of a 4x4 block,
// two rows of an 8x8 one) and source piece k (16 bytes of E|A|F), the
// index of each output byte in that piece, or 0x80 where it comes from
// another piece.
template <int Size>
struct Masks {
  // A register holds 16 samples, so a 4x4 block fits in one and an 8x8 block takes four.
  static constexpr int kParts = Size == 4 ? 1 : 4;
  // E, A and F are each as long as the edge: 3 x 16 bytes for the 4x4 edge, 3 x 32 bytes for the
  // 8x8 one, cut into pieces of 16.
  static constexpr int kPieces = Size == 4 ? 3 : 6;
  // gather_piece uses aligned loads on these masks. Each mask is 16 bytes long, so aligning the
  // array aligns every one of them.
  alignas(16) uint8_t at[kModes][kParts][kPieces][16];
  bool used[kModes][kParts][kPieces];
};

// Turns the sample-by-sample mode tables into shuffle masks. It has to stay constexpr, because
// gather_piece picks its branch from the used flags at compile time.
template <int Size>
constexpr Masks<Size> make_masks() {
  const avce_intra::DirTable& t = Size == 4 ? avce_intra::kTable4 : avce_intra::kTable8;
  Masks<Size> r{};
  for (int m = 0; m < kModes; ++m)
    for (int v = 0; v < Masks<Size>::kParts; ++v)
      for (int k = 0; k < Masks<Size>::kPieces; ++k) {
        r.used[m][v][k] = false;
        for (int i = 0; i < 16; ++i) {
          // Output byte i of register v: row y, column x of the block.
          const int y = Size == 4 ? i / 4 : 2 * v + i / 8, x = Size == 4 ? i % 4 : i % 8;
          // The table entry is an index into E|A|F. For a 4x4 block, 21 is piece 21 / 16 = 1 at
          // byte 21 % 16 = 5, that is A[5].
          const int from = t.at[m][Size * y + x];
          // Mode 2 is DC and does not come from the edge, so its masks stay at 0x80 and its pieces
          // stay unused.
          const bool here = m != 2 && from / 16 == k;
          // A mask byte with its top bit set makes the shuffle write 0, which lets the pieces be
          // joined by OR.
          r.at[m][v][k][i] = uint8_t(here ? from % 16 : 0x80);
          r.used[m][v][k] = r.used[m][v][k] || here;
        }
      }
  return r;
}

template <int Size>
inline constexpr Masks<Size> kMasks = make_masks<Size>();

// Gives (a + 2 b + c + 2) >> 2 without widening to 16 bits. The byte average rounds up, so taking
// off the odd bit of a + c leaves the floor of their half, and the second average supplies the
// final rounding. For a = 1, b = 2, c = 4: 3 - 1 = 2, then avg(2, 2) = 2, the same as 11 >> 2.
__attribute__((target("avx2"))) inline __m128i three_tap(__m128i a, __m128i b, __m128i c) {
  const __m128i odd = _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1));
  return _mm_avg_epu8(_mm_subs_epu8(_mm_avg_epu8(a, c), odd), b);
}

template <int Size, int M, int V, int K>
__attribute__((target("avx2"))) inline __m128i gather_piece(const __m128i* pieces) {
  if constexpr (kMasks<Size>.used[M][V][K]) {
    return _mm_shuffle_epi8(
        pieces[K], _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks<Size>.at[M][V][K])));
  } else {
    return _mm_setzero_si128();
  }
}

template <int Size, int M, int V, int... K>
__attribute__((target("avx2"))) inline __m128i gather(const __m128i* pieces,
                                                      std::integer_sequence<int, K...>) {
  // Each output byte is non-zero in at most one piece, the one its table entry points into, so OR
  // assembles the register without blending.
  __m128i r = _mm_setzero_si128();
  ((r = _mm_or_si128(r, gather_piece<Size, M, V, K>(pieces))), ...);
  return r;
}

// Mode M's SAD as the two halves of a register.
template <int Size, int M, int... V>
__attribute__((target("avx2"))) inline __m128i mode_sad_halves(const __m128i* pieces,
                                                               const __m128i* cur,
                                                               std::integer_sequence<int, V...>) {
  // _mm_sad_epu8 leaves one sum per 8 bytes in each 64-bit half. The halves are added up over the
  // registers of the block and only joined by the caller.
  __m128i s = _mm_setzero_si128();
  ((s = _mm_add_epi64(
        s, _mm_sad_epu8(cur[V],
                        gather<Size, M, V>(
                            pieces, std::make_integer_sequence<int, Masks<Size>::kPieces>{})))),
   ...);
  return s;
}

template <int Size, int M, int... V>
__attribute__((target("avx2"))) inline int32_t mode_sad(const __m128i* pieces, const __m128i* cur,
                                                        std::integer_sequence<int, V...> parts) {
  const __m128i s = mode_sad_halves<Size, M>(pieces, cur, parts);
  // The low 32 bits of each half are enough: an 8x8 block puts at most 32 * 255 = 8160 in one
  // half.
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

// Expands to one call per mode, each with its own masks. sad[2] is left unwritten, and the caller
// has to fill it from dc.
template <int Size, int... M>
__attribute__((target("avx2"))) inline void all_modes(const __m128i* pieces, const __m128i* cur,
                                                      int32_t sad[9],
                                                      std::integer_sequence<int, M...>) {
  ((M == 2 ? void()
           : void(sad[M] = mode_sad<Size, M>(
                      pieces, cur, std::make_integer_sequence<int, Masks<Size>::kParts>{}))),
   ...);
}

template <int Size>
__attribute__((target("avx2"))) inline void load_pieces(const uint8_t* edge, __m128i* pieces) {
  if constexpr (Size == 4) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edge));
    // The byte shifts bring in 0 at the ends, so A[15], F[0] and F[15] are computed from a missing
    // neighbour. The plain member stores 0 there instead, so the members agree only while the mode
    // tables avoid these entries.
    const __m128i next = _mm_srli_si128(e, 1), prev = _mm_slli_si128(e, 1);
    pieces[0] = e;
    pieces[1] = _mm_avg_epu8(e, next);
    pieces[2] = three_tap(prev, e, next);
  } else {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edge));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edge + 16));
    // The neighbours must cross the seam between the two halves: alignr by 1 puts edge[16] at the
    // end of next_lo, and alignr by 15 puts edge[15] at the start of prev_hi. Only the outer ends
    // take in a 0.
    const __m128i next_lo = _mm_alignr_epi8(hi, lo, 1), next_hi = _mm_srli_si128(hi, 1);
    const __m128i prev_lo = _mm_slli_si128(lo, 1), prev_hi = _mm_alignr_epi8(hi, lo, 15);
    pieces[0] = lo;
    pieces[1] = hi;
    pieces[2] = _mm_avg_epu8(lo, next_lo);
    pieces[3] = _mm_avg_epu8(hi, next_hi);
    pieces[4] = three_tap(prev_lo, lo, next_lo);
    pieces[5] = three_tap(prev_hi, hi, next_hi);
  }
}

// Register v of a block (rows 16 bytes apart) back into the block.
template <int Size>
__attribute__((target("avx2"))) inline void store_part(uint8_t* p, __m128i v) {
  if constexpr (Size == 4) {
    // The four rows lie one after another in the register, so each further shift by 4 bytes brings
    // the next row to the bottom.
    avce_sse2::store32(p, v);
    avce_sse2::store32(p + 16, _mm_srli_si128(v, 4));
    avce_sse2::store32(p + 32, _mm_srli_si128(v, 8));
    avce_sse2::store32(p + 48, _mm_srli_si128(v, 12));
  } else {
    avce_sse2::store64(p, v);
    avce_sse2::store64(p + 16, _mm_srli_si128(v, 8));
  }
}

template <int Size>
__attribute__((target("avx2"))) void sad_all(const uint8_t* src, const uint8_t* edge, int32_t dc,
                                             int32_t sad[9]) {
  constexpr int kParts = Masks<Size>::kParts;
  __m128i pieces[Masks<Size>::kPieces];
  load_pieces<Size>(edge, pieces);
  __m128i cur[kParts];
  // Register v starts at row 2 v of an 8x8 block, hence 32 bytes per step. This must match the row
  // numbering in make_masks, or source and prediction rows would be paired wrongly.
  for (int v = 0; v < kParts; ++v) cur[v] = avce_sse2::load_block_rows<Size>(src + 32 * v);
  all_modes<Size>(pieces, cur, sad, std::make_integer_sequence<int, kModes>{});
  const __m128i fill = _mm_set1_epi8(char(dc));
  __m128i s = _mm_setzero_si128();
  for (int v = 0; v < kParts; ++v) s = _mm_add_epi64(s, _mm_sad_epu8(cur[v], fill));
  sad[2] = _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

// As all_modes, but the sums stay in registers for pick_mode. s[2] is not set here.
template <int Size, int... M>
__attribute__((target("avx2"))) inline void all_mode_halves(const __m128i* pieces,
                                                            const __m128i* cur, __m128i* s,
                                                            std::integer_sequence<int, M...>) {
  ((M == 2 ? void()
           : void(s[M] = mode_sad_halves<Size, M>(
                      pieces, cur, std::make_integer_sequence<int, Masks<Size>::kParts>{}))),
   ...);
}

// The cheapest mode with the SADs kept in registers.
template <int Size>
__attribute__((target("avx2"))) int32_t best(const uint8_t* src, const uint8_t* edge, int32_t dc,
                                             uint32_t allowed, int32_t predicted, int32_t penalty,
                                             int32_t* cost) {
  constexpr int kParts = Masks<Size>::kParts;
  __m128i pieces[Masks<Size>::kPieces];
  load_pieces<Size>(edge, pieces);
  __m128i cur[kParts];
  for (int v = 0; v < kParts; ++v) cur[v] = avce_sse2::load_block_rows<Size>(src + 32 * v);
  __m128i s[kModes];
  all_mode_halves<Size>(pieces, cur, s, std::make_integer_sequence<int, kModes>{});
  const __m128i fill = _mm_set1_epi8(char(dc));
  // The DC entry has to be completed before pick_mode, which is handed all nine registers.
  s[2] = _mm_setzero_si128();
  for (int v = 0; v < kParts; ++v) s[2] = _mm_add_epi64(s[2], _mm_sad_epu8(cur[v], fill));
  return avce_sse2::pick_mode(s, allowed, predicted, penalty, cost);
}

template <int Size, int M, int... V>
__attribute__((target("avx2"))) inline void build_mode(uint8_t* dst, const __m128i* pieces,
                                                       std::integer_sequence<int, V...>) {
  (store_part<Size>(
       dst + 32 * V,
       gather<Size, M, V>(pieces, std::make_integer_sequence<int, Masks<Size>::kPieces>{})),
   ...);
}

// Turns the run-time mode into a template argument by comparing it with each M in turn. A mode
// outside 0 to 8 matches none and writes nothing.
template <int Size, int... M>
__attribute__((target("avx2"))) inline void build_by_mode(uint8_t* dst, const __m128i* pieces,
                                                          int32_t mode,
                                                          std::integer_sequence<int, M...>) {
  ((mode == M
        ? build_mode<Size, M>(dst, pieces, std::make_integer_sequence<int, Masks<Size>::kParts>{})
        : void()),
   ...);
}

template <int Size>
__attribute__((target("avx2"))) void build(uint8_t* dst, const uint8_t* edge, int32_t dc,
                                           int32_t mode) {
  // DC must be handled first, since the masks of mode 2 select no bytes and would build a block of
  // zeros. The edge is not read on this path.
  if (mode == 2) {
    const __m128i fill = _mm_set1_epi8(char(dc));
    for (int v = 0; v < Masks<Size>::kParts; ++v) store_part<Size>(dst + 32 * v, fill);
    return;
  }
  __m128i pieces[Masks<Size>::kPieces];
  load_pieces<Size>(edge, pieces);
  build_by_mode<Size>(dst, pieces, mode, std::make_integer_sequence<int, kModes>{});
}

}  // namespace

// Replaces only the SAD, build and best members of the 4x4 and 8x8 blocks. The other fields keep
// their values, so the table must already have been filled by the plain or SSE2 function, and
// calling either of those afterwards would undo these entries.
void avce_intra_kernels_avx2(avce_intra_kernels* k) {
  k->sad4x4_all = sad_all<4>;
  k->sad8x8_all = sad_all<8>;
  k->build4x4 = build<4>;
  k->build8x8 = build<8>;
  k->best4x4 = best<4>;
  k->best8x8 = best<8>;
}
