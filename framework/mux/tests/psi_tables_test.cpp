// Program tables as the multiplexer receives them, read back field by field
// against ISO/IEC 13818-1 section syntax.
#include "mux/psi_tables.h"

#include <gtest/gtest.h>

#include "system/mux/mxe.h"

namespace {

// Fields not set here stay zero; bit 0 of options marks the stream that carries the PCR.
mxe_stream Entry(uint16_t id, uint16_t pid, uint16_t options = 0) {
  mxe_stream s{};
  s.stream_id = id;
  s.pid = pid;
  s.options = options;
  return s;
}

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// The PAT for one program is 16 bytes: 8 of header, 4 for the program's number and PMT PID, 4 of
// CRC.
TEST(PsiTables, PatOfOneProgram) {
  MuxStreamTable t;
  PsiProgram program;
  program.programNumber = 1;
  program.pmtPid = 0x3F;
  program.streams = &t;
  PsiTableBlock* pat = AddPatStream(t, 1, 1, &program);
  ASSERT_NE(pat, nullptr);
  ASSERT_EQ(PsiSectionBytes(*pat), 16u);
  const uint8_t* s = pat->section;
  EXPECT_EQ(s[0], 0x00);
  EXPECT_EQ(Be16(s + 1), 0xB000u | 13);  // section_length: after it to the CRC's end
  EXPECT_EQ(Be16(s + 3), 1u);            // transport_stream_id
  // Two reserved bits set, version 0 and current_next_indicator 1.
  EXPECT_EQ(s[5], 0xC1);
  EXPECT_EQ(Be16(s + 8), 1u);
  // A PID has 13 bits; the three reserved bits above it are ones, hence 0xE000.
  EXPECT_EQ(Be16(s + 10), 0xE000u | 0x3F);
  EXPECT_EQ(pat->bitRate, 14720);
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.entries[0].pid, 0);
  EXPECT_EQ(t.entries[0].stream_id, 0);
  EXPECT_EQ(t.entries[0].bit_rate, 14720);
  // Handed out first at -3, then every 100 ms, each time the whole section.
  mxe_access_unit au{};
  t.entries[0].pull(t.entries[0].encoder, &au);
  EXPECT_EQ(au.length, 16);
  EXPECT_EQ(au.dts, -3);
  t.entries[0].pull(t.entries[0].encoder, &au);
  // Stamps count 27 MHz ticks, so 100 ms is 2700000.
  EXPECT_EQ(au.pts, -3 + 2700000);
  EXPECT_EQ(au.data[0], 0x00);
  FreePsiBlock(pat);
}

// With 12 bytes ahead of the stream list, 5 per listed stream and 4 of CRC, two listed streams
// make 12 + 10 + 4 = 26 bytes.
struct PmtCase {
  const char* name;
  std::vector<mxe_stream> streams;
  uint32_t sectionBytes;
  uint32_t pcrPid;
  std::vector<std::pair<uint8_t, uint16_t>> listed;  // stream_type, PID
};

class PmtListing : public ::testing::TestWithParam<PmtCase> {};

TEST_P(PmtListing, ListsElementaryStreamsAndThePcrPid) {
  const PmtCase& c = GetParam();
  MuxStreamTable t;
  // The streams must be in the table before AddPmtStream, which builds the list from those
  // present.
  for (const mxe_stream& s : c.streams) t.entries[t.count++] = s;
  PsiProgram program;
  program.pmtPid = 0x42;
  program.streams = &t;
  // The first type goes to video and the second to audio; the ac3 case is told apart by its name.
  const uint8_t types[2] = {2, c.name == std::string("ac3") ? uint8_t(0x81) : uint8_t(3)};
  PsiTableBlock* pmt = AddPmtStream(t, program, types);
  ASSERT_NE(pmt, nullptr);
  const uint8_t* s = pmt->section;
  ASSERT_EQ(PsiSectionBytes(*pmt), c.sectionBytes);
  EXPECT_EQ(s[0], 0x02);
  EXPECT_EQ(Be16(s + 1), 0xB000u | (c.sectionBytes - 3));
  EXPECT_EQ(Be16(s + 8), 0xE000u | c.pcrPid);
  EXPECT_EQ(Be16(s + 10), 0xF000u);
  std::vector<std::pair<uint8_t, uint16_t>> listed;
  // Each entry is a type, a PID and a zero ES_info_length. For 26 bytes the loop reads at 12 and
  // 17 and stops at 22, where the CRC starts.
  for (const uint8_t* e = s + 12; e < s + c.sectionBytes - 4; e += 5) {
    listed.emplace_back(e[0], uint16_t(Be16(e + 1) & 0x1FFF));
    EXPECT_EQ(Be16(e + 3), 0xF000u);
  }
  EXPECT_EQ(listed, c.listed);
  // The PMT's own stream is appended last and does not appear in its own list.
  EXPECT_EQ(t.entries[t.count - 1].pid, 0x42);
  FreePsiBlock(pmt);
}

// The noPcr case expects 0x1FFF, the value the standard sets aside for a program without a PCR.
INSTANTIATE_TEST_SUITE_P(
    Programs, PmtListing,
    ::testing::Values(
        PmtCase{"videoAudio",
                {Entry(0xE0, 0x30, 1), Entry(0xC0, 0x31)},
                26,
                0x30,
                {{2, 0x30}, {3, 0x31}}},
        // The PCR-only stream stands before the PMT and is not listed.
        PmtCase{"pcrOnly",
                {Entry(0xE0, 0x30), Entry(0xC0, 0x31), Entry(0, 0x50, 1)},
                26,
                0x50,
                {{2, 0x30}, {3, 0x31}}},
        PmtCase{
            "noPcr", {Entry(0xE0, 0x30), Entry(0xC0, 0x31)}, 26, 0x1FFF, {{2, 0x30}, {3, 0x31}}},
        // AC-3 under an audio id takes the pair's audio type; private ids are
        // not listed.
        PmtCase{"ac3",
                {Entry(0xE0, 0x30, 1), Entry(0xC0, 0x31), Entry(0x80, 0x32)},
                26,
                0x30,
                {{2, 0x30}, {0x81, 0x31}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PsiTables, PcrTicksAreEmptyUnitsEvery40Ms) {
  MuxStreamTable t;
  PcrTimeRecord* r = AddPcrStream(t, 0x50);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.entries[0].options & 1, 1);
  EXPECT_EQ(t.entries[0].bit_rate, 37600);
  mxe_access_unit au{};
  for (int i = 0; i < 3; ++i) {
    t.entries[0].pull(t.entries[0].encoder, &au);
    EXPECT_EQ(au.length, 0);
    // At 27 MHz, 40 ms is 1080000 ticks, so the stamps run 0, 1080000, 2160000.
    EXPECT_EQ(au.dts, i * 1080000);
  }
  // The caller owns the record and deletes it directly, where table blocks go through
  // FreePsiBlock.
  delete r;
}

// Refusal must leave the count alone as well as return null, or later code would index past the
// entries.
TEST(PsiTables, AFullTableIsRefused) {
  MuxStreamTable t;
  t.count = kMuxMaxStreams;
  EXPECT_EQ(AddPcrStream(t, 0x50), nullptr);
  EXPECT_EQ(t.count, kMuxMaxStreams);
}

}  // namespace
