#pragma once
// The choice of codebooks and sections of one channel: the smallest codebook
// of each band's class, then greedy merging of neighbouring sections while
// a merge saves bits.
#include <cstdint>

#include "decoder/decoder_state.h"
#include "encoder/band_node.h"

struct AacEncSection {
  int32_t first, end;  // bands
  int32_t cls;
  int32_t codebook;
  int32_t bits;    // spectral bits of the section's bands
  int32_t header;  // codebook and length fields
};

struct AacChannelSections {
  int32_t count[kAacMaxGroups];
  AacEncSection sections[kAacMaxGroups][kAacMaxBands];
};

// Bits of runs of bands in one codebook, by (first band, end band, codebook).
struct AacRunCache {
  uint16_t key[256];
  uint16_t bits[256];
};

struct AacGroupBands {
  AacBandNode* const* nodes;  // per band
  const int32_t* counts;      // values per band (width times windows)
  int32_t bands;              // max_sfb
  bool isShort;
};

// Sections of one group; returns their spectral and header bits.
int32_t section_group(const AacGroupBands& g, AacEncSection* out, int32_t* count,
                      AacRunCache* cache);
