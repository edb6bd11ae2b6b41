#pragma once
// What the MPEG audio decoder and encoder share: header tables, the CRC-16
// update and the scale factors.
#include <cstdint>

#include "mpa_header_tables.h"

#define MPA_EXPORT extern "C" __attribute__((visibility("default")))

// Layer I/II scale factor 2^(1 - i/3) for i = 0..62; entry 63 is 0.
extern const double mpa_scalefactor[64];

// The CRC-16 of MPEG audio (generator 0x8005): feeds the low n bits of value,
// most significant first.
MPA_EXPORT uint32_t mad_crc_update(uint32_t crc, uint32_t value, int n);
