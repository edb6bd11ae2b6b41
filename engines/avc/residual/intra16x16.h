#pragma once
// Intra 16x16 luma predictions and the choice of the macroblock's
// Intra16x16PredMode (0 vertical, 1 horizontal, 2 DC, 3 plane).
#include <cstdint>

struct avce_picture_encoder;

// All available predictions into intra16x16_pred from the samples at p;
// flags[m] = 1 for the available modes (DC always).
void intra16x16_predict_all(avce_picture_encoder* pe, uint8_t flags[4], const uint8_t* p,
                            int32_t stride);
// The SAD against src_y of every mode's prediction from the samples at p,
// INT_MAX where a mode's neighbours are missing; only the plane prediction
// is written (into intra16x16_pred[3]).
void intra16x16_sads(avce_picture_encoder* pe, int32_t sad[4], const uint8_t* p, int32_t stride);
// The prediction of mb.intra16x16_mode into pred_y; nothing when that
// mode's neighbours are missing.
void intra16x16_predict(avce_picture_encoder* pe, const uint8_t* p, int32_t stride);
int32_t intra16x16_pred_vertical(uint8_t* dst, const uint8_t* top);
void intra16x16_plane_fill(uint8_t* dst, int32_t base, int32_t b, int32_t c);
// Sets mb.intra16x16_mode by the third decision byte; returns its cost.
int32_t intra16x16_choose(avce_picture_encoder* pe);
