/*
 * Counts the bits the block writer will spend, using the same word tables and the same indexing
 * but writing nothing. band_bits is the cached way in: it keeps each codebook's count in the
 * band's node, so repeated rate-control passes cost a lookup. Any change to how the writer codes
 * values must be made here too, or the frame's bit budget no longer holds.
 */
#include "encoder/codebook_bits.h"

#include "bitstream/codebook_words.h"

namespace {

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

// A prefix of n + 1 bits and n + 4 value bits make 2n + 5, so 16 costs 5.
int32_t escapeBits(int32_t m) { return 2 * aac_escape_prefix(m) + 5; }

}  // namespace

int32_t scalefactor_code_bits(int32_t difference) {
  return aac_word_length(aacScalefactorWords()[difference + 60]);
}

int32_t codebook_bits(int32_t book, const int32_t* q, int32_t count) {
  if (book == 0) return 0;
  const uint32_t* words = aacSpectralWords(book);
  int32_t bits = 0;
  if (book <= 4) {
    const bool isSigned = book <= 2;
    for (int32_t k = 0; k < count; k += 4) {
      int32_t idx = 0;
      for (int32_t j = 0; j < 4; ++j) {
        const int32_t v = q[k + j];
        idx = idx * 3 + (isSigned ? v + 1 : magnitude(v));
        if (!isSigned && v) ++bits;
      }
      bits += aac_word_length(words[idx]);
    }
    return bits;
  }
  const int32_t mod = book <= 6 ? 9 : book <= 8 ? 8 : book <= 10 ? 13 : 17;
  const bool isSigned = book <= 6;
  for (int32_t k = 0; k < count; k += 2) {
    int32_t a = q[k], b = q[k + 1];
    if (isSigned) {
      a += 4;
      b += 4;
    } else {
      bits += (a != 0) + (b != 0);
      a = magnitude(a);
      b = magnitude(b);
      if (book == 11) {
        if (a >= 16) {
          bits += escapeBits(a);
          // The table index needs the escape mark 16, so the real magnitude is counted first.
          a = 16;
        }
        if (b >= 16) {
          bits += escapeBits(b);
          b = 16;
        }
      }
    }
    bits += aac_word_length(words[a * mod + b]);
  }
  return bits;
}

int32_t zero_codeword_bits(int32_t book, int32_t count) {
  static constexpr int32_t kPerCodeword[12] = {0, 1, 3, 1, 4, 1, 4, 1, 5, 1, 6, 4};
  // Eight values cost 2 bits in book 3 (two quadruples) and 16 in book 11 (four pairs).
  return kPerCodeword[book] * (book <= 4 ? count / 4 : count / 2);
}

int32_t band_bits(AacBandNode* node, int32_t book, int32_t count) {
  // The cache ignores count, so a node must be asked with the same count each time.
  if (node->bits[book] < 0) {
    node->bits[book] = node->cls == 0 ? (book == 0 ? 0 : zero_codeword_bits(book, count) + 1)
                                      : codebook_bits(book, node->values, count);
  }
  return node->bits[book];
}
