// SSE2 intra builders: the edge averages sixteen bytes at a time, the
// three-tap values as avg(avg(a, c) - ((a ^ c) & 1), b), which equals
// (a + 2 b + c + 2) >> 2 for every input; the interleaved rows of the
// directional modes from the rows above them in a register; plane fills
// eight 16-bit lanes per step.
#include <emmintrin.h>

#include <cstring>
#include <type_traits>

#include "kernels/intra_edge.h"
#include "kernels/intra_kernels.h"
#include "kernels/intra_pick_sse2.h"
#include "kernels/sse2_access.h"

namespace {

inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

inline __m128i three_tap(__m128i a, __m128i b, __m128i c) {
  const __m128i odd = _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1));
  return _mm_avg_epu8(_mm_subs_epu8(_mm_avg_epu8(a, c), odd), b);
}

// E|A|F of an n-byte edge; the entries outside the inner range are never
// read by the tables.
template <int N>
void edge_arrays(uint8_t* eaf, const uint8_t* e) {
  alignas(16) uint8_t pad[N + 32] = {};
  std::memcpy(pad + 16, e, N);
  for (int i = 0; i < N; i += 16) {
    const __m128i prev = loadu(pad + 15 + i), cur = loadu(pad + 16 + i), next = loadu(pad + 17 + i);
    storeu(eaf + i, cur);
    storeu(eaf + N + i, _mm_avg_epu8(cur, next));
    storeu(eaf + 2 * N + i, three_tap(prev, cur, next));
  }
  eaf[2 * N - 1] = 0;
  eaf[2 * N] = 0;
  eaf[3 * N - 1] = 0;
}

// Each byte's neighbours come from the two halves by byte shifts, and the
// two ends, which keep their samples, are blended in: loads of a copy just
// stored, a byte off its stores, wait for the stores to drain, and so would
// a caller's loads of the output after byte stores into it.
void filter8x8(uint8_t* dst, const uint8_t* e) {
  const __m128i lo = loadu(e), hi = loadu(e + 16);
  const __m128i prev_lo = _mm_slli_si128(lo, 1);
  const __m128i prev_hi = _mm_or_si128(_mm_slli_si128(hi, 1), _mm_srli_si128(lo, 15));
  const __m128i next_lo = _mm_or_si128(_mm_srli_si128(lo, 1), _mm_slli_si128(hi, 15));
  const __m128i next_hi = _mm_srli_si128(hi, 1);
  const __m128i first = _mm_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i last = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
  const __m128i f_lo = three_tap(prev_lo, lo, next_lo), f_hi = three_tap(prev_hi, hi, next_hi);
  storeu(dst, _mm_or_si128(_mm_and_si128(first, lo), _mm_andnot_si128(first, f_lo)));
  storeu(dst + 16, _mm_or_si128(_mm_and_si128(last, hi), _mm_andnot_si128(last, f_hi)));
}

