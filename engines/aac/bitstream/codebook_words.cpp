/*
 * Packs the code lists into words for the bit writer on first use; later calls only return
 * pointers into the finished tables.
 */
#include "bitstream/codebook_words.h"

#include "bitstream/huffman.h"

namespace {

struct Words {
  uint32_t spectral[12][289];
  uint32_t scalefactor[121];
  Words() {
    for (int32_t book = 1; book <= 11; ++book) {
      const AacCodebookSource& src = aacSpectralCodebook(book);
      // A 5-bit code 0x1A becomes 0x1A05. Places no book fills keep static storage's zero.
      for (int32_t i = 0; i < src.size; ++i) spectral[book][i] = src.codes[i] << 8 | src.lengths[i];
    }
    const AacCodebookSource& sf = aacScalefactorCodebook();
    for (int32_t i = 0; i < sf.size; ++i) scalefactor[i] = sf.codes[i] << 8 | sf.lengths[i];
  }
};

const Words& words() {
  static const Words w;
  return w;
}

}  // namespace

const uint32_t* aacSpectralWords(int32_t book) { return words().spectral[book]; }
const uint32_t* aacScalefactorWords() { return words().scalefactor; }
