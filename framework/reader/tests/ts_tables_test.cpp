#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reader/ts_packet.h"

namespace {

// A PMT payload (pointer field 0) in a 184-byte packet body, the rest 0xFF.
std::vector<uint8_t> PmtPayload(uint32_t sectionLength, const std::vector<uint8_t>& loop,
                                uint32_t programInfoLength = 0) {
  std::vector<uint8_t> p(184, 0xFF);
  p[0] = 0;
  p[1] = 2;
  p[2] = 0xB0 | ((sectionLength >> 8) & 0x0F);
  p[3] = sectionLength & 0xFF;
  p[4] = 0;
  p[5] = 1;
  p[6] = 0xC1;
  p[7] = p[8] = 0;
  p[9] = 0xE1;
  p[10] = 0x00;  // PCR PID 0x100
  p[11] = 0xF0 | ((programInfoLength >> 8) & 0x0F);
  p[12] = programInfoLength & 0xFF;
  for (size_t i = 0; i < loop.size() && 13 + programInfoLength + i < p.size(); ++i) {
    p[13 + programInfoLength + i] = loop[i];
  }
  return p;
}

TEST(PmtParse, EntriesAndDescriptors) {
  std::vector<uint8_t> loop = {0x02, 0xE1, 0x00, 0xF0, 0x03, 0x0A, 0x01, 0x00,  // video + 3 bytes
                               0x81, 0xE1, 0x01, 0xF0, 0x00};                   // AC-3
  auto p = PmtPayload(13 + uint32_t(loop.size()), loop);
  PmtView v;
  ASSERT_TRUE(ParsePmt(p.data(), 184, &v));
  EXPECT_EQ(v.pcrPid, 0x100u);
  ASSERT_EQ(v.entryCount, 2u);
  EXPECT_EQ(v.entries[0].streamType, 2u);
  EXPECT_EQ(v.entries[0].descriptorLength, 3u);
  EXPECT_EQ(v.entries[1].streamType, 0x81u);
  EXPECT_EQ(v.entries[1].pid, 0x101u);
  EXPECT_FALSE(v.cut);
}

// Lengths that claim more than the packet holds are cut at its end: no
// read past the 184 payload bytes (asan watches the heap copy).
TEST(PmtParse, LengthsBeyondThePacketAreCut) {
  struct Case {
    const char* name;
    uint32_t sectionLength;
    uint32_t programInfoLength;
    std::vector<uint8_t> loop;
    uint32_t entries;
  };
  std::vector<Case> cases = {
      {"section far longer than packet", 0x3FF, 0, {0x02, 0xE1, 0x00, 0xF0, 0x00}, 34},
      {"program info beyond packet", 0x3FF, 0x3F0, {}, 0},
      {"ES_info_length beyond packet", 0x3FF, 0, {0x02, 0xE1, 0x00, 0xFF, 0xFF}, 1},
      {"section shorter than its header", 5, 0, {0x02, 0xE1, 0x00, 0xF0, 0x00}, 0},
  };
  for (const Case& c : cases) {
    auto p = PmtPayload(c.sectionLength, c.loop, c.programInfoLength);
    if (c.entries == 34) {
      // Fill the whole loop with 5-byte video entries.
      for (size_t i = 13; i + 5 <= 184; i += 5) memcpy(&p[i], c.loop.data(), 5);
    }
    auto* heap = new uint8_t[184];
    memcpy(heap, p.data(), 184);
    PmtView v;
    ParsePmt(heap, 184, &v);
    EXPECT_EQ(v.entryCount, c.entries) << c.name;
    for (uint32_t i = 0; i < v.entryCount; ++i) {
      EXPECT_LE(v.entries[i].descriptors + v.entries[i].descriptorLength, heap + 184) << c.name;
    }
    delete[] heap;
  }
}

TEST(PmtParse, DescriptorStoreKeepsAtMost127Bytes) {
  uint8_t store[128];
  std::vector<uint8_t> bytes(166, 0x5A);
  StoreDescriptors(store, sizeof store, bytes.data(), uint32_t(bytes.size()));
  EXPECT_EQ(store[0], 127);
  StoreDescriptors(store, sizeof store, bytes.data(), 4);
  EXPECT_EQ(store[0], 4);
}

TEST(PatParse, EntriesBoundToThePacket) {
  std::vector<uint8_t> p(184, 0xFF);
  p[0] = 0;
  p[1] = 0;
  p[2] = 0xB3;
  p[3] = 0xFF;  // section_length 0x3FF: far past the packet
  uint8_t entries[][4] = {{0, 0, 0xE0, 0x10}, {0, 1, 0xF0, 0x00}, {0, 2, 0xF1, 0x00}};
  memcpy(&p[9], entries, sizeof entries);
  PatEntry out[64];
  uint32_t total = 0;
  uint32_t n = ParsePat(p.data(), 184, out, 64, &total);
  EXPECT_EQ(total, (184u - 9) / 4);
  ASSERT_GE(n, 3u);
  EXPECT_EQ(out[0].programNumber, 0u);
  EXPECT_EQ(out[0].pid, 0x10u);
  EXPECT_EQ(out[1].pid, 0x1000u);
  EXPECT_EQ(out[2].pid, 0x1100u);
}

TEST(PesHeader, Lengths) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t length;
  };
  std::vector<Case> cases = {
      {{0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1}, 14},  // MPEG-2 with PTS
      {{0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21}, -1},              // cut short
      {{0, 0, 1, 0xE0, 0, 0, 0xFF, 0xFF, 0x0F}, 9},                  // MPEG-1 stuffing, no stamp
      {{0, 0, 1, 0xC0, 0, 0, 0x40, 0x00, 0x21, 0, 1, 0, 1}, 13},     // MPEG-1 STD + PTS
      {{0, 0, 1, 0xC0, 0, 0}, -1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(PesHeaderLength(cases[i].bytes.data(), uint32_t(cases[i].bytes.size())),
              cases[i].length)
        << i;
  }
}

TEST(TsPacket, AdaptationFieldLimitsPayload) {
  uint8_t p[188];
  memset(p, 0xFF, sizeof p);
  p[0] = 0x47;
  p[1] = 0x41;
  p[2] = 0x00;
  p[3] = 0x30;
  p[4] = 183;
  TsPacketView v;
  ASSERT_TRUE(ParseTsPacket(p, &v));
  EXPECT_TRUE(v.unitStart);
  EXPECT_EQ(v.pid, 0x100u);
  EXPECT_EQ(v.payloadLength, 0u);
  p[4] = 200;  // claims more than the packet
  ASSERT_TRUE(ParseTsPacket(p, &v));
  EXPECT_EQ(v.payloadLength, 0u);
  EXPECT_EQ(v.adaptationLength, 183u);
  p[4] = 10;
  ASSERT_TRUE(ParseTsPacket(p, &v));
  EXPECT_EQ(v.payloadLength, 173u);
  EXPECT_EQ(v.payload, p + 15);
  p[0] = 0x46;
  EXPECT_FALSE(ParseTsPacket(p, &v));
}

}  // namespace
