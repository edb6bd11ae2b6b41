// The two-block members: the plain and SSE2 ones are the one-block
// members called for each block; the choice by level.
#include "mve_members.h"
#include "video/common/pixel.h"

namespace {

// Builds the two-block members from one-block ones passed as template arguments, so the calls
// inside a pair are fixed at compile time. mve_select_block_pairs picks the set for a level, and
// mve_pairs keeps one table of them for the process. The forward pairs fetch both blocks before
// transforming either, while the inverse pairs finish block a before starting block b.
template <int16_t* (*Fdct)(int16_t*), void (*Fetch)(int16_t*, const uint8_t*, int)>
void intra_pair(int16_t* a, int16_t* b, const uint8_t* src_a, int pitch_a, const uint8_t* src_b,
                int pitch_b) {
  Fetch(a, src_a, pitch_a);
  Fetch(b, src_b, pitch_b);
  Fdct(a);
  Fdct(b);
}

template <int16_t* (*Fdct)(int16_t*), void (*Fetch)(int16_t*, const uint8_t*, int, const uint8_t*),
          uint32_t (*Exceeds)(const int16_t*, int)>
uint32_t diff_pair(int16_t* a, int16_t* b, const uint8_t* src_a, const uint8_t* pred_a, int pitch_a,
                   const uint8_t* src_b, const uint8_t* pred_b, int pitch_b, int t) {
  Fetch(a, src_a, pitch_a, pred_a);
  Fetch(b, src_b, pitch_b, pred_b);
  Fdct(a);
  Fdct(b);
  // Bit 0 stands for block a and bit 1 for block b, so 2 means only b exceeds t. The tests against
  // zero are needed because Exceeds may return a mask with several bits set.
  return uint32_t(Exceeds(a, t) != 0) | uint32_t(Exceeds(b, t) != 0) << 1;
}

template <void (*Idct)(int16_t*), void (*Write)(uint8_t*, int, const int16_t*)>
void idct_pair(int16_t* a, int16_t* b, uint8_t* dst_a, int pitch_a, uint8_t* dst_b, int pitch_b) {
  // The transform works in place: a holds samples, not coefficients, from here on.
  Idct(a);
  Write(dst_a, pitch_a, a);
  Idct(b);
  Write(dst_b, pitch_b, b);
}

}  // namespace

void mve_select_block_pairs(plat::CpuLevel level, mve_block_pairs* pairs) {
  using L = plat::CpuLevel;
  if (level >= L::AVX2) {
    // This call sets only intra, diff and exact, so the inverse pairs depend on the second one.
    mve_select_block_pairs_avx2(pairs);
    mve_select_idct_pairs_avx2(pairs);
  } else if (level >= L::SSE2) {
    pairs->intra = intra_pair<mve_fdct_sse2, mve_fetch_intra_block_sse2>;
    pairs->diff = diff_pair<mve_fdct_sse2, mve_fetch_diff_block_sse2, mve_block_exceeds_sse2>;
    pairs->exact = mve_exact_blocks_sse2;
    pairs->idct_put = idct_pair<mpv_idct_sse2, mpv_put_block_sse2>;
    pairs->idct_add = idct_pair<mpv_idct_sse2, mpv_add_block_sse2>;
  } else {
    pairs->intra = intra_pair<mve_fdct_c, mve_fetch_intra_block_c>;
    pairs->diff = diff_pair<mve_fdct_c, mve_fetch_diff_block_c, mve_block_exceeds_c>;
    pairs->exact = mve_exact_blocks_c;
    pairs->idct_put = idct_pair<mpv_idct_c, mpv_put_block_c>;
    pairs->idct_add = idct_pair<mpv_idct_c, mpv_add_block_c>;
  }
}

const mve_block_pairs& mve_pairs() {
  // Initialised once, on the first call, and constant afterwards.
  static const mve_block_pairs pairs = [] {
    mve_block_pairs p{};
    mve_select_block_pairs(plat::cpuLevel(), &p);
    return p;
  }();
  return pairs;
}
