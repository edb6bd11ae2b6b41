// The two-block forward DCT: the plain and SSE2 members are two calls of
// the one-block member; the choice by level.
#include "mve_members.h"

void mve_fdct_pair_c(int16_t* a, int16_t* b) {
  mve_fdct_c(a);
  mve_fdct_c(b);
}

void mve_fdct_pair_sse2(int16_t* a, int16_t* b) {
  mve_fdct_sse2(a);
  mve_fdct_sse2(b);
}

mve_fdct_pair_fn mve_select_fdct_pair(plat::CpuLevel level) {
  using L = plat::CpuLevel;
  if (level >= L::AVX2) return mve_fdct_pair_avx2;
  if (level >= L::SSE2) return mve_fdct_pair_sse2;
  return mve_fdct_pair_c;
}

mve_fdct_pair_fn mve_fdct_pair() {
  static const mve_fdct_pair_fn fn = mve_select_fdct_pair(plat::cpuLevel());
  return fn;
}
