#pragma once
// Transform and quantiser kernels, one family of the routine table.
// Residual blocks are int16 with rows 16 entries apart; sample blocks are
// bytes with rows 16 bytes apart; coefficient blocks are int32, row-major,
// 16-byte aligned. The inverse side must equal a decoder's bit for bit.
#include <cstdint>

// Forward 4x4 core transform, rows in 16-bit then columns in 32-bit.
typedef void (*avce_fdct4x4_fn)(int32_t* out, const int16_t* resid);
// Forward 8x8 core transform; the row pass is written back over `resid`.
typedef void (*avce_fdct8x8_fn)(int32_t* out, int16_t* resid);
// Inverse transform of scaled coefficients added to `pred`, clipped to
// 0..255, into `dst`. `max_sample` is there for deeper samples and unused.
typedef void (*avce_idct4x4_add_fn)(uint8_t* dst, const uint8_t* pred, const int32_t* coef,
                                    int32_t max_sample);
typedef void (*avce_idct8x8_add_fn)(uint8_t* dst, const uint8_t* pred, const int32_t* coef,
                                    int32_t max_sample);
// idct4x4_add of two blocks side by side, the second 4 samples right of the
// first in dst and pred and its coefficients at coef + 16.
typedef void (*avce_idct4x4_add_pair_fn)(uint8_t* dst, const uint8_t* pred, const int32_t* coef,
                                         int32_t max_sample);
// idct8x8_add of two blocks side by side, the second 8 samples right of the
// first in dst and pred and its coefficients at coef + 64.
typedef void (*avce_idct8x8_add_pair_fn)(uint8_t* dst, const uint8_t* pred, const int32_t* coef,
                                         int32_t max_sample);
// The inverse 4x4 transform of a block whose only coefficient is `dc`.
typedef void (*avce_add_dc4x4_fn)(uint8_t* dst, const uint8_t* pred, int32_t dc,
                                  int32_t max_sample);
// Quantises c[16] into level[16] (signed) and replaces c by its scaled
// reconstruction: level = sign(c) (|c| q + round) >> shift,
// c' = ((int16(level) d) << per + 8) >> 4.
typedef void (*avce_quant4x4_fn)(int32_t* coef, const int32_t* q, int32_t* level,
                                 const int32_t* round, int32_t shift, const int32_t* d,
                                 int32_t per);
// The same for 8x8 blocks with the product taken as two saturated 16-bit
// halves of q; levels come out as packed entries (|level|, sign in bit 16
// when the level is nonzero and negative), c' = ((level d) << per + 32) >> 6.
// Returns 1 when any level is nonzero; else 0, and coef is left as it was
// (a block without levels is not reconstructed).
typedef uint32_t (*avce_quant8x8_fn)(int32_t* coef, uint32_t* level, const int32_t* q,
                                     const int32_t* round, int32_t shift, const int32_t* d,
                                     int32_t per);

// Forward transform and quantiser of the four 4x4 blocks of an 8x8 area of
// residuals of 8-bit samples (block b at row 4 (b / 2), column 4 (b % 2)),
// as fdct4x4 and quant4x4 give them block by block: coef[16 b] the
// block's scaled reconstruction, level[16 b] its levels and dc[b] its
// unquantised coefficient 0. Returns bit b when block b has a nonzero
// level, bit 4 + b when it has one at positions 1..15. The coefficients
// and levels of a block without a nonzero level are left as they were:
// its reconstruction is the prediction, and most blocks are such.
typedef uint32_t (*avce_fquant4x4x4_fn)(int32_t* coef, int32_t* level, int32_t* dc,
                                        const int16_t* resid, const int32_t* q,
                                        const int32_t* round, int32_t shift, const int32_t* d,
                                        int32_t per);

// Forward transform and quantiser of an 8x8 block of residuals of 8-bit
// samples, as fdct8x8 then quant8x8 give them (resid is left as it is):
// the same result, packed levels and, when a level survives, the scaled
// reconstruction in coef.
typedef uint32_t (*avce_fquant8x8_fn)(int32_t* coef, uint32_t* level, const int16_t* resid,
                                      const int32_t* q, const int32_t* round, int32_t shift,
                                      const int32_t* d, int32_t per);

// The intra 16x16 luma DC: the Hadamard transform of the 16 blocks'
// coefficients 0, halved with flooring (tq_dc4x4_forward), quantised as
// tq_quant_dc does with the factor and rounding term of position 0
// (|level| capped at `limit`, 0: none) into signed level[16] in raster
// order of the blocks. The coefficients come in the fused 4x4 kernel's
// order, the four blocks of each 8x8 quarter in turn, and are those of
// residuals of 8-bit samples (at most 16 x 255 in magnitude). Returns 1
// when any level is nonzero.
typedef uint32_t (*avce_dc4x4_quant_fn)(int32_t* level, const int32_t* quarter_dc, int32_t q,
                                        int32_t round, int32_t shift, int32_t limit);

