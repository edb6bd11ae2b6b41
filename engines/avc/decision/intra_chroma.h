#pragma once
// Chroma intra predictions (0 DC, 1 horizontal, 2 vertical, 3 plane) of
// the 4:2:0 and 4:2:2 chroma blocks, and the two cheap intra estimates of
// the fast decisions.
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_planes;

// Cb and Cr predictions of every allowed mode into intra_chroma_pred;
// table[m] = 1 where mode m may be used (DC always).
void intra_pred_chroma_all(avce_picture_encoder* pe, uint8_t table[4], const avce_mb_planes* at);
// The prediction of mb.intra_chroma_mode into pred_cb and pred_cr; a mode
// above 3 produces nothing.
void intra_pred_chroma(avce_picture_encoder* pe, const avce_mb_planes* at);
// dst[16 y + x] = clip((a + b x + c y) >> 5), x, y = 0..7, in 16-bit lanes.
void intra_fill_plane_8x8(uint8_t* dst, int32_t a, int32_t b, int32_t c);
// The best intra 16x16 mode by SAD against src_y from the samples at p,
// the lower mode on equal SAD; sets mb.intra16x16_mode and returns its SAD.
// No prediction is left to use (intra16x16_predict builds the chosen one).
int32_t md_intra16x16_estimate(avce_picture_encoder* pe, const uint8_t* p, int32_t stride);
// Whether a chroma mode metric is the SAD of this picture's chroma block
// size, which intra_chroma_sad_choice measures without building the flat
// modes' predictions.
bool intra_chroma_measures_by_sad(const avce_picture_encoder* pe,
                                  int32_t (*metric)(const uint8_t*, const uint8_t*));
// The allowed chroma mode of the lowest SAD of both components against
// src_cb and src_cr from the samples at `at`, the lower mode on equal SAD
// (8-wide chroma only); the plane predictions it builds are left in
// intra_chroma_pred[c][3].
int32_t intra_chroma_sad_choice(avce_picture_encoder* pe, const avce_mb_planes* at);
// intra_chroma_sad_choice that also sets mb.intra_chroma_mode and leaves
// its prediction in pred_cb and pred_cr, as intra_pred_chroma would, from
// the edges the measure gathered.
int32_t intra_chroma_sad_predict(avce_picture_encoder* pe, const avce_mb_planes* at);
// The best chroma mode on the source samples by the picture's chroma
// metric, the lower mode on equal cost.
int32_t md_intra_chroma_estimate(avce_picture_encoder* pe);
