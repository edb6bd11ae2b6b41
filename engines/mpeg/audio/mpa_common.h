#pragma once
// What the MPEG audio decoder and encoder share: header tables, the CRC-16
// update and the scale factors.
#include <cstdint>

#define MPA_EXPORT extern "C" __attribute__((visibility("default")))

// Bit rate in kbit/s by ID bit (1 MPEG-1, 0 lower sampling rates), layer
// (1..3) and bit-rate index; indices 0 (free format) and 15 hold 0.
int mpa_bitrate_kbps(int id, int layer, int index);

// Sampling rate in Hz by ID bit and index 0..2; 0 for index 3.
int mpa_sampling_rate(int id, int index);

// Layer I/II scale factor 2^(1 - i/3) for i = 0..62; entry 63 is 0.
extern const double mpa_scalefactor[64];

// The CRC-16 of MPEG audio (generator 0x8005): feeds the low n bits of value,
// most significant first.
MPA_EXPORT uint32_t mad_crc_update(uint32_t crc, uint32_t value, int n);
