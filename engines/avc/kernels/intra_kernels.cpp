// The plain intra builders.
#include "kernels/intra_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernels/intra_edge.h"

namespace {

// E, then A[i] = avg(E[i], E[i + 1]), then F[i] = (E[i - 1] + 2 E[i] +
// E[i + 1] + 2) >> 2 for the inner entries.
template <int N>
void edge_arrays(uint8_t* eaf, const uint8_t* e) {
  std::memcpy(eaf, e, N);
  // Averages round up, so 10 and 13 give 24 >> 1 = 12. The last sample has no right neighbour,
  // which is why the loop stops one short.
  for (int i = 0; i + 1 < N; ++i) eaf[N + i] = uint8_t((e[i] + e[i + 1] + 1) >> 1);
  // The three slots that lack a neighbour, the last A and the first and last F, get 0 so that all
  // 3 N bytes are defined.
  eaf[2 * N - 1] = 0;
  eaf[2 * N] = 0;
  for (int i = 1; i + 1 < N; ++i)
    eaf[2 * N + i] = uint8_t((e[i - 1] + 2 * e[i] + e[i + 1] + 2) >> 2);
  eaf[3 * N - 1] = 0;
}

void filter8x8(uint8_t* dst, const uint8_t* e) {
  dst[0] = e[0];
  // Each step reads the unfiltered e[i - 1], so dst must not be the same buffer as e. The two end
  // samples have one neighbour each and pass through unchanged.
  for (int i = 1; i < 31; ++i) dst[i] = uint8_t((e[i - 1] + 2 * e[i] + e[i + 1] + 2) >> 2);
  dst[31] = e[31];
}

int32_t vertical16(uint8_t* dst, const uint8_t* top) {
  for (int y = 0; y < 16; ++y) std::memcpy(dst + 16 * y, top, 16);
  int32_t s = 0;
  for (int x = 0; x < 16; ++x) s += top[x];
  return s;
}

template <int W>
void plane_fill(uint8_t* dst, int32_t base, int32_t b, int32_t c) {
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; ++x) {
      // 16-bit lanes, as the wide member computes them.
      const int16_t v = int16_t(base + b * x + c * y);
      // Negative values shift down and clamp to 0, and values above 255 clamp to 255: v = 112
      // gives 3, v = -40 gives -2 and so 0. Rows stay 16 bytes apart for the 8-wide block too.
      dst[16 * y + x] = uint8_t(std::clamp(v >> 5, 0, 255));
    }
}

template <int Size>
void sad_all(const uint8_t* src, const uint8_t* edge, int32_t dc, int32_t sad[9]) {
  // Each mode has a slot of Size rows of 16 bytes, 64 bytes for 4x4 and 128 for 8x8. DC has a slot
  // as well, which keeps the offset of mode m a plain product.
  alignas(16) uint8_t preds[avce_intra::kModes * Size * 16];
  avce_intra::predict_dir<Size, edge_arrays<4 * Size>>(preds, edge);
  avce_intra::sad_of_modes<Size>(src, preds, dc, sad);
}

template <int Size>
int32_t best(const uint8_t* src, const uint8_t* edge, int32_t dc, uint32_t allowed,
             int32_t predicted, int32_t penalty, int32_t* cost) {
  int32_t sad[9];
  sad_all<Size>(src, edge, dc, sad);
  return avce_intra_pick(sad, allowed, predicted, penalty, cost);
}

void sad16x16_vhd(const uint8_t* src, const uint8_t* top, const uint8_t* left, int32_t dc,
                  int32_t sad[3]) {
  int32_t v = 0, h = 0, d = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int32_t s = src[16 * y + x];
      v += std::abs(s - top[x]);
      h += std::abs(s - left[y]);
      d += std::abs(s - dc);
    }
  sad[0] = v, sad[1] = h, sad[2] = d;
}

void sad_chroma_vhd(const uint8_t* src, const uint8_t* top, const uint8_t* left, const uint8_t* dc,
                    int32_t rows, int32_t sad[3]) {
  int32_t v = 0, h = 0, d = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 8; ++x) {
      const int32_t s = src[16 * y + x];
      v += std::abs(s - top[x]);
      h += std::abs(s - left[y]);
      // One DC value serves a 4x4 block: y = 5, x = 6 reads dc[2 * 1 + 1] = dc[3]. Sixteen rows
      // therefore need eight values in dc.
      d += std::abs(s - dc[2 * (y >> 2) + (x >> 2)]);
    }
  sad[0] = v, sad[1] = h, sad[2] = d;
}

void chroma_dc(uint8_t* dst, const uint8_t* dc, int32_t rows) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 8; ++x) dst[16 * y + x] = dc[2 * (y >> 2) + (x >> 2)];
}

}  // namespace

// Sets every field of the table, so it can serve as the base that a partial set of members is laid
// over.
void avce_intra_kernels_plain(avce_intra_kernels* k) {
  k->pred4x4_dir = avce_intra::predict_dir<4, edge_arrays<16>>;
  k->pred8x8_dir = avce_intra::predict_dir<8, edge_arrays<32>>;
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
  k->best4x4 = best<4>;
  k->best8x8 = best<8>;
  k->chroma_dc = chroma_dc;
}
