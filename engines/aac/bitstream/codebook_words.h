#pragma once
// The encoder's code tables: each code word and its length packed in one
// word (code << 8 | length), built once from the same code lists that the
// decoder's tables come from.
#include <cstdint>

// Codebooks 1 to 11; index as the standard numbers the codebook's entries.
const uint32_t* aacSpectralWords(int32_t book);
// Index = scale factor difference + 60.
const uint32_t* aacScalefactorWords();

inline int32_t aac_word_length(uint32_t word) { return static_cast<int32_t>(word & 0xFF); }
