/*
 * Slices the concatenated code lists into one source per book, then expands each source into the
 * two-level table that aac_huff_decode walks. Both stages sit in function-local statics: the first
 * request for a table builds the sources and then all the tables, and later requests return
 * references to them. Calling aacWarmHuffmanTables beforehand moves that cost out of the first
 * decode.
 */
#include "bitstream/huffman.h"

#include <vector>

namespace {

// The running sum of these sizes locates each book in the concatenated lists, so their order must
// match the data and their total must stay 1241.
constexpr int32_t kBookSizes[12] = {0, 81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};

const uint32_t kSpectralCodes[] = {
#include "data/spectral_codes.inc"
};
const uint8_t kSpectralLengths[] = {
#include "data/spectral_lengths.inc"
};
const uint32_t kScalefactorPairs[] = {
#include "data/scalefactor_codebook.inc"
};
constexpr int32_t kScalefactorSize = 121;
static_assert(sizeof kSpectralCodes / sizeof kSpectralCodes[0] == 1241);
static_assert(sizeof kSpectralLengths == 1241);
static_assert(sizeof kScalefactorPairs / sizeof kScalefactorPairs[0] == 2 * kScalefactorSize);

struct Sources {
  AacCodebookSource books[12];
  uint32_t sfCodes[kScalefactorSize];
  uint8_t sfLengths[kScalefactorSize];
  AacCodebookSource sf;
};

const Sources& sources() {
  static const Sources s = [] {
    Sources out{};
    int32_t offset = 0;
    for (int b = 1; b <= 11; ++b) {
      out.books[b] = {kBookSizes[b], kSpectralCodes + offset, kSpectralLengths + offset};
      offset += kBookSizes[b];
    }
    for (int i = 0; i < kScalefactorSize; ++i) {
      out.sfCodes[i] = kScalefactorPairs[2 * i];
      out.sfLengths[i] = static_cast<uint8_t>(kScalefactorPairs[2 * i + 1]);
    }
    out.sf = {kScalefactorSize, out.sfCodes, out.sfLengths};
    return out;
  }();
  return s;
}

struct Built {
  std::vector<AacHuffEntry> entries;
  AacHuffTable table;
};

// Codes no longer than the root width fill every root entry they prefix;
// longer ones share a second table per root prefix, as wide as the longest
// code under that prefix needs.
Built build(const AacCodebookSource& src, int32_t rootBits) {
  Built b;
  const uint32_t rootSize = 1u << rootBits;
  b.entries.assign(rootSize, AacHuffEntry{0, 0, 0});
  std::vector<int32_t> widest(rootSize, 0);
  for (int32_t i = 0; i < src.size; ++i) {
    const int32_t len = src.lengths[i];
    if (len > rootBits) {
      const uint32_t prefix = src.codes[i] >> (len - rootBits);
      if (len - rootBits > widest[prefix]) widest[prefix] = len - rootBits;
    }
  }
  for (uint32_t p = 0; p < rootSize; ++p) {
    if (!widest[p]) continue;
    // Taken before the resize, so it is the index of the new table's first entry. It shares the
    // int16_t value field with codeword indices, which limits a book to offsets of 32767.
    const auto offset = static_cast<int16_t>(b.entries.size());
    b.entries[p] = {offset, 0, static_cast<uint8_t>(widest[p])};
    b.entries.resize(b.entries.size() + (size_t{1} << widest[p]), AacHuffEntry{0, 0, 0});
  }
  for (int32_t i = 0; i < src.size; ++i) {
    const int32_t len = src.lengths[i];
    const uint32_t code = src.codes[i];
    if (len <= rootBits) {
      // With 7 root bits, the 5-bit code 10110 (22) fills entries 88 to 91, so it is found
      // whatever the two bits after it are.
      const uint32_t first = code << (rootBits - len);
      for (uint32_t k = 0; k < (1u << (rootBits - len)); ++k)
        b.entries[first + k] = {static_cast<int16_t>(i), static_cast<uint8_t>(len), 0};
    } else {
      const uint32_t prefix = code >> (len - rootBits);
      const AacHuffEntry root = b.entries[prefix];
      const int32_t rest = len - rootBits;
      const uint32_t low = code & ((1u << rest) - 1);
      // The same fill within the second table: if that is 4 bits wide, a code with the two bits 10
      // left over takes its entries 8 to 11.
      const uint32_t first = low << (root.subBits - rest);
      for (uint32_t k = 0; k < (1u << (root.subBits - rest)); ++k)
        b.entries[root.value + first + k] = {static_cast<int16_t>(i), static_cast<uint8_t>(rest),
                                             0};
    }
  }
  // The pointer stays null here; Tables sets it once the vector rests in its final member.
  b.table = {rootBits, nullptr};
  return b;
}

// Built once and released with the library: a module that is loaded and
// unloaded for each job leaves nothing behind.
struct Tables {
  Tables() {
    for (int book = 1; book <= 11; ++book) {
      spectral[book] = build(sources().books[book], 7);
      spectral[book].table.entries = spectral[book].entries.data();
    }
    sf = build(sources().sf, 9);
    sf.table.entries = sf.entries.data();
  }
  Built spectral[12];
  Built sf;
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

const AacCodebookSource& aacSpectralCodebook(int32_t book) { return sources().books[book]; }
const AacCodebookSource& aacScalefactorCodebook() { return sources().sf; }
const AacHuffTable& aacSpectralTable(int32_t book) { return tables().spectral[book].table; }
const AacHuffTable& aacScalefactorTable() { return tables().sf.table; }

void aacWarmHuffmanTables() { (void)tables(); }
