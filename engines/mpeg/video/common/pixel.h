#pragma once
// Pixel primitives shared by the video decoder and encoder: block
// prediction with half-sample interpolation, intra store, residual add and
// the 8x8 inverse DCT, each through a routine slot chosen once at load.
#include <cstdint>

#include "support/cpu_level.h"

typedef void (*mpv_pred_block_fn)(uint8_t* dst, int pitch, int x, int y, int width, int height,
                                  const uint8_t* ref, int mvx, int mvy);
typedef void (*mpv_pred_block_bi_fn)(uint8_t* dst, int pitch, int x, int y, int width, int height,
                                     const uint8_t* ref1, int mv1x, int mv1y, const uint8_t* ref2,
                                     int mv2x, int mv2y);
typedef void (*mpv_put_block_fn)(uint8_t* dst, int pitch, const int16_t* block);
typedef void (*mpv_add_block_fn)(uint8_t* dst, int pitch, const int16_t* block);
typedef void (*mpv_idct_fn)(int16_t* block);
// The two chroma planes of one block at once: the same place, size and
// vector in both (dst1 from ref1, dst2 from ref2).
typedef void (*mpv_pred_pair_fn)(uint8_t* dst1, uint8_t* dst2, int pitch, int x, int y, int width,
                                 int height, const uint8_t* ref1, const uint8_t* ref2, int mvx,
                                 int mvy);
// Each plane from two references (a1, b1 into dst1; a2, b2 into dst2).
typedef void (*mpv_pred_pair_bi_fn)(uint8_t* dst1, uint8_t* dst2, int pitch, int x, int y,
                                    int width, int height, const uint8_t* a1, const uint8_t* a2,
                                    int mv1x, int mv1y, const uint8_t* b1, const uint8_t* b2,
                                    int mv2x, int mv2y);

struct mpv_planes;
struct mpv_mb_place;
// Whole 4:2:0 macroblocks as the encoder predicts them: 16x16 luma and the
// two 8x8 chroma blocks in one call, the place given once (chroma vectors
// halved toward zero). mv holds the first reference's x and y, then the
// second's.
typedef void (*mpv_mb_fn)(const mpv_planes* dst, const mpv_planes* ref, int mvx, int mvy,
                          const mpv_mb_place* at);
typedef void (*mpv_mb_bi_fn)(const mpv_planes* dst, const mpv_planes* ref1, const mpv_planes* ref2,
                             const int* mv, const mpv_mb_place* at);
// The 16x16 bidirectional luma prediction written into the plane dst and
// its sum of absolute differences from cur (the macroblock's top-left
// sample, at the luma pitch).
typedef int (*mpv_luma_bi_sad_fn)(uint8_t* dst, const uint8_t* ref1, const uint8_t* ref2,
                                  const int* mv, const uint8_t* cur, const mpv_mb_place* at);

struct mpv_routines {
  mpv_pred_block_fn pred_block;
  mpv_pred_block_bi_fn pred_block_bi;
  mpv_put_block_fn put_block;
  mpv_add_block_fn add_block;
  mpv_idct_fn idct;
  mpv_pred_pair_fn pred_pair;
  mpv_pred_pair_bi_fn pred_pair_bi;
  mpv_mb_fn mb_420;
  mpv_mb_bi_fn mb_bi_420;
  mpv_mb_bi_fn mb_bi_chroma_420;  // the chroma blocks of mb_bi_420 alone
  mpv_luma_bi_sad_fn luma_bi_sad;
};

// Fills `out` with the members of `level` (plain members below MMX).
void mpv_select_routines(cpu_level level, mpv_routines* out);

// The slots filled at load with the process level.
extern mpv_routines mpv_slots;

// The plain members (also used by tests as the reference).
void mpv_pred_block_c(uint8_t* dst, int pitch, int x, int y, int width, int height,
                      const uint8_t* ref, int mvx, int mvy);
void mpv_pred_block_bi_c(uint8_t* dst, int pitch, int x, int y, int width, int height,
                         const uint8_t* ref1, int mv1x, int mv1y, const uint8_t* ref2, int mv2x,
                         int mv2y);
void mpv_put_block_c(uint8_t* dst, int pitch, const int16_t* block);
void mpv_add_block_c(uint8_t* dst, int pitch, const int16_t* block);
void mpv_idct_c(int16_t* block);
void mpv_pred_pair_c(uint8_t* dst1, uint8_t* dst2, int pitch, int x, int y, int width, int height,
                     const uint8_t* ref1, const uint8_t* ref2, int mvx, int mvy);
void mpv_pred_pair_bi_c(uint8_t* dst1, uint8_t* dst2, int pitch, int x, int y, int width,
                        int height, const uint8_t* a1, const uint8_t* a2, int mv1x, int mv1y,
                        const uint8_t* b1, const uint8_t* b2, int mv2x, int mv2y);

