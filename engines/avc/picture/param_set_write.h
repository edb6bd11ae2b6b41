#pragma once
// Sequence and picture parameter set payloads (RBSP, not yet escaped).
#include <cstdint>

#include "avce_param_sets.h"
#include "picture/bit_writer.h"

// Largest payload the writers produce, and the caller's buffer for it.
constexpr int32_t avce_param_set_max_bytes = 1024;
using avce_param_set_buffer = uint8_t[bs_buffer_bytes(avce_param_set_max_bytes)];

// Both return the payload bytes written into `buffer`.
int32_t sps_write(avce_param_set_buffer& buffer, const avce_sps* sps);
int32_t pps_write(avce_param_set_buffer& buffer, const avce_pps* pps, int32_t high_syntax);
void vui_write(avce_bit_writer* w, const avce_sps* sps);
void hrd_write(avce_bit_writer* w, const avce_hrd* hrd);
// List `index` 0..7 held in raster order, `size` 16 or 64 values.
void scaling_list_write(int32_t index, avce_bit_writer* w, const uint8_t* list, int32_t size);
