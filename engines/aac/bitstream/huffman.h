#pragma once
// Two-level decoding tables of the AAC codebooks, built once from the code
// tables in data/: the first level is indexed by the next 7 bits (spectral
// codebooks) or 9 bits (scale factors); a longer code goes through a second
// table indexed by the bits that follow.
#include <cstdint>

#include "bitstream/bit_reader.h"

struct AacHuffEntry {
  int16_t value;    // the codeword's index, or the offset of a second table
  uint8_t length;   // bits to consume (at the second level: beyond the first)
  uint8_t subBits;  // 0 for a leaf; else the second table's index width
};

struct AacHuffTable {
  int32_t rootBits;
  const AacHuffEntry* entries;
};

// The codes as the standard lists them, by codebook index.
struct AacCodebookSource {
  int32_t size;
  const uint32_t* codes;
  const uint8_t* lengths;
};

// Spectral codebooks 1 to 11 (index 0 unused) and the scale factor codebook.
const AacCodebookSource& aacSpectralCodebook(int32_t book);
const AacCodebookSource& aacScalefactorCodebook();

const AacHuffTable& aacSpectralTable(int32_t book);
const AacHuffTable& aacScalefactorTable();

// Builds every table now.
void aacWarmHuffmanTables();

inline int32_t aac_huff_decode(aac_bit_reader* r, const AacHuffTable& t) {
  if (r->bits < 32) aac_reader_refill(r);
  const uint32_t top = static_cast<uint32_t>(r->window >> (64 - t.rootBits));
  AacHuffEntry e = t.entries[top];
  if (e.subBits == 0) {
    aac_skip_window_bits(r, e.length);
    return e.value;
  }
  aac_skip_window_bits(r, t.rootBits);
  const uint32_t low = static_cast<uint32_t>(r->window >> (64 - e.subBits));
  e = t.entries[e.value + low];
  aac_skip_window_bits(r, e.length);
  return e.value;
}
