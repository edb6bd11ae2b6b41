#pragma once
// Members of the encoder primitive families, for the table set-up and the
// member tests. Plain members are named _c; the SSE2 members _sse2, the
// AVX2 ones _avx2. Where the lower levels round or break ties differently,
// the plain emulation of that level is named _mmx or _sse.
#include "mve_block_pairs.h"
#include "mve_routines.h"

// Forward DCT
int16_t* mve_fdct_c(int16_t* block);
int16_t* mve_fdct_sse2(int16_t* block);
// The AVX2 members of the two-block calls (see mve_block_pairs.h).
void mve_select_block_pairs_avx2(mve_block_pairs* pairs);
// The two-block inverse transforms (the pixel primitives' arithmetic).
void mve_select_idct_pairs_avx2(mve_block_pairs* pairs);
// The exact-prediction test of a macroblock's blocks
uint32_t mve_exact_blocks_c(const uint8_t* const src[3], const uint8_t* const pred[3], int lower,
                            int luma_pitch, int chroma_pitch);
uint32_t mve_exact_blocks_sse2(const uint8_t* const src[3], const uint8_t* const pred[3], int lower,
                               int luma_pitch, int chroma_pitch);
uint32_t mve_exact_blocks_avx2(const uint8_t* const src[3], const uint8_t* const pred[3], int lower,
                               int luma_pitch, int chroma_pitch);

// Block preparation and zero-block test
void mve_fetch_intra_block_c(int16_t* dst, const uint8_t* src, int stride);
void mve_fetch_intra_block_sse2(int16_t* dst, const uint8_t* src, int stride);
void mve_fetch_diff_block_c(int16_t* dst, const uint8_t* src, int stride, const uint8_t* pred);
void mve_fetch_diff_block_sse2(int16_t* dst, const uint8_t* src, int stride, const uint8_t* pred);
uint32_t mve_block_exceeds_c(const int16_t* block, int t);
uint32_t mve_block_exceeds_sse(const int16_t* block, int t);
uint32_t mve_block_exceeds_sse2(const int16_t* block, int t);

// Frame and field measures
void mve_block_parity_moments_c(mve_parity_moments out[2], const uint8_t* src, int stride);
void mve_block_parity_moments_sse2(mve_parity_moments out[2], const uint8_t* src, int stride);
int mve_field_dct_test_c(const uint8_t* src, int stride);
int mve_field_dct_test_sse2(const uint8_t* src, int stride);
int mve_field_dct_test_diff_c(const uint8_t* src, const uint8_t* pred, int stride);
int mve_field_dct_test_diff_sse2(const uint8_t* src, const uint8_t* pred, int stride);
// The decision from the five sums (shared by every member).
int mve_field_dct_decide(int32_t sx, int32_t sy, int32_t sxx, int32_t syy, int32_t sxy);

// Decimation and local-mean removal
void mve_mean_removal_8_c(uint8_t* dst, const uint8_t* src, const uint8_t* box, int stride,
                          int last_row);
void mve_mean_removal_16_c(uint8_t* dst, const uint8_t* src, const uint8_t* box, int stride,
                           int last_row);
void mve_mean_removal_8_sse2(uint8_t* dst, const uint8_t* src, const uint8_t* box, int stride,
                             int last_row);
void mve_mean_removal_16_sse2(uint8_t* dst, const uint8_t* src, const uint8_t* box, int stride,
                              int last_row);
void mve_decimate_half_c(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                         int bands);
void mve_decimate_quarter_c(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                            int bands);
void mve_decimate_half_sse2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                            int bands);
void mve_decimate_quarter_sse2(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride,
                               int bands);

// Block matching. The HV rule of the single-reference members:
enum class mve_hv_rule { exact, nested, nested_vertical_first };
void mve_select_match_c(mve_routines* t, plat::CpuLevel level);
void mve_select_match_sse2(mve_routines* t);

// Window searches (full-size and half-sample)
void mve_select_window_search_c(mve_routines* t, plat::CpuLevel level);
void mve_select_window_search_sse2(mve_routines* t);
// The nine-position half-sample searches.
void mve_select_window_search_avx2(mve_routines* t);
// Full-sample SADs and window searches of 16-wide blocks.
void mve_select_full_search_avx2(mve_routines* t);

// Block search on decimated pictures
void mve_select_coarse_search_c(mve_routines* t);
void mve_select_coarse_search_sse2(mve_routines* t);
// The 8-wide coarse searches; the 4x2 ones stay with the SSE2 members.
void mve_select_coarse_search_avx2(mve_routines* t);
// The 4x4 coarse searches.
void mve_select_coarse_search4_avx2(mve_routines* t);

// Search-picture decimation.
void mve_select_decimate_avx2(mve_routines* t);
// Local-mean removal, the 16-column strips.
void mve_select_mean_removal_avx2(mve_routines* t);

// Per-parity block moments.
void mve_select_field_measures_avx2(mve_routines* t);

// Quantisers and inverse quantisers
void mve_select_quant_c(mve_routines* t, plat::CpuLevel level);
void mve_select_quant_sse2(mve_routines* t);
void mve_select_quant_avx2(mve_routines* t);
// The MPEG-2 inverse quantisers' vector members (the MPEG-1 ones stay
// plain, and the intra one at the SSE2 level).
void mve_select_dequant_sse2(mve_routines* t);
void mve_select_dequant_avx2(mve_routines* t);
