#pragma once
// Reproducible draws of the picture encoder: a shared table of 15-bit values
// read through per-picture counters, so that a picture's draws depend only on
// its coding number, not on which worker codes it or when.
#include <cstdint>

#include "support/picture_encoder.h"

constexpr int avce_random_table_size = 8192;

// Fills the process-wide table once; later calls return at once, so encoders
// that start while others draw never see it change.
void avce_random_fill();
const uint16_t* avce_random_table();

void avce_random_seed(avce_picture_encoder* pe, int32_t coding_number);
// A value in [low, high] from draw slot `slot` (0..31).
int32_t avce_random(avce_picture_encoder* pe, int32_t slot, int32_t low, int32_t high);
