#pragma once
// Measures taken of every source picture as it arrives.
#include <cstdint>

#include "input/picture.h"

struct avce_encoder;

// The eight activity words of one 16x16 block.
void avce_mb_activity(uint16_t out[8], const uint8_t* block, int32_t pitch);
// Activity of every macroblock of the frame view, the frame/field decision
// and the mean activities.
void avce_analyse_activity(const avce_encoder* e, avce_input_picture* p);
// Matches the current plane set's eighth-resolution plane against the
// reference's: ratio 100 when the best displacement is no better than the
// worst, difference the best error per sample times 100. 1 (ratio and
// difference 0) when the plane is too small for the four blocks.
int32_t avce_block_match(const avce_plane_set* reference, const avce_plane_set* current,
                         int32_t* ratio, int32_t* difference);
// Scene measures of a picture against its predecessor.
void avce_analyse_scene(const avce_encoder* e, avce_input_picture* p);
// A cut: a ratio of 70, or of 60 that rose by 30 since the predecessor.
bool avce_is_scene_cut(int32_t ratio, int32_t previous_ratio);
