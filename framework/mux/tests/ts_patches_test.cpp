// The transport-stream passes on packets built here, one case per rule.
#include "mux/ts_patches.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Packet = std::vector<uint8_t>;

// afc 1 payload only, 2 adaptation only, 3 both; adaptation field of
// afLength bytes (flags, then stuffing).
Packet MakePacket(uint16_t pid, int afc, int cc, bool start, int afLength = 0,
                  uint8_t afFlags = 0) {
  Packet p(188, 0xFF);
  p[0] = 0x47;
  p[1] = uint8_t((start ? 0x40 : 0) | (pid >> 8));
  p[2] = uint8_t(pid);
  p[3] = uint8_t((afc << 4) | cc);
  if (afc & 2) {
    p[4] = uint8_t(afLength);
    if (afLength > 0) p[5] = afFlags;
  }
  return p;
}

size_t PayloadAt(const Packet& p) { return (p[3] & 0x20) ? 5 + p[4] : 4; }

class Patches : public ::testing::Test {
 protected:
  void SetUp() override { ResetTsPatches(); }
  void TearDown() override { gTsPatchWords = TsPatchWords{}; }
};

TEST_F(Patches, AdaptationOnlyPacketsRepeatTheLastPayloadCounter) {
  gTsPatchWords.pcrContinuityPid = 0x30;
  std::vector<uint8_t> block;
  for (const Packet& p : {MakePacket(0x30, 1, 5, false), MakePacket(0x30, 2, 0, false, 183, 0x10),
                          MakePacket(0x31, 2, 9, false, 183), MakePacket(0x30, 1, 6, false),
                          MakePacket(0x30, 2, 3, false, 183, 0x10)})
    block.insert(block.end(), p.begin(), p.end());
  block.resize(block.size() + 100, 0x47);  // a partial packet stays as it is
  const std::vector<uint8_t> tail(block.end() - 100, block.end());
  FixAdaptationOnlyContinuity(block.data(), uint32_t(block.size()));
  EXPECT_EQ(block[188 + 3] & 15, 5);
  EXPECT_EQ(block[2 * 188 + 3] & 15, 9);  // another PID
  EXPECT_EQ(block[4 * 188 + 3] & 15, 6);
  EXPECT_EQ(gPcrContinuityCounter, 6);
  EXPECT_EQ(std::vector<uint8_t>(block.end() - 100, block.end()), tail);
  // The counter carries into the next block.
  Packet next = MakePacket(0x30, 2, 0, false, 183, 0x10);
  FixAdaptationOnlyContinuity(next.data(), 188);
  EXPECT_EQ(next[3] & 15, 6);
}

TEST_F(Patches, EachJobsPcrPacketsBeforeItsFirstPayloadLeadIntoCounterZero) {
  // An earlier job ends with the counter at 2.
  gTsPatchWords.pcrContinuityPid = 0x30;
  Packet earlier = MakePacket(0x30, 1, 2, false);
  FixAdaptationOnlyContinuity(earlier.data(), 188);
  ASSERT_EQ(gPcrContinuityCounter, 2);
  // The next job: PCR-only packets ahead of its first payload packet take
  // the counter just before 0, as in a job of a fresh process.
  ResetTsPatches();
  EXPECT_EQ(gTsPatchWords.pcrContinuityPid, 0);
  gTsPatchWords.pcrContinuityPid = 0x30;
  Packet pcr = MakePacket(0x30, 2, 0, false, 183, 0x10);
  FixAdaptationOnlyContinuity(pcr.data(), 188);
  EXPECT_EQ(pcr[3] & 15, 15);
}