int32_t vertical16(uint8_t* dst, const uint8_t* top) {
  const __m128i t = loadu(top);
  for (int y = 0; y < 16; ++y) storeu(dst + 16 * y, t);
  const __m128i s = _mm_sad_epu8(t, _mm_setzero_si128());
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

template <int W>
void plane_fill(uint8_t* dst, int32_t base, int32_t b, int32_t c) {
  const __m128i step =
      _mm_mullo_epi16(_mm_set1_epi16(int16_t(b)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  __m128i row0 = _mm_add_epi16(_mm_set1_epi16(int16_t(base)), step);
  __m128i row1 = _mm_add_epi16(row0, _mm_set1_epi16(int16_t(8 * b)));
  const __m128i dy = _mm_set1_epi16(int16_t(c));
  for (int y = 0; y < W; ++y) {
    const __m128i lo = _mm_srai_epi16(row0, 5), hi = _mm_srai_epi16(row1, 5);
    const __m128i px = _mm_packus_epi16(lo, hi);
    if constexpr (W == 16) {
      storeu(dst + 16 * y, px);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16 * y), px);
    }
    row0 = _mm_add_epi16(row0, dy);
    row1 = _mm_add_epi16(row1, dy);
  }
}

// The rows the tables leave to sample-by-sample gathering follow from
// rows above them: a vertical-right row from the one two above moved one
// sample on, with one new sample at its head; a horizontal-down row from
// the one above moved two samples on, with a new pair at its head; a
// horizontal-up row from the one above moved two samples back, with a new
// pair at its tail. Each is checked against the tables where it is used.
using avce_intra::DirTable;

constexpr bool moves_on(const DirTable& t, int size, int m, int y, int dy, int k) {
  for (int x = k; x < size; ++x)
    if (t.at[m][size * y + x] != t.at[m][size * (y - dy) + x - k]) return false;
  return true;
}

constexpr bool moves_back(const DirTable& t, int size, int m, int y) {
  for (int x = 0; x + 2 < size; ++x)
    if (t.at[m][size * y + x] != t.at[m][size * (y - 1) + x + 2]) return false;
  return true;
}

constexpr bool rows_follow(const DirTable& t, int size) {
  for (int y = 2; y < size; ++y)
    if (!moves_on(t, size, 5, y, 2, 1)) return false;
  for (int y = 1; y < size; ++y)
    if (!moves_on(t, size, 6, y, 1, 2) || !moves_back(t, size, 8, y)) return false;
  return true;
}

static_assert(rows_follow(avce_intra::kTable4, 4) && rows_follow(avce_intra::kTable8, 8));

template <int Size>
using row_word = std::conditional_t<Size == 4, uint32_t, uint64_t>;

template <int Size>
inline void put_row(uint8_t* d, row_word<Size> v) {
  std::memcpy(d, &v, sizeof(v));
}

template <int Size>
inline row_word<Size> gather_row(const uint8_t* eaf, const uint8_t* at) {
  row_word<Size> v = 0;
  for (int x = 0; x < Size; ++x) v |= row_word<Size>(eaf[at[x]]) << (8 * x);
  return v;
}

// The table assembly with the rows above in registers (as the plain
// member's, which gathers the same rows sample by sample).
template <int Size>
void assemble(uint8_t* dst, const uint8_t* eaf) {
  using W = row_word<Size>;
  const DirTable& t = Size == 4 ? avce_intra::kTable4 : avce_intra::kTable8;
  const avce_intra::RowKinds& rows = Size == 4 ? avce_intra::kRows4 : avce_intra::kRows8;
  for (int m = 0; m < avce_intra::kModes; ++m) {
    if (m == 2) continue;
    uint8_t* d = dst + m * Size * 16;
    const uint8_t* at = t.at[m];
    if (m == 5) {
      // Two rows of runs, then each row from the one two above.
      W r[2] = {gather_row<Size>(eaf, at), gather_row<Size>(eaf, at + Size)};
      put_row<Size>(d, r[0]);
      put_row<Size>(d + 16, r[1]);
      for (int y = 2; y < Size; ++y) {
        W& v = r[y & 1];
        v = W(v << 8) | eaf[at[Size * y]];
        put_row<Size>(d + 16 * y, v);
      }
      continue;
    }
    if (m == 6 || m == 8) {
      W v = gather_row<Size>(eaf, at);
      put_row<Size>(d, v);
      for (int y = 1; y < Size; ++y) {
        const uint8_t* a = at + Size * y;
        v = m == 6 ? W(v << 16) | eaf[a[0]] | W(eaf[a[1]]) << 8
                   : W(v >> 16) | W(eaf[a[Size - 2]]) << (8 * (Size - 2)) |
                         W(eaf[a[Size - 1]]) << (8 * (Size - 1));
        put_row<Size>(d + 16 * y, v);
      }
      continue;
    }
    for (int y = 0; y < Size; ++y) {
      const uint8_t* a = at + Size * y;
      if (rows.kind[m][y] == 2)
        std::memset(d + 16 * y, eaf[a[0]], Size);
      else
        std::memcpy(d + 16 * y, eaf + a[0], Size);  // a run: every other mode
    }
  }
}

template <int Size, void (*Edges)(uint8_t*, const uint8_t*)>
void predict_dir(uint8_t* dst, const uint8_t* edge) {
  uint8_t eaf[12 * Size];
  Edges(eaf, edge);
  assemble<Size>(dst, eaf);
}

// Every row of the other modes is a run or a repeated sample.
constexpr bool others_plain(const avce_intra::RowKinds& rows, int size) {
  for (int m = 0; m < avce_intra::kModes; ++m)
    for (int y = 0; y < size; ++y)
      if (m != 2 && m != 5 && m != 6 && m != 8 && rows.kind[m][y] == 0) return false;
  return true;
}
static_assert(others_plain(avce_intra::kRows4, 4) && others_plain(avce_intra::kRows8, 8));

inline int32_t halves(__m128i s) {
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

// Each mode's SAD as the two halves of a register.
template <int Size>
void mode_sads(const uint8_t* src, const uint8_t* edge, int32_t dc, __m128i s[9]) {
  constexpr int kParts = Size == 4 ? 1 : 4;  // registers per block
  alignas(16) uint8_t preds[avce_intra::kModes * Size * 16];
  predict_dir<Size, edge_arrays<4 * Size>>(preds, edge);
  __m128i cur[kParts];
  for (int v = 0; v < kParts; ++v) cur[v] = avce_sse2::load_block_rows<Size>(src + 32 * v);
  const __m128i fill = _mm_set1_epi8(char(dc));
  for (int m = 0; m < avce_intra::kModes; ++m) {
    s[m] = _mm_setzero_si128();
    for (int v = 0; v < kParts; ++v)
      s[m] =
          _mm_add_epi64(s[m], _mm_sad_epu8(cur[v], m == 2 ? fill
                                                          : avce_sse2::load_block_rows<Size>(
                                                                preds + m * Size * 16 + 32 * v)));
  }
}

template <int Size>
void sad_all(const uint8_t* src, const uint8_t* edge, int32_t dc, int32_t sad[9]) {
  __m128i s[9];
  mode_sads<Size>(src, edge, dc, s);
  for (int m = 0; m < avce_intra::kModes; ++m) sad[m] = halves(s[m]);
}

template <int Size>
int32_t best(const uint8_t* src, const uint8_t* edge, int32_t dc, uint32_t allowed,
             int32_t predicted, int32_t penalty, int32_t* cost) {
  __m128i s[9];
  mode_sads<Size>(src, edge, dc, s);
  return avce_sse2::pick_mode(s, allowed, predicted, penalty, cost);
}

template <int K>
inline __m128i dword_lanes(__m128i q) {
  return _mm_shuffle_epi32(q, K * 0x55);
}

// Four rows against the vertical, DC and each row's own horizontal value
// (the four dwords of q, each a left sample four times).
inline void sad16_rows4(const uint8_t* src, __m128i t, __m128i d, __m128i q, __m128i* sv,
                        __m128i* sh, __m128i* sd) {
  const __m128i h[4] = {dword_lanes<0>(q), dword_lanes<1>(q), dword_lanes<2>(q), dword_lanes<3>(q)};
  for (int r = 0; r < 4; ++r) {
    const __m128i x = loadu(src + 16 * r);
    *sv = _mm_add_epi32(*sv, _mm_sad_epu8(x, t));
    *sh = _mm_add_epi32(*sh, _mm_sad_epu8(x, h[r]));
    *sd = _mm_add_epi32(*sd, _mm_sad_epu8(x, d));
  }
}

void sad16x16_vhd(const uint8_t* src, const uint8_t* top, const uint8_t* left, int32_t dc,
                  int32_t sad[3]) {
  const __m128i t = loadu(top), d = _mm_set1_epi8(char(dc)), l = loadu(left);
  const __m128i lo = _mm_unpacklo_epi8(l, l), hi = _mm_unpackhi_epi8(l, l);
  __m128i sv = _mm_setzero_si128(), sh = sv, sd = sv;
  sad16_rows4(src, t, d, _mm_unpacklo_epi16(lo, lo), &sv, &sh, &sd);
  sad16_rows4(src + 64, t, d, _mm_unpackhi_epi16(lo, lo), &sv, &sh, &sd);
  sad16_rows4(src + 128, t, d, _mm_unpacklo_epi16(hi, hi), &sv, &sh, &sd);
  sad16_rows4(src + 192, t, d, _mm_unpackhi_epi16(hi, hi), &sv, &sh, &sd);
  sad[0] = halves(sv), sad[1] = halves(sh), sad[2] = halves(sd);
}

// The DC rows of one row of 4x4 chroma blocks: a four times, then b.
inline __m128i chroma_dc_row(uint8_t a, uint8_t b) {
  return _mm_set1_epi64x(int64_t(uint64_t(a) * 0x01010101u | uint64_t(b) * 0x01010101u << 32));
}

void sad_chroma_vhd(const uint8_t* src, const uint8_t* top, const uint8_t* left, const uint8_t* dc,
                    int32_t rows, int32_t sad[3]) {
  const __m128i t = avce_sse2::load64(top);
  const __m128i t2 = _mm_unpacklo_epi64(t, t);
  __m128i sv = _mm_setzero_si128(), sh = sv, sd = sv;
  for (int y = 0; y < rows; y += 4) {
    // left[y..y+3] each eight times, two rows to a register.
    const __m128i l = avce_sse2::load32(left + y);
    const __m128i l8 = _mm_unpacklo_epi8(l, l);
    const __m128i l16 = _mm_unpacklo_epi16(l8, l8);
    const __m128i h01 = _mm_unpacklo_epi32(l16, l16), h23 = _mm_unpackhi_epi32(l16, l16);
    const __m128i d = chroma_dc_row(dc[y >> 1], dc[(y >> 1) + 1]);
    const __m128i x01 = avce_sse2::load_block_rows<8>(src + 16 * y);
    const __m128i x23 = avce_sse2::load_block_rows<8>(src + 16 * y + 32);
    sv = _mm_add_epi32(sv, _mm_add_epi32(_mm_sad_epu8(x01, t2), _mm_sad_epu8(x23, t2)));
    sh = _mm_add_epi32(sh, _mm_add_epi32(_mm_sad_epu8(x01, h01), _mm_sad_epu8(x23, h23)));
    sd = _mm_add_epi32(sd, _mm_add_epi32(_mm_sad_epu8(x01, d), _mm_sad_epu8(x23, d)));
  }
  sad[0] = halves(sv), sad[1] = halves(sh), sad[2] = halves(sd);
}

void chroma_dc(uint8_t* dst, const uint8_t* dc, int32_t rows) {
  for (int y = 0; y < rows; y += 4) {
    const __m128i d = chroma_dc_row(dc[y >> 1], dc[(y >> 1) + 1]);
    for (int r = 0; r < 4; ++r) avce_sse2::store64(dst + 16 * (y + r), d);
  }
}

}  // namespace

void avce_intra_kernels_sse2(avce_intra_kernels* k) {
  k->pred4x4_dir = predict_dir<4, edge_arrays<16>>;
  k->pred8x8_dir = predict_dir<8, edge_arrays<32>>;
  k->filter8x8 = filter8x8;
  k->vertical16 = vertical16;
  k->plane16 = plane_fill<16>;
  k->plane8 = plane_fill<8>;
  k->sad4x4_all = sad_all<4>;
  k->sad8x8_all = sad_all<8>;
  k->build4x4 = avce_intra::predict_one<4, edge_arrays<16>>;
  k->build8x8 = avce_intra::predict_one<8, edge_arrays<32>>;
  k->sad16x16_vhd = sad16x16_vhd;
  k->sad_chroma_vhd = sad_chroma_vhd;
  k->chroma_dc = chroma_dc;
  k->best4x4 = best<4>;
  k->best8x8 = best<8>;
}