// The 4:2:0 chroma DC: the 2x2 transform of the four blocks' coefficients
// 0 (tq_dc2x2, raster order in and out), quantised as tq_quant_dc does
// into signed level[4]; the coefficients as for dc4x4_quant. Returns 1
// when any level is nonzero.
typedef uint32_t (*avce_dc2x2_quant_fn)(int32_t* level, const int32_t* dc, int32_t q, int32_t round,
                                        int32_t shift, int32_t limit);

// fquant8x8 over the four 8x8 blocks of a macroblock's 16x16 residual
// (block b at row 8 (b / 2), column 8 (b % 2)), block b's outputs at
// coef + 64 b and level + 64 b, with the same quantiser for all four: the
// quantiser's set-up is made once. raster[b] gets the raster positions of
// block b's nonzero levels (0 without any). Returns bit b when block b
// has a nonzero level.
typedef uint32_t (*avce_fquant8x8x4_fn)(int32_t* coef, uint32_t* level, uint64_t* raster,
                                        const int16_t* resid, const int32_t* q,
                                        const int32_t* round, int32_t shift, const int32_t* d,
                                        int32_t per);

// fquant4x4x4 over the four 8x8 quarters of a macroblock's 16x16
// residual (quarter b8 at row 8 (b8 / 2), column 8 (b8 % 2)) with the
// same quantiser, its outputs at coef + 64 b8, level + 64 b8 and
// dc + 4 b8: the quantiser's set-up is made once. Returns bit 4 b8 + b
// when block b of quarter b8 has a nonzero level, bit 16 + 4 b8 + b when
// it has one at positions 1..15.
typedef uint32_t (*avce_fquant4x4x16_fn)(int32_t* coef, int32_t* level, int32_t* dc,
                                         const int16_t* resid, const int32_t* q,
                                         const int32_t* round, int32_t shift, const int32_t* d,
                                         int32_t per);

// Forward transform and quantiser of one 4x4 block of residuals of 8-bit
// samples, as fdct4x4 then quant4x4 give it: returns 1 when a level is
// nonzero, with coef the scaled reconstruction and level the levels; else
// 0, and both are left as they were (the block reconstructs to its
// prediction).
typedef uint32_t (*avce_fquant4x4_fn)(int32_t* coef, int32_t* level, const int16_t* resid,
                                      const int32_t* q, const int32_t* round, int32_t shift,
                                      const int32_t* d, int32_t per);

struct avce_tq_kernels {
  avce_fdct4x4_fn fdct4x4;
  avce_fdct8x8_fn fdct8x8;
  avce_idct4x4_add_fn idct4x4_add;
  avce_idct8x8_add_fn idct8x8_add;
  avce_add_dc4x4_fn add_dc4x4;
  avce_quant4x4_fn quant4x4;
  avce_quant8x8_fn quant8x8;
  avce_fquant4x4x4_fn fquant4x4x4;
  avce_fquant8x8_fn fquant8x8;
  avce_dc4x4_quant_fn dc4x4_quant;
  avce_dc2x2_quant_fn dc2x2_quant;
  avce_fquant8x8x4_fn fquant8x8x4;
  avce_fquant4x4x16_fn fquant4x4x16;
  avce_fquant4x4_fn fquant4x4;
  avce_idct8x8_add_pair_fn idct8x8_add_pair;
  avce_idct4x4_add_pair_fn idct4x4_add_pair;
};

void tq_fdct4x4_plain(int32_t* out, const int16_t* resid);
void tq_fdct8x8_plain(int32_t* out, int16_t* resid);
void tq_idct4x4_add_plain(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t);
void tq_idct8x8_add_plain(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t);
void tq_add_dc4x4_plain(uint8_t* dst, const uint8_t* pred, int32_t dc, int32_t);
void tq_quant4x4_plain(int32_t* coef, const int32_t* q, int32_t* level, const int32_t* round,
                       int32_t shift, const int32_t* d, int32_t per);
uint32_t tq_quant8x8_plain(int32_t* coef, uint32_t* level, const int32_t* q, const int32_t* round,
                           int32_t shift, const int32_t* d, int32_t per);
uint32_t tq_fquant4x4x4_plain(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                              const int32_t* q, const int32_t* round, int32_t shift,
                              const int32_t* d, int32_t per);

uint32_t tq_fquant8x8_plain(int32_t* coef, uint32_t* level, const int16_t* resid, const int32_t* q,
                            const int32_t* round, int32_t shift, const int32_t* d, int32_t per);
uint32_t tq_dc4x4_quant_plain(int32_t* level, const int32_t* quarter_dc, int32_t q, int32_t round,
                              int32_t shift, int32_t limit);
uint32_t tq_dc2x2_quant_plain(int32_t* level, const int32_t* dc, int32_t q, int32_t round,
                              int32_t shift, int32_t limit);

