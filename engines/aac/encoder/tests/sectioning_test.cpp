// Sectioning against a brute-force optimum, the fixed costs of the channel
// stream, and the fill elements that pad a block to its frame size.
#include "encoder/sectioning.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "encoder/codebook_bits.h"
#include "encoder/tests/synthetic_block.h"

namespace {

// Each node points into a buffer of values, and pointers holds addresses of nodes. Moving a Bands
// keeps both valid because the heap buffers move with it; a copy would still point into the
// original.
struct Bands {
  std::vector<AacBandNode> nodes;
  std::vector<AacBandNode*> pointers;
  std::vector<std::vector<int32_t>> values;
  std::vector<int32_t> counts;
};

// Bands of 4 to 16 values whose largest magnitude spreads over every class.
Bands randomBands(std::mt19937& rng, int32_t n) {
  static constexpr int32_t kTop[] = {0, 1, 2, 4, 7, 12, 16, 40, 8191};
  Bands b;
  // Both vectors get their final size before any address is taken, so nothing reallocates under
  // the stored pointers.
  b.nodes.resize(n);
  b.values.resize(n);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t count = 4 * (1 + static_cast<int32_t>(rng() % 4));
    const int32_t top = kTop[rng() % (sizeof kTop / sizeof kTop[0])];
    b.values[i].resize(count);
    int32_t m = 0;
    for (int32_t& v : b.values[i]) {
      v = top ? static_cast<int32_t>(rng() % (top + 1)) * (rng() % 2 ? 1 : -1) : 0;
      // The class comes from the largest magnitude really drawn, which may be well below top: four
      // values under top 40 can all stay below 10.
      m = std::max(m, std::abs(v));
    }
    AacBandNode& node = b.nodes[i];
    std::memset(&node, 0, sizeof node);
    for (int32_t& x : node.bits) x = -1;
    node.values = b.values[i].data();
    node.cls = aac_band_class(m);
    b.counts.push_back(count);
  }
  for (AacBandNode& node : b.nodes) b.pointers.push_back(&node);
  return b;
}

// The cheapest partition into sections and codebooks, by exhaustive search.
int32_t bruteForce(Bands& b, bool isShort) {
  const int32_t n = static_cast<int32_t>(b.nodes.size());
  int32_t best = INT32_MAX;
  for (uint32_t cuts = 0; cuts < (1u << (n - 1)); ++cuts) {
    int32_t total = 0, first = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i + 1 < n && !(cuts >> i & 1)) continue;
      int32_t cls = 0;
      // One codebook serves the whole section, so the band with the highest class limits the
      // choice for all of them.
      for (int32_t k = first; k <= i; ++k) cls = std::max(cls, b.nodes[k].cls);
      int32_t cheapest = INT32_MAX;
      for (int32_t book = 0; book <= 11; ++book) {
        // Codebook 0 stays a candidate just for sections whose bands are all zero.
        if (aac_book_class(book) < cls || (book == 0 && cls > 0)) continue;
        int32_t bits = 0;
        for (int32_t k = first; k <= i; ++k) bits += band_bits(&b.nodes[k], book, b.counts[k]);
        cheapest = std::min(cheapest, bits);
      }
      // A section pays 4 bits for its codebook number and then its length fields, so merging bands
      // saves a header but may force a costlier codebook.
      total += cheapest + 4 + section_length_bits(i + 1 - first, isShort);
      first = i + 1;
    }
    best = std::min(best, total);
  }
  return best;
}

