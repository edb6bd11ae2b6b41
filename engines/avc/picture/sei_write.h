#pragma once
// The two SEI messages the engine writes, each as a whole RBSP.
#include <cstdint>

struct avce_picture_encoder;

constexpr int32_t avce_sei_max_bytes = 64;

int32_t sei_buffering_period_write(uint8_t* buffer, const avce_picture_encoder* pe);
int32_t sei_picture_timing_write(uint8_t* buffer, const avce_picture_encoder* pe);
