// Audio header fields read back from written frames: the conditional AC-3
// bsi fields and the ADTS header bits.
#include <gtest/gtest.h>

#include "media_tools.h"
#include "probe_library.h"
#include "synthetic_streams.h"

namespace {

// One bsi field, used twice: ExpectAc3 writes value into the frame and later expects it back at
// ac3[index]. A list has to follow bitstream order, since the fields are packed end to end.
struct Field {
  int index;  // Ac3Field
  int width;
  uint32_t value;
};

// Two 512-byte AC-3 frames (48 kHz, 128 kbit/s) whose bsi holds the fields
// in stream order.
Bytes Ac3Frames(const std::vector<Field>& bsi) {
  // 128 kbit/s over a 32 ms frame of 1536 samples is 512 bytes.
  Bytes frame(512, 0);
  frame[0] = 0x0B;
  frame[1] = 0x77;
  frame[4] = 0x10;  // fscod 0, frmsizecod 16
  // The bsi starts at bit 40, after two sync bytes, two CRC bytes and the byte with fscod and
  // frmsizecod.
  uint32_t pos = 5 * 8;
  for (const Field& f : bsi) {
    for (int i = f.width - 1; i >= 0; --i, ++pos) {
      // bsid 8 in five bits is 01000, so bit 41 is set and byte 5 becomes 0x40.
      if ((f.value >> i) & 1) frame[pos / 8] |= uint8_t(0x80 >> (pos % 8));
    }
  }
  Bytes out;
  for (int copy = 0; copy < 2; ++copy) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

void ExpectAc3(const std::vector<Field>& bsi, const char* name) {
  std::string path = TestDataDir() + "/" + name;
  WriteAll(path, Ac3Frames(bsi));
  ProbeResult r = ProbePath(path);
  ASSERT_EQ(r.rc, 1) << name;
  EXPECT_EQ(r.info.audio_kind, 4u);
  EXPECT_EQ(r.info.audio_header, 0x0B770000u);
  // Fields missing from the list are expected to be 0, so a conditional field read while its flag
  // is off shows up here.
  uint32_t expected[kAc3FieldCount] = {};
  expected[kAc3Frmsizecod] = 16;
  for (const Field& f : bsi) expected[f.index] = f.value;
  for (int i = 0; i < kAc3FieldCount; ++i)
    EXPECT_EQ(r.info.ac3[i], expected[i]) << name << " field " << i;
}

// Acmod 2 brings in dsurmod and no mix levels. Timecod1 starts at bit 80, so 0x2ABC fills byte 10
// with 0xAA and the top six bits of byte 11; losing either part fails the test.
TEST(AudioHeaders, Ac3StereoReadsDsurmodAndTheWholeTimecode) {
  ExpectAc3({{kAc3Bsid, 5, 8},
             {kAc3Bsmod, 3, 0},
             {kAc3Acmod, 3, 2},
             {kAc3Dsurmod, 2, 2},
             {kAc3Lfeon, 1, 0},
             {kAc3Dialnorm, 5, 27},
             {kAc3Compre, 1, 1},
             {kAc3Compr, 8, 0x55},
             {kAc3Langcode, 1, 0},
             {kAc3Audprodie, 1, 1},
             {kAc3Mixlevel, 5, 9},
             {kAc3Roomtyp, 2, 1},
             {kAc3Copyrightb, 1, 1},
             {kAc3Origbs, 1, 0},
             {kAc3Timecod1e, 1, 1},
             {kAc3Timecod1, 14, 0x2ABC},
             {kAc3Timecod2e, 1, 0},
             {kAc3Addbsie, 1, 1},
             {kAc3Addbsil, 6, 5}},
            "ac3_stereo.ac3");
}

// Acmod 0 repeats the dialnorm, compression, language and production fields for a second channel.
// Flags differ between the two sets (compre 0, compr2e 1), so a mix-up shows.
TEST(AudioHeaders, Ac3DualMonoReadsTheSecondChannelFields) {
  ExpectAc3({{kAc3Bsid, 5, 8},           {kAc3Bsmod, 3, 1},       {kAc3Acmod, 3, 0},
             {kAc3Lfeon, 1, 0},          {kAc3Dialnorm, 5, 31},   {kAc3Compre, 1, 0},
             {kAc3Langcode, 1, 1},       {kAc3Langcod, 8, 0x12},  {kAc3Audprodie, 1, 0},
             {kAc3Dialnorm2, 5, 20},     {kAc3Compr2e, 1, 1},     {kAc3Compr2, 8, 0x33},
             {kAc3Langcod2e, 1, 1},      {kAc3Langcod2, 8, 0x44}, {kAc3Audprodi2e, 1, 1},
             {kAc3Mixlevel2, 5, 17},     {kAc3Roomtyp2, 2, 2},    {kAc3Copyrightb, 1, 0},
             {kAc3Origbs, 1, 1},         {kAc3Timecod1e, 1, 0},   {kAc3Timecod2e, 1, 1},
             {kAc3Timecod2, 14, 0x1001}, {kAc3Addbsie, 1, 0}},
            "ac3_dual.ac3");
}

TEST(AudioHeaders, Ac3ThreeTwoReadsBothMixLevels) {
  ExpectAc3({{kAc3Bsid, 5, 8},
             {kAc3Bsmod, 3, 0},
             {kAc3Acmod, 3, 7},
             {kAc3Cmixlev, 2, 1},
             {kAc3Surmixlev, 2, 2},
             {kAc3Lfeon, 1, 1},
             {kAc3Dialnorm, 5, 10},
             {kAc3Compre, 1, 0},
             {kAc3Langcode, 1, 0},
             {kAc3Audprodie, 1, 0},
             {kAc3Copyrightb, 1, 1},
             {kAc3Origbs, 1, 1},
             {kAc3Timecod1e, 1, 0},
             {kAc3Timecod2e, 1, 0},
             {kAc3Addbsie, 1, 0}},
            "ac3_32.ac3");
}

TEST(AudioHeaders, AdtsFields) {
  // MPEG-4 LC, 44.1 kHz, stereo, original_copy 1, home 0, 200-byte frames.
  const uint8_t header[7] = {0xFF, 0xF1, 0x50, 0xA0, 25, 0x1F, 0xFC};
  Bytes stream;
  for (int i = 0; i < 60; ++i) {
    stream.insert(stream.end(), header, header + 7);
    // 193 payload bytes and the 7-byte header make the 200 bytes declared by the header: 25 << 3
    // plus the top three bits of 0x1F, which are 0.
    stream.insert(stream.end(), 193, 0x21);
  }
  std::string path = TestDataDir() + "/adts_fields.aac";
  WriteAll(path, stream);
  ProbeResult r = ProbePath(path);
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.info.audio_kind, 5u);
  EXPECT_EQ(r.info.audio_header, 0xFFF150A0u);
  // ID, protection_absent, profile, sampling index, private bit, channels, original_copy, home.
  // 0x50 splits into 01 0100 0 0: profile 1, index 4. Its last bit and the top two of 0xA0 give
  // channels 2.
  const uint32_t expected[8] = {0, 1, 1, 4, 0, 2, 1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.info.adts[i], expected[i]) << "field " << i;
}

}  // namespace