// An audio PES start: 9 header bytes and a PTS, then frame bytes.
Packet AudioStart(int stuffing) {
  Packet p = MakePacket(0x31, stuffing > 0 ? 3 : 1, 2, true, stuffing > 0 ? stuffing + 1 : 0, 0);
  const size_t at = PayloadAt(p);
  const uint8_t header[14] = {0, 0, 1, 0xC0, 0x03, 0x08, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
  std::memcpy(p.data() + at, header, sizeof header);
  for (size_t i = at + 14; i < 188; ++i) p[i] = uint8_t(i);
  return p;
}

TEST_F(Patches, AudioStreamIdTakesItsExtensionFromTheStuffing) {
  gTsPatchWords.audioStreamIdPid = 0x31;
  Packet p = AudioStart(8);
  const Packet before = p;
  RewriteAudioStreamId(p.data(), 188);
  const size_t at = PayloadAt(p);
  ASSERT_EQ(at, PayloadAt(before) - 3);
  EXPECT_EQ(p[at + 3], 0xFD);
  EXPECT_EQ(p[at + 7], 0x81);  // PTS flags and PES_extension_flag
  EXPECT_EQ(p[at + 8], 8);     // 5 PTS bytes and 3 extension bytes
  EXPECT_EQ((p[at + 4] << 8) | p[at + 5], 0x0308 + 3);
  EXPECT_EQ(std::memcmp(p.data() + at + 9, before.data() + PayloadAt(before) + 9, 5), 0);
  EXPECT_EQ(p[at + 14], 0x0F);  // PES_extension_flag_2
  EXPECT_EQ(p[at + 15], 0x81);  // one byte of extension field
  EXPECT_EQ(p[at + 16] & 0x80, 0);
  // The frame bytes stay where they were.
  EXPECT_EQ(std::memcmp(p.data() + at + 17, before.data() + PayloadAt(before) + 14,
                        188 - (PayloadAt(before) + 14)),
            0);
}

TEST_F(Patches, AudioStreamIdWithoutRoomStaysValid) {
  gTsPatchWords.audioStreamIdPid = 0x31;
  for (int stuffing : {0, 2}) {
    Packet p = AudioStart(stuffing);
    const Packet before = p;
    RewriteAudioStreamId(p.data(), 188);
    EXPECT_EQ(p, before) << stuffing;
  }
}

Packet CameraPacket(uint8_t id13Data, uint8_t id14Data) {
  Packet p = MakePacket(0x0F02, 3, 0, true, 40, 0x02);
  // private data: length, "DVPK", one byte, then five-byte packs.
  uint8_t* d = p.data() + 6;
  d[0] = 1 + 4 + 1 + 3 * 5;
  std::memcpy(d + 1, "DVPK", 4);
  d[5] = 0;
  const uint8_t packs[15] = {0x13, id13Data, id13Data, id13Data, id13Data, 0x62,     1,       2,
                             3,    4,        0x14,     id14Data, id14Data, id14Data, id14Data};
  std::memcpy(d + 6, packs, 15);
  return p;
}

TEST_F(Patches, EmptyCameraPacksAreBlanked) {
  gTsPatchWords.cameraPackVideoPid = 0x0F02;
  Packet p = CameraPacket(0xFF, 0x12);
  BlankEmptyCameraPacks(p.data(), 188);
  EXPECT_EQ(p[12], 0xFF);  // the empty 0x13 pack
  EXPECT_EQ(p[17], 0x62);
  EXPECT_EQ(p[22], 0x14);  // has data
}

Packet AuxPacket(bool valid, uint8_t fill) {
  Packet p = MakePacket(0x0811, 1, 0, true);
  uint8_t* pes = p.data() + 4;
  const uint32_t length = 184 - 6;
  const uint8_t head[6] = {0, 0, 1, 0xBF, uint8_t(length >> 8), uint8_t(length)};
  std::memcpy(pes, head, 6);
  // A five-byte item, an item with a length, then the 'D' item.
  const uint8_t items[9] = {0x10, 1, 2, 3, 4, 0x50, 2, 9, 9};
  std::memcpy(pes + 6, items, 9);
  uint8_t* dItem = pes + 15;
  dItem[0] = 'D';
  dItem[30] = valid ? 0x81 : 0x80;
  std::memset(dItem + 31, fill, 4);
  return p;
}

TEST_F(Patches, EmptyAuxDataLosesItsValidBit) {
  gTsPatchWords.auxDataPid = 0x0811;
  Packet empty = AuxPacket(true, 0xFF), full = AuxPacket(true, 0x12);
  ClearEmptyAuxDataFlag(empty.data(), 188);
  ClearEmptyAuxDataFlag(full.data(), 188);
  EXPECT_EQ(empty[4 + 15 + 30], 0x80);
  EXPECT_EQ(full[4 + 15 + 30], 0x81);
}

TEST_F(Patches, PassesWithoutTheirPidTouchNothing) {
  std::vector<uint8_t> block;
  for (const Packet& p : {MakePacket(0x30, 2, 3, false, 183), AudioStart(8),
                          CameraPacket(0xFF, 0xFF), AuxPacket(true, 0xFF)})
    block.insert(block.end(), p.begin(), p.end());
  const auto before = block;
  PatchTransportBlock(block.data(), uint32_t(block.size()));
  EXPECT_EQ(block, before);
}

}  // namespace