// The search covers every partition, so a greedy total below it would mean the two count bits
// differently. The seed is fixed, which makes the 5 % limit on the mean excess repeatable.
TEST(AacSectioning, GreedyNeverBeatsTheOptimumAndStaysClose) {
  std::mt19937 rng(11);
  double excess = 0.0;
  int32_t runs = 0, optimal = 0;
  for (int32_t trial = 0; trial < 400; ++trial) {
    // n runs from 1 to 8, which holds the search to 128 partitions; with every third trial short,
    // each size meets both window kinds.
    const int32_t n = 1 + trial % 8;
    Bands b = randomBands(rng, n);
    const bool isShort = trial % 3 == 0;
    AacEncSection sections[kAacMaxBands];
    int32_t count = 0;
    AacRunCache cache;
    const int32_t greedy =
        section_group({b.pointers.data(), b.counts.data(), n, isShort}, sections, &count, &cache);
    const int32_t best = bruteForce(b, isShort);
    ASSERT_GE(greedy, best);
    // The sections cover the bands in order with codebooks that can code them.
    int32_t next = 0, sum = 0;
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(sections[i].first, next);
      for (int32_t k = sections[i].first; k < sections[i].end; ++k) {
        ASSERT_GE(aac_book_class(sections[i].codebook), b.nodes[k].cls);
        if (b.nodes[k].cls) {
          ASSERT_NE(sections[i].codebook, 0);
        }
      }
      next = sections[i].end;
      sum += sections[i].bits + sections[i].header;
    }
    ASSERT_EQ(next, n);
    // The returned total must equal the bits and headers reported per section, or the sizes
    // planned from it would not match the sections.
    ASSERT_EQ(sum, greedy);
    excess += static_cast<double>(greedy - best) / best;
    optimal += greedy == best;
    ++runs;
  }
  const double mean = excess / runs;
  std::printf("greedy sectioning: %.3f %% above the optimum on average, optimal in %d of %d\n",
              100.0 * mean, optimal, runs);
  EXPECT_LT(mean, 0.05);
}

TEST(AacSectioning, SectionLengthCosts) {
  // A long block's length field has 5 bits and 31 means that another field follows, so length 31
  // is sent as 31 and 0. Short blocks use 3 bits with 7 in that role, hence 7 costs two fields.
  EXPECT_EQ(section_length_bits(31, false), 10);
  EXPECT_EQ(section_length_bits(30, false), 5);
  EXPECT_EQ(section_length_bits(7, true), 6);
  EXPECT_EQ(section_length_bits(6, true), 3);
}

// A block of silent channels.
void silentBlock(TestEncoder& enc, const std::vector<int32_t>& shortChannels = {}) {
  std::mt19937 rng(1);
  BlockShape shape;
  shape.zeroBands = 1.0;
  shape.tnsShare = 0.0;
  shape.sequence = kOnlyLong;
  makeRandomBlock(rng, enc.core, shape, enc.block.get());
  for (int32_t ch : shortChannels) {
    enc.block->channels[ch].windowSequence = kEightShort;
    enc.block->channels[ch].groupCount = 1;
    enc.block->channels[ch].groupEnd[0] = 8;
  }
  enc.choose();
}

TEST(AacSectioning, AllZeroChannelCostsOnlyItsSideInformation) {
  for (const bool isShort : {false, true}) {
    TestEncoder enc(1);
    silentBlock(enc, isShort ? std::vector<int32_t>{0} : std::vector<int32_t>{});
    const int32_t bytes = frame_bytes_at(&enc.core, 0);
    const AacEncResult* r = result_buffer_holding(&enc.core, 0);
    EXPECT_EQ(r->channels[0].maxSfb, 0);
    // 26 is 4 for the tag, 8 for the gain, 11 for the window information and 3 single flags; a
    // short window's information takes 15. With identifier and END that makes 32 bits or 4 bytes,
    // and 36 bits or 5 bytes for short.
    EXPECT_EQ(r->elementBits[0], isShort ? 30 : 26);
    EXPECT_EQ(r->bits, 3 + (isShort ? 30 : 26) + 3);
    EXPECT_EQ(bytes, (r->bits + 7) / 8);
  }
}

// An entry is an identifier and a bit position, and a CPE has a third word, so the step depends on
// the identifier. END is included in the result.
std::vector<int32_t> listIds(const AacElementList& list) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < AAC_ELEMENT_LIST_WORDS;) {
    ids.push_back(list.words[i]);
    if (list.words[i] == kEnd) break;
    i += list.words[i] == kCpe ? 3 : 2;
  }
  return ids;
}

// Positions of the FIL entries and of END.
std::vector<int32_t> fillPositions(const AacElementList& list) {
  std::vector<int32_t> at;
  for (int32_t i = 0; i < AAC_ELEMENT_LIST_WORDS;) {
    if (list.words[i] == kFil || list.words[i] == kEnd) at.push_back(list.words[i + 1]);
    if (list.words[i] == kEnd) break;
    i += list.words[i] == kCpe ? 3 : 2;
  }
  return at;
}

struct FillCase {
  int32_t code;
  std::vector<int32_t> shortChannels;
  int32_t frameBytes;
  int32_t fills;
};

