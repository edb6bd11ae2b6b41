// The plain members of the quantiser kernels. Their arithmetic is that of
// the wide members lane for lane: 32-bit products and sums that wrap, the
// magnitude sum shifted as an unsigned value (it is |c| q + round, never
// negative), and the reconstruction multiplying 16-bit halves.
#include <algorithm>

#include "residual/tq_kernels.h"

namespace {

// ((l d) << per + add) >> bits, with the 16-bit product of the wide
// members; d is below 32768 for every list.
int32_t rescale(int32_t level, int32_t d, int32_t per, int32_t add, int32_t bits) {
  const uint32_t p = uint32_t(int32_t(int16_t(level)) * int32_t(int16_t(d)));
  return int32_t((p << per) + uint32_t(add)) >> bits;
}

int16_t saturate16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

void tq_quant4x4_plain(int32_t* coef, const int32_t* q, int32_t* level, const int32_t* round,
                       int32_t shift, const int32_t* d, int32_t per) {
  for (int p = 0; p < 16; ++p) {
    const int32_t c = coef[p];
    const uint32_t s = c < 0 ? ~0u : 0u;
    const uint32_t a = (uint32_t(c) ^ s) - s;
    const uint32_t l = (a * uint32_t(q[p]) + uint32_t(round[p])) >> shift;
    const int32_t v = int32_t((l ^ s) - s);
    level[p] = v;
    coef[p] = rescale(v, d[p], per, 8, 4);
  }
}

uint32_t tq_quant8x8_plain(int32_t* coef, uint32_t* level, const int32_t* q, const int32_t* round,
                           int32_t shift, const int32_t* d, int32_t per) {
  uint32_t any = 0;
  for (int p = 0; p < 64; ++p) {
    const int32_t c = coef[p];
    const int32_t a = std::abs(std::max<int32_t>(saturate16(c), -32767));
    const int32_t q_lo = saturate16(q[p] >> 1), q_hi = saturate16(q[p] - (q[p] >> 1));
    const uint32_t l = (uint32_t(a * q_lo + a * q_hi) + uint32_t(round[p])) >> shift;
    level[p] = l | (c < 0 && l ? 0x10000u : 0u);
    any |= l;
  }
  if (!any) return 0;
  for (int p = 0; p < 64; ++p) {
    const int32_t m = int32_t(level[p] & 0xFFFF);
    coef[p] = rescale(level[p] >> 16 ? -m : m, d[p], per, 32, 6);
  }
  return 1;
}
