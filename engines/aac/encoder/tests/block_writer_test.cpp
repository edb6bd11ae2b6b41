// Counted bits against written bits over random analysed blocks, and every
// written block read back through the decoder's parser.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitstream/bit_reader.h"
#include "encoder/tests/synthetic_block.h"

namespace {

// Writes random encoder results as raw data blocks, then checks the bits twice: element lengths
// against the encoder's own counts, and content against what the decoder's parser returns. The
// usual path is makeRandomBlock, choose, frame_bytes_at for a step j, result_buffer_holding for
// the same j, and then the writer. expectReadBack and expectChannel compare the parsed state with
// the result and the analysed block. Further tests cover wrong frame sizes, the program config
// element and the bandwidth limit.
struct Entry {
  int32_t id, position, second;
};

// Unpacks the flat word list, where a channel pair takes three words and any other entry two. The
// end entry is kept, because its position closes the last element when lengths are taken as
// differences.
std::vector<Entry> entriesOf(const AacElementList& list) {
  std::vector<Entry> out;
  for (int32_t i = 0; i < AAC_ELEMENT_LIST_WORDS;) {
    const int32_t id = list.words[i];
    out.push_back({id, list.words[i + 1], id == kCpe ? list.words[i + 2] : -1});
    if (id == kEnd) break;
    i += id == kCpe ? 3 : 2;
  }
  return out;
}

// The parsed channel stream against the result it was written from.
void expectChannel(const TestEncoder& enc, const AacEncChannelResult& r,
                   const AacEncChannelBlock& c, const AacIcs& ics, const int32_t* q) {
  const bool isShort = c.windowSequence == kEightShort;
  const AacBandTables& bands = enc.core.bands;
  const uint16_t* offsets = isShort ? bands.shortOffsets : bands.longOffsets;
  ASSERT_EQ(ics.windowSequence, c.windowSequence);
  ASSERT_EQ(ics.windowShape, c.windowShape);
  ASSERT_EQ(ics.maxSfb, r.maxSfb);
  ASSERT_EQ(ics.globalGain, r.globalGain);
  const int32_t groups = isShort ? c.groupCount : 1;
  ASSERT_EQ(ics.groupCount, groups);
  // A long block counts as one group of one window, so its single group end is 1.
  for (int32_t g = 0; g < groups; ++g) ASSERT_EQ(ics.groupEnd[g], isShort ? c.groupEnd[g] : 1);
  // Starts at zero so that lines above maxSfb are also required to read back as zero.
  std::vector<int32_t> expected(1024, 0);
  int32_t firstWindow = 0;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t windows = isShort ? c.groupEnd[g] - firstWindow : 1;
    // With maxSfb 0 no sections are written, whatever count the result still holds.
    ASSERT_EQ(ics.sectionCount[g], r.maxSfb ? r.sections.count[g] : 0);
    for (int32_t s = 0; s < ics.sectionCount[g]; ++s) {
      ASSERT_EQ(ics.sections[g][s].end, r.sections.sections[g][s].end);
      ASSERT_EQ(ics.sections[g][s].codebook, r.sections.sections[g][s].codebook);
    }
    for (int32_t b = 0; b < r.maxSfb; ++b) {
      // Bands in codebook 0 carry no scale factor in the stream, so there is nothing to compare
      // for them.
      if (ics.bandCodebook[g][b]) {
        ASSERT_EQ(ics.bandValue[g][b], r.scalefactor[g][b]) << "band " << b;
      }
      const int32_t width = offsets[b + 1] - offsets[b];
      for (int32_t w = 0; w < windows; ++w)
        for (int32_t i = 0; i < width; ++i)
          expected[(firstWindow + w) * (isShort ? 128 : 0) + offsets[b] + i] =
              r.node[g][b]->values[w * width + i];
    }
    firstWindow += windows;
  }
  for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(q[i], expected[i]) << "line " << i;
  ASSERT_EQ(ics.tnsPresent, r.tnsOn);
  if (!r.tnsOn) return;
  const int32_t bandCount = isShort ? bands.shortBands : bands.longBands;
  for (int32_t w = 0; w < (isShort ? 8 : 1); ++w) {
    const AacEncTnsWindow& t = c.tns[w];
    // The encoder uses at most one filter per window, so the on flag doubles as the expected
    // filter count.
    ASSERT_EQ(ics.tns[w].filterCount, t.filterOn);
    if (!t.filterOn) continue;
    ASSERT_EQ(ics.tns[w].coefRes, t.coefBits == 4 ? 1 : 0);
    const AacTnsFilter& f = ics.tns[w].filters[0];
    // The filter reaches to the top of the band table, not to maxSfb, so the expected top band is
    // the table's band count.
    ASSERT_EQ(f.topBand, bandCount);
    ASSERT_EQ(f.bottomBand, t.startBand);
    ASSERT_EQ(f.order, t.order);
    for (int32_t i = 0; i < t.order; ++i) ASSERT_EQ(f.coef[i], t.index[i]);
  }
}

