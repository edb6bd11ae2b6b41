#pragma once
// Tables of layer III encoding. The Huffman codes, scale-factor bands and
// scale-factor lengths are the decoder's (audio/l3_tables.h); the encoder
// adds the long-block region subdivision and the field limits of the
// lower-rate scale-factor partitions.
#include <cstdint>

#include "audio/l3_tables.h"

// Scale-factor band boundaries of one sampling rate: 23 long-block lines and
// 14 short-block lines (per window).
struct mae_l3_bands {
  const int16_t* l;
  const int16_t* s;
};
// The bands of (ID bit, sampling-rate index).
mae_l3_bands mae_l3_bands_of(int id, int index);

// Long-block region counts by the first band at or above the big-values end.
extern const int mae_l3_subdivision[23][2];
// Lower rates: the widest scale-factor field of each partition, without (0)
// and with (1) pre-emphasis.
extern const int mae_l3_max_slen[2][4];
