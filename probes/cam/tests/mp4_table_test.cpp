// The sample tables of the MP4/MOV reader: the per-sample view of a track
// and the LPCM blocks, and the tables from the file that must be refused
// before anything is read through them.
#include <gtest/gtest.h>

#include <functional>

#include "camprobe/mp4_probe.h"

namespace {

// Six samples of 100..105 bytes in two chunks of three, at 1000 and 5000 of
// a 10,000-byte file; 25 pictures a second, B-picture offsets.
Mp4Track GoodTrack() {
  // At 12800 units a second, a delta of 512 lasts 40 ms, which the tests below expect as 3600
  // ticks of 90 kHz.
  Mp4Track t;
  t.present = true;
  t.timescale = 12800;
  Mp4SampleTableNode n;
  n.stts = {{6, 512}};
  // The runs 1 + 1 + 4 cover all six samples. In 90 kHz ticks the first two offsets are 1024 *
  // 90000 / 12800 = 7200 and 2560 * 90000 / 12800 = 18000.
  n.ctts = {{1, 1024}, {1, 2560}, {4, 512}};
  // Chunk numbers start at 1, and the last run holds for all later chunks, so this single run
  // gives both chunks three samples.
  n.stsc = {{1, 3, 1}};
  n.chunkOffsets = {1000, 5000};
  n.sizes = {100, 101, 102, 103, 104, 105};
  n.sampleCount = 6;
  n.fileSize = 10000;
  t.nodes.push_back(n);
  return t;
}

// Joins two copies of the track as one recording: times run on across the files, while chunk
// offsets stay relative to their own file and are moved by fileStart.
TEST(Mp4SampleTable, TimesOffsetsAndSizesOverTwoFiles) {
  Mp4Track t = GoodTrack();
  Mp4SampleTableNode second = t.nodes[0];
  second.ctts.clear();  // only the first file decides whether offsets exist
  // Equal to the first file's size, so entry 9, the first sample of the second file's second
  // chunk, lies at 10000 + 5000 = 15000.
  second.fileStart = 10000;
  t.nodes.push_back(second);
  std::vector<Mp4SampleEntry> e;
  ASSERT_EQ(BuildMp4SampleTable(t, &e), 1);
  ASSERT_EQ(e.size(), 12u);
  EXPECT_EQ(e[0].decodeTime, 0);
  EXPECT_EQ(e[1].decodeTime, 3600);
  EXPECT_EQ(e[7].decodeTime, 7 * 3600);  // the second file follows the first
  EXPECT_EQ(e[0].compositionOffset, 7200);
  EXPECT_EQ(e[1].compositionOffset, 18000);
  // Entry 6 comes from the node without ctts: a missing table there means offset 0, not a refusal.
  EXPECT_EQ(e[6].compositionOffset, 0);
  EXPECT_EQ(e[0].fileOffset, 1000u);
  EXPECT_EQ(e[2].fileOffset, 1000u + 100 + 101);
  EXPECT_EQ(e[3].fileOffset, 5000u);
  EXPECT_EQ(e[9].fileOffset, 15000u);
  EXPECT_EQ(e[5].size, 105u);
}

TEST(Mp4SampleTable, StscRunsAndConstantSizes) {
  Mp4Track t = GoodTrack();
  Mp4SampleTableNode& n = t.nodes[0];
  // Chunk 1 holds two samples and chunk 2 four, which still makes six. Entry 2 therefore opens the
  // second chunk, and entry 5 is three samples of 10 bytes behind it, at 5030.
  n.stsc = {{1, 2, 1}, {2, 4, 1}};
  n.sizes.clear();
  n.constantSize = 10;
  std::vector<Mp4SampleEntry> e;
  ASSERT_EQ(BuildMp4SampleTable(t, &e), 1);
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[1].fileOffset, 1010u);
  EXPECT_EQ(e[2].fileOffset, 5000u);
  EXPECT_EQ(e[5].fileOffset, 5030u);
}

// One way to spoil a good track. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct BadTable {
  const char* name;
  std::function<void(Mp4Track&)> damage;
};

class Mp4BadTable : public testing::TestWithParam<BadTable> {};

