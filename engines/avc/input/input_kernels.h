#pragma once
// Sample kernels of the input stage, the members of three families of the
// routine table: the half-sample rows, the reduced-plane rows and the
// analysis blocks. Widths are counts of output samples.
#include <cstdint>

// Six-tap half-sample value between src[i] and src[i + 1], rounded and
// clipped: reads src[-2 .. n + 2].
typedef void (*avce_hpel_h_fn)(uint8_t* dst, const uint8_t* src, int32_t n);
// The same down the columns (src[-2 * pitch] .. src[3 * pitch]); also keeps
// the unrounded sums for the centre pass.
typedef void (*avce_hpel_v_fn)(uint8_t* dst, int16_t* sums, const uint8_t* src, int32_t pitch,
                               int32_t n);
// The centre value from the vertical sums sums[-2 .. n + 2].
typedef void (*avce_hpel_c_fn)(uint8_t* dst, const int16_t* sums, int32_t n);

// The three planes at once, as avce_half_sample_planes describes them (pad
// at least 4, width and height at least 1), the luma's border made on the
// way where extend_luma is nonzero; 1 when scratch memory could not be had.
struct avce_plane_ref;
typedef int32_t (*avce_hpel_planes_fn)(const avce_plane_ref planes[4], int32_t width,
                                       int32_t height, int32_t pad, int32_t extend_luma);

struct avce_hpel_kernels {
  avce_hpel_h_fn h;
  avce_hpel_v_fn v;
  avce_hpel_c_fn c;
  avce_hpel_planes_fn planes;
};

// dst[i] = rounded mean of the 2x2 block at src[2i] of two rows.
typedef void (*avce_box_row_fn)(uint8_t* dst, const uint8_t* src, int32_t pitch, int32_t n);
// dst[i] = src[i - 8] + ... + src[i + 7].
typedef void (*avce_window_row_fn)(uint16_t* dst, const uint8_t* src, int32_t n);
// acc[i] += add[i] - sub[i] (the running sum of 16 window rows).
typedef void (*avce_running_row_fn)(uint16_t* acc, const uint16_t* add, const uint16_t* sub,
                                    int32_t n);
// dst[i] = clamp(src[i] - sums[i] / 256 + 128, 0, 255).
typedef void (*avce_demean_row_fn)(uint8_t* dst, const uint8_t* src, const uint16_t* sums,
                                   int32_t n);

struct avce_reduce_kernels {
  avce_box_row_fn box;
  avce_window_row_fn window;
  avce_running_row_fn running;
  avce_demean_row_fn demean;
};

// The eight activity words of a 16x16 block (16-byte aligned, pitch a
// multiple of 16): per 8-column half, frame top, frame bottom, top field,
// bottom field.
typedef void (*avce_mb_activity_fn)(uint16_t out[8], const uint8_t* block, int32_t pitch);
// Sum of absolute differences of a width x rows block, width a multiple of 8.
typedef uint32_t (*avce_sad_block_fn)(const uint8_t* a, int32_t a_pitch, const uint8_t* b,
                                      int32_t b_pitch, int32_t width, int32_t rows);

struct avce_analysis_kernels {
  avce_mb_activity_fn mb_activity;
  avce_sad_block_fn sad;
};

void avce_hpel_h_plain(uint8_t* dst, const uint8_t* src, int32_t n);
void avce_hpel_v_plain(uint8_t* dst, int16_t* sums, const uint8_t* src, int32_t pitch, int32_t n);
void avce_hpel_c_plain(uint8_t* dst, const int16_t* sums, int32_t n);
void avce_hpel_h_sse2(uint8_t* dst, const uint8_t* src, int32_t n);
void avce_hpel_v_sse2(uint8_t* dst, int16_t* sums, const uint8_t* src, int32_t pitch, int32_t n);
void avce_hpel_c_sse2(uint8_t* dst, const int16_t* sums, int32_t n);
void avce_hpel_h_avx2(uint8_t* dst, const uint8_t* src, int32_t n);
void avce_hpel_v_avx2(uint8_t* dst, int16_t* sums, const uint8_t* src, int32_t pitch, int32_t n);
void avce_hpel_c_avx2(uint8_t* dst, const int16_t* sums, int32_t n);
int32_t avce_hpel_planes_plain(const avce_plane_ref planes[4], int32_t width, int32_t height,
                               int32_t pad, int32_t extend_luma);
int32_t avce_hpel_planes_sse2(const avce_plane_ref planes[4], int32_t width, int32_t height,
                              int32_t pad, int32_t extend_luma);
int32_t avce_hpel_planes_avx2(const avce_plane_ref planes[4], int32_t width, int32_t height,
                              int32_t pad, int32_t extend_luma);

void avce_box_row_plain(uint8_t* dst, const uint8_t* src, int32_t pitch, int32_t n);
void avce_window_row_plain(uint16_t* dst, const uint8_t* src, int32_t n);
void avce_running_row_plain(uint16_t* acc, const uint16_t* add, const uint16_t* sub, int32_t n);
void avce_demean_row_plain(uint8_t* dst, const uint8_t* src, const uint16_t* sums, int32_t n);
void avce_box_row_sse2(uint8_t* dst, const uint8_t* src, int32_t pitch, int32_t n);
void avce_window_row_sse2(uint16_t* dst, const uint8_t* src, int32_t n);
void avce_running_row_sse2(uint16_t* acc, const uint16_t* add, const uint16_t* sub, int32_t n);
void avce_demean_row_sse2(uint8_t* dst, const uint8_t* src, const uint16_t* sums, int32_t n);

void avce_mb_activity_plain(uint16_t out[8], const uint8_t* block, int32_t pitch);
uint32_t avce_sad_block_plain(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                              int32_t width, int32_t rows);
void avce_mb_activity_sse2(uint16_t out[8], const uint8_t* block, int32_t pitch);
uint32_t avce_sad_block_sse2(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                             int32_t width, int32_t rows);
uint32_t avce_sad_block_avx2(const uint8_t* a, int32_t a_pitch, const uint8_t* b, int32_t b_pitch,
                             int32_t width, int32_t rows);
