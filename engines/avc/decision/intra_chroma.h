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
// The best intra 16x16 mode by SAD against src_y from the samples at p;
// sets mb.intra16x16_mode and returns its SAD.
int32_t md_intra16x16_estimate(avce_picture_encoder* pe, const uint8_t* p, int32_t stride);
// The best chroma mode on the source samples by the picture's chroma
// metric, the lower mode on equal cost.
int32_t md_intra_chroma_estimate(avce_picture_encoder* pe);
