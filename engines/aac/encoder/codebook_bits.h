#pragma once
// Exact bit counts of spectral data in each codebook, and the fixed costs of
// section headers, so that rate control counts what the writer writes.
#include <cstdint>

#include "encoder/band_node.h"

// Lowest codebook of a class (class 6: 11; class 0: 0).
inline int32_t aac_class_first_book(int32_t cls) {
  return cls == 6 ? 11 : cls == 0 ? 0 : 2 * cls - 1;
}
// Class a codebook belongs to.
inline int32_t aac_book_class(int32_t book) {
  return book == 0 ? 0 : book == 11 ? 6 : (book + 1) / 2;
}

// The escape of a magnitude of 16 or more is n ones, a zero and n + 4 bits,
// for the n that puts the magnitude in [2^(n+4), 2^(n+5)).
inline int32_t aac_escape_prefix(int32_t m) {
  int32_t n = 0;
  while ((m >> (n + 5)) != 0) ++n;
  return n;
}

// Code words, sign bits and escapes of `count` values (a multiple of 4).
int32_t codebook_bits(int32_t book, const int32_t* q, int32_t count);
// The all-zero code words of `count` values.
int32_t zero_codeword_bits(int32_t book, int32_t count);
// codebook_bits of a node, counted once and kept in it. A zero node inside
// a section of a non-zero codebook also pays its scale factor code, which
// repeats the previous value (1 bit).
int32_t band_bits(AacBandNode* node, int32_t book, int32_t count);
// Section length field: 5 bits per 31 bands (long), 3 per 7 (short).
inline int32_t section_length_bits(int32_t bands, bool isShort) {
  return isShort ? 3 * (bands / 7 + 1) : 5 * (bands / 31 + 1);
}
// The scale factor code length of a difference -60 to 60.
int32_t scalefactor_code_bits(int32_t difference);
