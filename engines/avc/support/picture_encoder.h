#pragma once
// The picture encoder: one per worker, coding one picture at a time. Only
// the fields the engine's utilities use live here so far; the coding core
// adds its own.
#include <cstdint>

struct avce_encoder;

constexpr int avce_random_slots = 32;

struct avce_picture_encoder {
  avce_encoder* encoder;
  uint32_t random_counter[avce_random_slots];
  int32_t mb_count;  // macroblocks of the picture being coded (half a frame for a field)
};