void mpv_mb_420_c(const mpv_planes* dst, const mpv_planes* ref, int mvx, int mvy,
                  const mpv_mb_place* at);
void mpv_mb_bi_420_c(const mpv_planes* dst, const mpv_planes* ref1, const mpv_planes* ref2,
                     const int* mv, const mpv_mb_place* at);
void mpv_mb_bi_chroma_420_c(const mpv_planes* dst, const mpv_planes* ref1, const mpv_planes* ref2,
                            const int* mv, const mpv_mb_place* at);
int mpv_luma_bi_sad_c(uint8_t* dst, const uint8_t* ref1, const uint8_t* ref2, const int* mv,
                      const uint8_t* cur, const mpv_mb_place* at);

// The SSE2 members.
void mpv_pred_block_sse2(uint8_t* dst, int pitch, int x, int y, int width, int height,
                         const uint8_t* ref, int mvx, int mvy);
void mpv_pred_block_bi_sse2(uint8_t* dst, int pitch, int x, int y, int width, int height,
                            const uint8_t* ref1, int mv1x, int mv1y, const uint8_t* ref2, int mv2x,
                            int mv2y);
void mpv_put_block_sse2(uint8_t* dst, int pitch, const int16_t* block);
void mpv_add_block_sse2(uint8_t* dst, int pitch, const int16_t* block);
void mpv_idct_sse2(int16_t* block);
void mpv_pred_pair_sse2(uint8_t* dst1, uint8_t* dst2, int pitch, int x, int y, int width,
                        int height, const uint8_t* ref1, const uint8_t* ref2, int mvx, int mvy);
void mpv_pred_pair_bi_sse2(uint8_t* dst1, uint8_t* dst2, int pitch, int x, int y, int width,
                           int height, const uint8_t* a1, const uint8_t* a2, int mv1x, int mv1y,
                           const uint8_t* b1, const uint8_t* b2, int mv2x, int mv2y);
void mpv_mb_420_sse2(const mpv_planes* dst, const mpv_planes* ref, int mvx, int mvy,
                     const mpv_mb_place* at);
void mpv_mb_bi_420_sse2(const mpv_planes* dst, const mpv_planes* ref1, const mpv_planes* ref2,
                        const int* mv, const mpv_mb_place* at);
void mpv_mb_bi_chroma_420_sse2(const mpv_planes* dst, const mpv_planes* ref1,
                               const mpv_planes* ref2, const int* mv, const mpv_mb_place* at);
int mpv_luma_bi_sad_sse2(uint8_t* dst, const uint8_t* ref1, const uint8_t* ref2, const int* mv,
                         const uint8_t* cur, const mpv_mb_place* at);

// The three planes of a picture (a picture record starts with them).
struct mpv_planes {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
};

// Where a macroblock sits: the planes' pitches and its luma position.
struct mpv_mb_place {
  int luma_pitch, chroma_pitch, x, y;
};

typedef void (*mpv_predict_fn)(const mpv_planes* dst, const mpv_planes* ref, int mvx, int mvy,
                               int luma_pitch, int chroma_pitch, int width, int height, int x,
                               int y);
typedef void (*mpv_predict_bi_fn)(const mpv_planes* dst, const mpv_planes* ref1, int mv1x, int mv1y,
                                  const mpv_planes* ref2, int mv2x, int mv2y, int luma_pitch,
                                  int chroma_pitch, int width, int height, int x, int y);

void mpv_predict_420(const mpv_planes*, const mpv_planes*, int, int, int, int, int, int, int, int);
void mpv_predict_422(const mpv_planes*, const mpv_planes*, int, int, int, int, int, int, int, int);
void mpv_predict_444(const mpv_planes*, const mpv_planes*, int, int, int, int, int, int, int, int);
void mpv_predict_bi_420(const mpv_planes*, const mpv_planes*, int, int, const mpv_planes*, int, int,
                        int, int, int, int, int, int);
void mpv_predict_bi_422(const mpv_planes*, const mpv_planes*, int, int, const mpv_planes*, int, int,
                        int, int, int, int, int, int);
void mpv_predict_bi_444(const mpv_planes*, const mpv_planes*, int, int, const mpv_planes*, int, int,
                        int, int, int, int, int, int);
// The chroma planes of the bidirectional prediction alone (luma_pitch
// unused), for a caller that has predicted the luma itself.
void mpv_predict_bi_chroma_420(const mpv_planes*, const mpv_planes*, int, int, const mpv_planes*,
                               int, int, int, int, int, int, int, int);
void mpv_predict_bi_chroma_422(const mpv_planes*, const mpv_planes*, int, int, const mpv_planes*,
                               int, int, int, int, int, int, int, int);
void mpv_predict_bi_chroma_444(const mpv_planes*, const mpv_planes*, int, int, const mpv_planes*,
                               int, int, int, int, int, int, int, int);

// Text helpers for traces.
const char* mpv_picture_type_name(int type);