// Each case damages a fresh GoodTrack, so a refusal can only come from that case's change; -8 is
// the bad-stream code.
TEST_P(Mp4BadTable, IsRefused) {
  Mp4Track t = GoodTrack();
  GetParam().damage(t);
  std::vector<Mp4SampleEntry> e;
  EXPECT_EQ(BuildMp4SampleTable(t, &e), -8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4BadTable,
    testing::Values(
        BadTable{"stts_sum_short",
                 [](Mp4Track& t) {
                   t.nodes[0].stts = {{5, 512}};
                 }},
        BadTable{"stsz_count_high", [](Mp4Track& t) { t.nodes[0].sampleCount = 7; }},
        BadTable{"constant_count_huge",
                 [](Mp4Track& t) {
                   t.nodes[0].sizes.clear();
                   t.nodes[0].constantSize = 1;
                   t.nodes[0].sampleCount = 0xFFFFFFFF;
                   // Matches the claimed count, so the stts sum cannot be what refuses the table.
                   // The chunks hold only six samples and the file only 10,000 bytes.
                   t.nodes[0].stts = {{0xFFFFFFFF, 1}};
                 }},
        BadTable{"offset_past_end", [](Mp4Track& t) { t.nodes[0].chunkOffsets[1] = 9950; }},
        BadTable{"offset_beyond_file", [](Mp4Track& t) { t.nodes[0].chunkOffsets[0] = 20000; }},
        BadTable{"huge_sample", [](Mp4Track& t) { t.nodes[0].sizes[4] = 0xFFFFFFF0; }},
        BadTable{"stsc_first_chunk_zero",
                 [](Mp4Track& t) {
                   t.nodes[0].stsc = {{0, 3, 1}};
                 }},
        BadTable{"stsc_decreasing",
                 [](Mp4Track& t) {
                   // First-chunk numbers must rise strictly from run to run; this case steps back
                   // and the next one repeats a number.
                   t.nodes[0].stsc = {{2, 3, 1}, {1, 3, 1}};
                 }},
        BadTable{"stsc_repeated",
                 [](Mp4Track& t) {
                   t.nodes[0].stsc = {{1, 3, 1}, {1, 3, 1}};
                 }},
        BadTable{"stsc_chunk_outside_stco",
                 [](Mp4Track& t) {
                   // The second run starts at chunk 3, but there are only two chunk offsets.
                   t.nodes[0].stsc = {{1, 1, 1}, {3, 5, 1}};
                 }},
        BadTable{"too_few_chunks", [](Mp4Track& t) { t.nodes[0].chunkOffsets.resize(1); }},
        BadTable{"no_stsc", [](Mp4Track& t) { t.nodes[0].stsc.clear(); }},
        BadTable{"zero_deltas",
                 [](Mp4Track& t) {
                   // The count still adds up to six, so only the missing duration is at fault.
                   t.nodes[0].stts = {{6, 0}};
                 }},
        BadTable{"timescale_zero", [](Mp4Track& t) { t.timescale = 0; }}),
    [](const testing::TestParamInfo<BadTable>& i) { return std::string(i.param.name); });

// Lays the chunks end to end from byte 100, with the file ending exactly behind the last one. The
// stsz size of 1 stands for a whole frame of frameBytes bytes, which is why the builder is given
// the frame size separately.
Mp4Track LpcmTrack(uint32_t frameBytes, uint32_t frames, uint32_t chunks) {
  Mp4Track t;
  t.present = true;
  t.timescale = 48000;
  Mp4SampleTableNode n;
  n.stts = {{frames * chunks, 1}};
  n.stsc = {{1, frames, 1}};
  for (uint32_t c = 0; c < chunks; ++c)
    n.chunkOffsets.push_back(100 + uint64_t(c) * frames * frameBytes);
  n.constantSize = 1;  // one frame a sample
  n.sampleCount = frames * chunks;
  n.fileSize = 100 + uint64_t(chunks) * frames * frameBytes;
  t.nodes.push_back(n);
  return t;
}

// 40 ms at 48 kHz are 1920 frames, or 3600 ticks. Although the second chunk follows the first
// without a gap, no block spans both: the 160 frames left over form a short block, and block 3
// starts afresh at 100 + 4000 * 4 = 16100.
TEST(Mp4LpcmBlocks, FortyMillisecondBlocksWithinChunks) {
  std::vector<Mp4SampleEntry> b;
  ASSERT_EQ(BuildMp4LpcmBlocks(LpcmTrack(4, 4000, 2), 4, 48000, &b), 1);
  // 4000 frames a chunk: 1920 + 1920 + 160, twice.
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(b[0].size, 1920u * 4);
  EXPECT_EQ(b[2].size, 160u * 4);
  EXPECT_EQ(b[3].fileOffset, 100u + 16000);
  EXPECT_EQ(b[1].decodeTime, 3600);
  EXPECT_EQ(b[3].decodeTime, 4000 * 90000 / 48000);
}

TEST(Mp4LpcmBlocks, EightChannels24BitAt96kHzStayWithinTheSizeField) {
  // 40 ms would be 92,160 bytes: the blocks take whole frames up to 65,535.
  const uint32_t frame = 8 * 3;
  std::vector<Mp4SampleEntry> b;
  ASSERT_EQ(BuildMp4LpcmBlocks(LpcmTrack(frame, 9600, 1), frame, 96000, &b), 1);
  uint64_t total = 0;
  for (const Mp4SampleEntry& e : b) {
    EXPECT_LE(e.size, 65535u);
    EXPECT_EQ(e.size % frame, 0u);
    total += e.size;
  }
  EXPECT_EQ(total, 9600u * frame);
  // 65535 / 24 gives 2730 whole frames (65,520 bytes) in the first block, so the second starts at
  // 2559 ticks, rounded down.
  EXPECT_EQ(b[1].decodeTime, int64_t(65535 / frame) * 90000 / 96000);
}

TEST(Mp4LpcmBlocks, RefusesWhatCannotBeCut) {
  std::vector<Mp4SampleEntry> b;
  EXPECT_EQ(BuildMp4LpcmBlocks(LpcmTrack(4, 100, 1), 4, 0, &b), -8);
  EXPECT_EQ(BuildMp4LpcmBlocks(LpcmTrack(4, 100, 1), 0, 48000, &b), -8);
  Mp4Track past = LpcmTrack(4, 100, 2);
  // The second chunk needs 400 bytes but now starts 10 bytes before the end of the file.
  past.nodes[0].chunkOffsets[1] = past.nodes[0].fileSize - 10;
  EXPECT_EQ(BuildMp4LpcmBlocks(past, 4, 48000, &b), -8);
  Mp4Track odd = LpcmTrack(4, 99, 1);
  odd.nodes[0].constantSize = 6;  // 99 samples of 6 bytes are no whole number of frames
  // Leaves room for the 594 bytes from offset 100, so the refusal comes from 594 not being a
  // multiple of 4 and not from the file's end.
  odd.nodes[0].fileSize = 1000;
  EXPECT_EQ(BuildMp4LpcmBlocks(odd, 4, 48000, &b), -8);
}

}  // namespace