void tq_fdct4x4_sse2(int32_t* out, const int16_t* resid);
void tq_fdct8x8_sse2(int32_t* out, int16_t* resid);
void tq_idct4x4_add_sse2(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t);
void tq_idct8x8_add_sse2(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t);
void tq_add_dc4x4_sse2(uint8_t* dst, const uint8_t* pred, int32_t dc, int32_t);
void tq_quant4x4_sse2(int32_t* coef, const int32_t* q, int32_t* level, const int32_t* round,
                      int32_t shift, const int32_t* d, int32_t per);
uint32_t tq_quant8x8_sse2(int32_t* coef, uint32_t* level, const int32_t* q, const int32_t* round,
                          int32_t shift, const int32_t* d, int32_t per);
uint32_t tq_fquant4x4x4_sse2(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                             const int32_t* q, const int32_t* round, int32_t shift,
                             const int32_t* d, int32_t per);
uint32_t tq_fquant8x8_sse2(int32_t* coef, uint32_t* level, const int16_t* resid, const int32_t* q,
                           const int32_t* round, int32_t shift, const int32_t* d, int32_t per);
uint32_t tq_dc4x4_quant_sse2(int32_t* level, const int32_t* quarter_dc, int32_t q, int32_t round,
                             int32_t shift, int32_t limit);
uint32_t tq_dc2x2_quant_sse2(int32_t* level, const int32_t* dc, int32_t q, int32_t round,
                             int32_t shift, int32_t limit);
// A pair member made of two calls of a one-block member: the second block
// Width samples right of the first and its coefficients Coefs on. The plain
// and SSE2 pairs, and the AVX2 pair where its blocks are too wide for one
// register.
template <void (*One)(uint8_t*, const uint8_t*, const int32_t*, int32_t), int32_t Width,
          int32_t Coefs>
void tq_add_pair(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t max_sample) {
  One(dst, pred, coef, max_sample);
  One(dst + Width, pred + Width, coef + Coefs, max_sample);
}

void tq_fdct8x8_avx2(int32_t* out, int16_t* resid);
void tq_idct4x4_add_pair_avx2(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t);
void tq_idct8x8_add_pair_avx2(uint8_t* dst, const uint8_t* pred, const int32_t* coef, int32_t);
uint32_t tq_quant8x8_avx2(int32_t* coef, uint32_t* level, const int32_t* q, const int32_t* round,
                          int32_t shift, const int32_t* d, int32_t per);
uint32_t tq_fquant8x8_avx2(int32_t* coef, uint32_t* level, const int16_t* resid, const int32_t* q,
                           const int32_t* round, int32_t shift, const int32_t* d, int32_t per);
uint32_t tq_fquant4x4x4_avx2(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                             const int32_t* q, const int32_t* round, int32_t shift,
                             const int32_t* d, int32_t per);
uint32_t tq_fquant8x8x4_plain(int32_t* coef, uint32_t* level, uint64_t* raster,
                              const int16_t* resid, const int32_t* q, const int32_t* round,
                              int32_t shift, const int32_t* d, int32_t per);
uint32_t tq_fquant8x8x4_sse2(int32_t* coef, uint32_t* level, uint64_t* raster, const int16_t* resid,
                             const int32_t* q, const int32_t* round, int32_t shift,
                             const int32_t* d, int32_t per);
uint32_t tq_fquant8x8x4_avx2(int32_t* coef, uint32_t* level, uint64_t* raster, const int16_t* resid,
                             const int32_t* q, const int32_t* round, int32_t shift,
                             const int32_t* d, int32_t per);
uint32_t tq_fquant4x4x16_plain(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                               const int32_t* q, const int32_t* round, int32_t shift,
                               const int32_t* d, int32_t per);
uint32_t tq_fquant4x4x16_sse2(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                              const int32_t* q, const int32_t* round, int32_t shift,
                              const int32_t* d, int32_t per);
uint32_t tq_fquant4x4x16_avx2(int32_t* coef, int32_t* level, int32_t* dc, const int16_t* resid,
                              const int32_t* q, const int32_t* round, int32_t shift,
                              const int32_t* d, int32_t per);

uint32_t tq_fquant4x4_plain(int32_t* coef, int32_t* level, const int16_t* resid, const int32_t* q,
                            const int32_t* round, int32_t shift, const int32_t* d, int32_t per);
uint32_t tq_fquant4x4_sse2(int32_t* coef, int32_t* level, const int16_t* resid, const int32_t* q,
                           const int32_t* round, int32_t shift, const int32_t* d, int32_t per);

void avce_tq_kernels_plain(avce_tq_kernels* t);
void avce_tq_kernels_sse2(avce_tq_kernels* t);
// Replaces the members that have an AVX2 form; the rest stay as they are.
void avce_tq_kernels_avx2(avce_tq_kernels* t);