TEST(AacSectioning, FillElementsCloseTheFrame) {
  // Silent element bits: SCE 29 (long) or 33 (short), CPE 43, with
  // identifiers; END takes 3.
  const FillCase cases[] = {
      {3, {0}, 11, 1},  // 76 bits written, 9 left before END: one empty fill
      {10, {1}, 9, 0},  // 62 bits written, 7 left: none
      {1, {}, 4 + 600, 3},
  };
  for (const FillCase& c : cases) {
    TestEncoder enc(c.code);
    silentBlock(enc, c.shortChannels);
    // Called for its effect: it works out the result that the next line looks up.
    frame_bytes_at(&enc.core, 0);
    const AacEncResult* r = result_buffer_holding(&enc.core, 0);
    std::vector<uint8_t> out(c.frameBytes);
    AacElementList list{};
    ASSERT_EQ(aac_run_entry([&] {
                write_raw_data_block(&enc.core, r, c.frameBytes, out.data(), c.frameBytes, &list);
              }),
              0);
    const std::vector<int32_t> at = fillPositions(list);
    // END contributes one position as well, and it also closes the last fill, so neighbouring
    // positions differ by a fill's size.
    ASSERT_EQ(static_cast<int32_t>(at.size()), c.fills + 1) << "code " << c.code;
    if (c.fills == 1) {
      EXPECT_EQ(at[1] - at[0], 7);  // identifier and a count of 0
    }
    if (c.fills == 3) {
      // The largest fill holds 269 bytes: 3 + 4 + 8 + 269 * 8 = 2167 bits. Of 604 * 8 = 4832 bits,
      // 32 go to the SCE and END; two full fills leave 466 of the other 4800, which a third takes
      // up to the last 3 bits.
      EXPECT_EQ(at[1] - at[0], 2167);
      EXPECT_EQ(at[2] - at[1], 2167);
    }
    const ParsedBlock p = parseBlock(c.code, 3, out);
    ASSERT_EQ(p.code, 0);
    // In the first case 76 + 3 bits would end in byte 10 of 11, and the 7-bit fill carries the
    // block into the last byte. In the second, 62 + 3 bits already reach byte 9.
    EXPECT_EQ(p.consumed, c.frameBytes);
    // The whole array is compared, including the words behind END, which works because both lists
    // start zeroed.
    EXPECT_EQ(std::memcmp(p.list.words, list.words, sizeof list.words), 0);
  }
}

TEST(AacSectioning, ElementListOfASixChannelBlockWithProgramConfig) {
  TestEncoder enc(6);
  enc.core.pceDue = 1;
  silentBlock(enc);
  // The 40 spare bytes force at least one fill, so the list has five elements, a fill and END as
  // its minimum.
  const int32_t bytes = frame_bytes_at(&enc.core, 0) + 40;
  std::vector<uint8_t> out(bytes);
  AacElementList list{};
  ASSERT_EQ(aac_run_entry([&] {
              write_raw_data_block(&enc.core, result_buffer_holding(&enc.core, 0), bytes,
                                   out.data(), bytes, &list);
            }),
            0);
  const std::vector<int32_t> ids = listIds(list);
  ASSERT_GE(ids.size(), 7u);
  const std::vector<int32_t> head(ids.begin(), ids.begin() + 5);
  EXPECT_EQ(head, (std::vector<int32_t>{kPce, kSce, kCpe, kCpe, kLfe}));
  for (size_t i = 5; i + 1 < ids.size(); ++i) EXPECT_EQ(ids[i], kFil);
  EXPECT_EQ(ids.back(), kEnd);
  // Each CPE entry's third word is where its second channel stream starts:
  // 4 + 1 + 11 + 2 + 11 bits behind the identifier of a silent long pair.
  EXPECT_EQ(list.words[6], list.words[5] + 32);
  // PCE and SCE take words 0 to 3 and the first CPE words 4 to 6, so the second starts at word 7.
  // The 32 is the 29 bits counted above plus the 3-bit identifier.
  EXPECT_EQ(list.words[9], list.words[8] + 32);
  const ParsedBlock p = parseBlock(6, 3, out);
  ASSERT_EQ(p.code, 0);
  EXPECT_EQ(std::memcmp(p.list.words, list.words, sizeof list.words), 0);
}

}  // namespace
