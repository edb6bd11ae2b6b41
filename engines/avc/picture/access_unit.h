#pragma once
// The access unit of one picture: delimiter, the parameter sets and SEI
// messages it carries, then the NAL units of its slices.
#include <cstdint>

struct avce_picture_encoder;

// Most bytes the head of an access unit takes.
constexpr int32_t avce_au_head_max_bytes = 4096;

// Writes the head at `dst` (at least avce_au_head_max_bytes), recording the
// offsets from `base`; returns the new end.
uint8_t* nal_write_access_unit_head(avce_picture_encoder* pe, uint8_t* dst, const uint8_t* base);
// Builds `bitstream` from the head and the slice records, freeing the
// records; 1 when the buffer could not be allocated (the records are freed
// all the same).
int32_t pic_assemble_bitstream(avce_picture_encoder* pe);
