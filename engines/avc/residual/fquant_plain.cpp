// The plain members of the fused forward kernels: the plain transform and
// quantiser in turn; for four 4x4 blocks stored for the blocks with a
// nonzero level.
#include <cstring>

#include "residual/tq_kernels.h"

// Each block is transformed and quantised in local buffers, and coef and level are written only
// when a level survives, so a block whose mask bit is clear leaves its 16 entries there untouched.
// dc is filled for all four blocks. Bits 0..3 of the result flag any nonzero level, bits 4..7 one
// at positions 1..15.
uint32_t tq_fquant4x4x4_plain(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                              const int32_t* q, const int32_t* round, int32_t shift,
                              const int32_t* d, int32_t per) {
  uint32_t mask = 0;
  for (int b = 0; b < 4; ++b) {
    alignas(16) int32_t c[16], l[16];
    // Residual rows are 16 entries apart: block 3 starts at 64 + 4 = 68, row 4, column 4.
    tq_fdct4x4_plain(c, resid + 64 * (b / 2) + 4 * (b % 2));
    // Read before the quantiser is handed c, so dc keeps the transform's own coefficient 0.
    dc[b] = c[0];
    tq_quant4x4_plain(c, q, l, round, shift, d, per);
    int32_t ac = 0;
    for (int i = 1; i < 16; ++i) ac |= l[i];
    if (!(ac | l[0])) continue;
    mask |= 1u << b;
    // Block 2 with only a level at position 0 gives 0x04; one further on makes it 0x44.
    if (ac) mask |= 16u << b;
    std::memcpy(coef + 16 * b, c, sizeof(c));
    std::memcpy(level + 16 * b, l, sizeof(l));
  }
  return mask;
}

uint32_t tq_fquant4x4_plain(int32_t* coef, int32_t* level, const int16_t* resid, const int32_t* q,
                            const int32_t* round, int32_t shift, const int32_t* d, int32_t per) {
  alignas(16) int32_t c[16], l[16];
  tq_fdct4x4_plain(c, resid);
  tq_quant4x4_plain(c, q, l, round, shift, d, per);
  int32_t any = 0;
  for (int i = 0; i < 16; ++i) any |= l[i];
  // Returning here leaves the caller's coef and level as they were.
  if (!any) return 0;
  std::memcpy(coef, c, sizeof(c));
  std::memcpy(level, l, sizeof(l));
  return 1;
}

uint32_t tq_fquant8x8_plain(int32_t* coef, uint32_t* level, const int16_t* resid, const int32_t* q,
                            const int32_t* round, int32_t shift, const int32_t* d, int32_t per) {
  // The transform's row pass writes over its input; the caller's stays.
  alignas(16) int16_t rows[128];
  alignas(16) int32_t c[64];
  for (int y = 0; y < 8; ++y) std::memcpy(rows + 16 * y, resid + 16 * y, 8 * sizeof(int16_t));
  tq_fdct8x8_plain(c, rows);
  // The quantiser writes straight into level, so unlike coef it is not held back when the result
  // is 0.
  if (!tq_quant8x8_plain(c, level, q, round, shift, d, per)) return 0;
  std::memcpy(coef, c, sizeof(c));
  return 1;
}

uint32_t tq_fquant8x8x4_plain(int32_t* coef, uint32_t* level, uint64_t* raster,
                              const int16_t* resid, const int32_t* q, const int32_t* round,
                              int32_t shift, const int32_t* d, int32_t per) {
  uint32_t any = 0;
  for (int b = 0; b < 4; ++b) {
    uint32_t* l = level + 64 * b;
    const uint32_t f = tq_fquant8x8_plain(coef + 64 * b, l, resid + 128 * (b / 2) + 8 * (b % 2), q,
                                          round, shift, d, per);
    uint64_t r = 0;
    // The low 16 bits hold the magnitude and bit 16 the sign, so -3 is 0x10003 and the mask tests
    // magnitude alone.
    for (int p = 0; p < 64; ++p)
      if (l[p] & 0xFFFF) r |= uint64_t(1) << p;
    raster[b] = r;
    any |= f << b;
  }
  return any;
}

uint32_t tq_fquant4x4x16_plain(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                               const int32_t* q, const int32_t* round, int32_t shift,
                               const int32_t* d, int32_t per) {
  uint32_t mask = 0;
  for (int b8 = 0; b8 < 4; ++b8) {
    const uint32_t m =
        tq_fquant4x4x4_plain(coef + 64 * b8, level + 64 * b8, dc + 4 * b8,
                             resid + 128 * (b8 / 2) + 8 * (b8 % 2), q, round, shift, d, per);
    // Regroups the flags by kind: m = 0x11 from quarter 1 becomes 0x100010.
    mask |= ((m & 15) << (4 * b8)) | ((m >> 4) << (16 + 4 * b8));
  }
  return mask;
}
