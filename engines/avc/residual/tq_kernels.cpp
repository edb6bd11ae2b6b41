// Fills the transform and quantiser family of the routine table.
#include "residual/tq_kernels.h"

// Fills the whole routine table by position, so the entries must follow the member order of
// avce_tq_kernels; the two pair members share a signature, and swapping them would still compile.
void avce_tq_kernels_plain(avce_tq_kernels* t) {
  *t = {tq_fdct4x4_plain,
        tq_fdct8x8_plain,
        tq_idct4x4_add_plain,
        tq_idct8x8_add_plain,
        tq_add_dc4x4_plain,
        tq_quant4x4_plain,
        tq_quant8x8_plain,
        tq_fquant4x4x4_plain,
        tq_fquant8x8_plain,
        tq_dc4x4_quant_plain,
        tq_dc2x2_quant_plain,
        tq_fquant8x8x4_plain,
        tq_fquant4x4x16_plain,
        tq_fquant4x4_plain,
        tq_add_pair<tq_idct8x8_add_plain, 8, 64>,
        tq_add_pair<tq_idct4x4_add_plain, 4, 16>};
}

// This set is complete and needs no plain fill first. The AVX2 filler replaces only eight members,
// so it has to run after a full fill.
void avce_tq_kernels_sse2(avce_tq_kernels* t) {
  *t = {tq_fdct4x4_sse2,
        tq_fdct8x8_sse2,
        tq_idct4x4_add_sse2,
        tq_idct8x8_add_sse2,
        tq_add_dc4x4_sse2,
        tq_quant4x4_sse2,
        tq_quant8x8_sse2,
        tq_fquant4x4x4_sse2,
        tq_fquant8x8_sse2,
        tq_dc4x4_quant_sse2,
        tq_dc2x2_quant_sse2,
        tq_fquant8x8x4_sse2,
        tq_fquant4x4x16_sse2,
        tq_fquant4x4_sse2,
        tq_add_pair<tq_idct8x8_add_sse2, 8, 64>,
        tq_add_pair<tq_idct4x4_add_sse2, 4, 16>};
}