void expectReadBack(const TestEncoder& enc, const AacEncResult& r,
                    const std::vector<uint8_t>& bytes, const AacElementList& list) {
  const ParsedBlock p = parseBlock(enc.core.channelCode, enc.core.samplingIndex, bytes);
  ASSERT_EQ(p.code, 0);
  // The parser must use up every byte, fill included; a shorter count would mean that the frame
  // was not padded to its full size.
  ASSERT_EQ(p.consumed, static_cast<int32_t>(bytes.size()));
  // The whole word array is compared, including words after the end entry, so callers pass a list
  // that was zeroed before writing.
  ASSERT_EQ(std::memcmp(p.list.words, list.words, sizeof list.words), 0);
  for (int32_t e = 0; e < enc.core.elementCount; ++e) {
    const AacElementState& s = p.state->elements[e];
    const int32_t first = enc.core.firstChannel[e];
    const int32_t n = enc.core.elementKind[e] == kCpe ? 2 : 1;
    for (int32_t k = 0; k < n; ++k) {
      expectChannel(enc, r.channels[first + k], enc.block->channels[first + k], s.ics[k],
                    reinterpret_cast<const int32_t*>(s.values[k]));
      // An ASSERT in expectChannel leaves just that helper, so the failure has to be checked here
      // to stop the remaining comparisons.
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (n == 2) {
      const AacEncPairBlock& pair = enc.block->pairs[e];
      ASSERT_EQ(s.pair.msMaskPresent, pair.msMaskPresent);
      // Per-band flags are in the stream only when the mask value is 1, so other values skip the
      // loop.
      for (int32_t g = 0; g < s.ics[0].groupCount && pair.msMaskPresent == 1; ++g)
        for (int32_t b = 0; b < s.ics[0].maxSfb; ++b)
          ASSERT_EQ(s.pair.msUsed[g][b], pair.msUsed[g][b]);
    }
  }
}

// What the random blocks exercised, so that the property test cannot pass
// on easy blocks alone.
struct Coverage {
  bool books[12] = {};
  bool escapes = false, shortWindows = false, groups = false, tns = false, msFlags = false;
  void add(const TestEncoder& enc, const AacEncResult& r) {
    for (int32_t ch = 0; ch < enc.core.channels; ++ch) {
      const AacEncChannelResult& c = r.channels[ch];
      const AacEncChannelBlock& b = enc.block->channels[ch];
      // A channel without coded bands writes no sections or values, so it must not count as having
      // exercised anything.
      if (c.maxSfb == 0) continue;
      shortWindows |= b.windowSequence == kEightShort;
      groups |= b.windowSequence == kEightShort && b.groupCount > 2;
      tns |= c.tnsOn != 0;
      for (int32_t g = 0; g < (b.windowSequence == kEightShort ? b.groupCount : 1); ++g)
        for (int32_t s = 0; s < c.sections.count[g]; ++s) {
          const AacEncSection& sec = c.sections.sections[g][s];
          books[sec.codebook] = true;
          // Codebook 11 is the one with escape sequences, so large values are looked for in its
          // sections alone.
          if (sec.codebook != 11) continue;
          for (int32_t band = sec.first; band < sec.end; ++band)
            for (int32_t i = 0; i < 4; ++i) escapes |= std::abs(c.node[g][band]->values[i]) > 1000;
        }
    }
    for (int32_t e = 0; e < enc.core.elementCount; ++e)
      msFlags |= enc.core.elementKind[e] == kCpe && enc.block->pairs[e].msMaskPresent == 1 &&
                 r.channels[enc.core.firstChannel[e]].maxSfb > 0;
  }
  // Requires every codebook from 0 to 11, zero sections included, plus each special case at least
  // once.
  bool all() const {
    for (const bool b : books)
      if (!b) return false;
    return escapes && shortWindows && groups && tns && msFlags;
  }
};

TEST(AacBlockWriter, CountedBitsAreWrittenBitsAndReadBack) {
  std::mt19937 rng(2024);
  int32_t blocks = 0;
  Coverage seen;
  for (int32_t code = 1; code <= 10; ++code) {
    for (int32_t pce = 0; pce <= 1; ++pce) {
      // The sampling index follows from code % 3: remainder 0 gives 3, remainder 1 gives 5 and
      // remainder 2 gives 7.
      TestEncoder enc(code, 3 + code % 3 * 2);  // 48, 32 and 22.05 kHz
      enc.core.pceDue = pce;
      for (int32_t trial = 0; trial < 12; ++trial) {
        BlockShape shape;
        // Every fourth trial makes zero bands far more likely, so sparse blocks are covered as
        // well as dense ones.
        shape.zeroBands = trial % 4 == 0 ? 0.6 : 0.15;
        shape.maxLevel = 2.0 + trial % 5;
        makeRandomBlock(rng, enc.core, shape, enc.block.get());
        enc.choose();
        // j is a logarithmic step for the noise-to-mask ratio: a factor of 10 is about 66.7 steps.
        // Rounding down here and up below makes the range enclose both limits.
        const int32_t jLo =
            static_cast<int32_t>(std::floor(66.666664 * std::log10(enc.core.nmrLow)));
        const int32_t jHi =
            static_cast<int32_t>(std::ceil(66.666664 * std::log10(enc.core.nmrHigh)));
        for (int32_t k = 0; k < 3; ++k) {
          // Draws j from jLo - 30 to jHi + 30 inclusive, so steps beyond both ends of the normal
          // range are tried too.
          const int32_t j = jLo - 30 + static_cast<int32_t>(rng() % (jHi - jLo + 61));
          // This has to run before the lookup on the next line, which fetches the result held for
          // the same j.
          const int32_t bytes = frame_bytes_at(&enc.core, j);
          const AacEncResult* r = result_buffer_holding(&enc.core, j);
          ASSERT_NE(r, nullptr);
          // The third try adds up to 699 spare bytes, which the writer has to fill.
          const int32_t frame = bytes + (k == 2 ? static_cast<int32_t>(rng() % 700) : 0);
          std::vector<uint8_t> out(frame);
          AacElementList list{};
          ASSERT_EQ(aac_run_entry([&] {
                      write_raw_data_block(&enc.core, r, frame, out.data(), frame, &list);
                    }),
                    0);
          // Each element takes exactly its identifier and counted bits.
          const std::vector<Entry> entries = entriesOf(list);
          size_t at = 0;
          // Starts with the 3 bits of the end identifier; the loop adds 3 more for each element's
          // own identifier.
          int64_t estimate = 3;
          if (pce) {
            ASSERT_EQ(entries[0].id, kPce);
            const int32_t written = entries[1].position - entries[0].position;
            // The program config element contains a byte alignment, so its length depends on where
            // it starts: here at bit 3, right after its identifier.
            ASSERT_EQ(written, 3 + pce_bits(enc.core.pce, 3));
            ASSERT_LE(written, enc.core.headerBits);
            // The total uses the reserved headerBits, which may exceed the bits written, because
            // r->bits was counted with that reserve.
            estimate += enc.core.headerBits;
            at = 1;
          }
          for (int32_t e = 0; e < enc.core.elementCount; ++e, ++at) {
            ASSERT_EQ(entries[at].id, enc.core.elementKind[e]);
            // An element's length is the distance to the next entry, which exists even for the
            // last element since the end entry follows.
            ASSERT_EQ(entries[at + 1].position - entries[at].position, 3 + r->elementBits[e])
                << "code " << code << " element " << e;
            estimate += 3 + r->elementBits[e];
          }
          ASSERT_EQ(estimate, r->bits);
          ASSERT_EQ(entries.back().id, kEnd);
          expectReadBack(enc, *r, out, list);
          if (HasFatalFailure()) return;
          seen.add(enc, *r);
          ++blocks;
        }
      }
    }
  }
  EXPECT_EQ(blocks, 10 * 2 * 12 * 3);
  // Guards against a change in the generator that would leave a codebook or feature untested while
  // the comparisons still pass.
  EXPECT_TRUE(seen.all());
}

TEST(AacBlockWriter, FrameLargerThanTheOutputIsRefusedWithoutOverrun) {
  std::mt19937 rng(3);
  TestEncoder enc(2);
  makeRandomBlock(rng, enc.core, BlockShape{}, enc.block.get());
  enc.choose();
  const int32_t bytes = frame_bytes_at(&enc.core, -200);
  ASSERT_GT(bytes, 64);
  const AacEncResult* r = result_buffer_holding(&enc.core, -200);
  // The 16 extra bytes and the 0xEE pattern make any write outside the allowed range visible.
  std::vector<uint8_t> out(bytes + 16, 0xEE);
  // Capacity short of the frame: refused before anything is written.
  EXPECT_EQ(aac_run_entry(
                [&] { write_raw_data_block(&enc.core, r, bytes, out.data(), bytes - 1, nullptr); }),
            AAC_ERR_BITSTREAM);
  EXPECT_EQ(out[0], 0xEE);
  // A frame size below the block's own size: the writer stops at the
  // capacity instead of running past it.
  EXPECT_EQ(aac_run_entry([&] {
              // Frame size and capacity agree here, so the early size check passes and the error
              // has to come from the bit writer while it is writing.
              write_raw_data_block(&enc.core, r, bytes / 2, out.data(), bytes / 2, nullptr);
            }),
            AAC_ERR_BITSTREAM);
  for (int32_t i = bytes / 2; i < bytes + 16; ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i;
  // A frame so large that its fill elements would not fit the element list.
  const int32_t huge = 140 * 270;
  std::vector<uint8_t> big(huge);
  AacElementList list{};
  EXPECT_EQ(
      aac_run_entry([&] { write_raw_data_block(&enc.core, r, huge, big.data(), huge, &list); }),
      AAC_ERR_UNSUPPORTED);
  // The largest that fits is written whole and read back.
  const int32_t most = bytes + 120 * 270;
  std::vector<uint8_t> fits(most);
  ASSERT_EQ(
      aac_run_entry([&] { write_raw_data_block(&enc.core, r, most, fits.data(), most, &list); }),
      0);
  const ParsedBlock p = parseBlock(2, 3, fits);
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(p.consumed, most);
}

TEST(AacBlockWriter, ProgramConfigElementNamesItsCode) {
  for (int32_t code = 1; code <= 10; ++code) {
    // Trying all eight bit offsets covers each possible amount of padding at the element's inner
    // byte alignment.
    for (int32_t offset = 0; offset < 8; ++offset) {
      AacEncPce pce;
      aac_enc_pce_for_code(code, 4, &pce);
      uint8_t buf[64] = {};
      aac_bit_writer w;
      aac_writer_init(&w, buf, sizeof buf);
      aac_put_bits(&w, 0, offset);
      ASSERT_EQ(aac_run_entry([&] { write_pce(&w, pce); }), 0);
      ASSERT_EQ(aac_writer_position(&w) - offset, pce_bits(pce, offset));
      aac_bit_reader r;
      aac_reader_init(&r, buf, sizeof buf);
      // Skips the leading bits. Offset 0 reads one bit instead of none, and the line below then
      // restarts the reader at bit 0.
      aac_read_bits(&r, offset ? offset : 1);
      if (!offset) aac_reader_init(&r, buf, sizeof buf);
      AacPce parsed;
      AacChannelMap map;
      int32_t found = 0;
      ASSERT_EQ(aac_run_entry([&] {
                  aac_parse_pce(&r, &parsed);
                  found = aac_channel_map_from_pce(parsed, &map);
                }),
                0);
      // The channel map derived from the parsed element must lead back to the code it was built
      // from.
      EXPECT_EQ(found, code);
      EXPECT_EQ(parsed.samplingIndex, 4);
    }
  }
}

}  // namespace

namespace {

TEST(AacBlockWriter, BandsAboveTheBandwidthAreNeverCoded) {
  std::mt19937 rng(12);
  TestEncoder enc(2, 3, 5000.0f);
  const uint16_t* o = enc.core.bands.longOffsets;
  // Makes sure that the 5 kHz limit really cuts bands off; otherwise the checks below would show
  // nothing.
  ASSERT_LT(enc.core.bandLimitLong, enc.core.bands.longBands);
  // The limit is the first band whose lower edge lies above 5 kHz.
  EXPECT_LE(o[enc.core.bandLimitLong - 1] * 24000.0 / 1024, 5000.0);
  EXPECT_GT(o[enc.core.bandLimitLong] * 24000.0 / 1024, 5000.0);
  for (int32_t trial = 0; trial < 6; ++trial) {
    BlockShape shape;
    // Alternates long and short blocks, since each kind has its own band limit.
    shape.sequence = trial % 2 ? kEightShort : kOnlyLong;
    makeRandomBlock(rng, enc.core, shape, enc.block.get());
    enc.choose();
    // The size is not needed here, but the call produces the result that the next line looks up.
    frame_bytes_at(&enc.core, -300);
    const AacEncResult* r = result_buffer_holding(&enc.core, -300);
    for (int32_t ch = 0; ch < 2; ++ch) {
      const AacEncChannelBlock& c = enc.block->channels[ch];
      const bool isShort = c.windowSequence == kEightShort;
      const int32_t limit = isShort ? enc.core.bandLimitShort : enc.core.bandLimitLong;
      EXPECT_LE(r->channels[ch].maxSfb, limit);
      for (int32_t g = 0; g < (isShort ? c.groupCount : 1); ++g)
        for (int32_t b = limit; b < r->channels[ch].maxSfb; ++b)
          EXPECT_EQ(r->channels[ch].node[g][b]->cls, 0);
    }
    AacElementList list{};
    // list is passed by reference and read inside expectReadBack, after writeBlock has filled it,
    // so the order in which the arguments are evaluated does not matter.
    expectReadBack(enc, *r, writeBlock(enc, -300, &list), list);
  }
}

}  // namespace
