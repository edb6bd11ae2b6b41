/*
 * Checks how camera metadata in two forms ends up in the reader state. DVPK descriptor data goes
 * through ReadDvpkPacks into the one current pack, while a private PES unit goes through
 * HandleCameraPackPes into the pack ring. The builders below put such data together byte by byte,
 * with multi-byte values low byte first. The fixture resets the global reader before each test
 * that uses it, because both paths write there. AdvanceTimecode is tested apart, as a plain
 * calculation.
 */
#include "reader/camera_metadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/job_words.h"
#include "reader/reader_state.h"

namespace {

class CameraMetadata : public testing::Test {
 protected:
  void SetUp() override {
    ResetJobWords();
    ResetReaderForJob();
    gJobState = kJobRunning;
  }
};

// Builds a length byte, the letters DVPK, a zero byte and then 5 bytes for each pack: id and
// value. The length byte does not count itself, so one pack gives 6 + 5 = 11 bytes and d[0] = 10.
std::vector<uint8_t> Dvpk(const std::vector<std::pair<uint8_t, uint32_t>>& packs) {
  std::vector<uint8_t> d = {0, 'D', 'V', 'P', 'K', 0};
  for (auto [id, word] : packs) {
    d.push_back(id);
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(word >> (8 * i)));
  }
  d[0] = uint8_t(d.size() - 1);
  return d;
}

TEST_F(CameraMetadata, DvpkPacksSetTheCurrentPack) {
  // Id 0x13 sets the time code, 0x92 the date and 0x93 the time. Id 0x50 must not disturb them,
  // and values without a pack, such as the user word, stay at -1.
  auto d = Dvpk({{0x13, 0x00123456}, {0x92, 0x26091200}, {0x93, 0x00153000}, {0x50, 7}});
  ReadDvpkPacks(d.data(), d[0]);
  EXPECT_EQ(gReader.cameraPack.timeCode, 0x00123456);
  EXPECT_EQ(gReader.cameraPack.userWord, -1);
  EXPECT_EQ(gReader.cameraPack.date, 0x26091200);
  EXPECT_EQ(gReader.cameraPack.time, 0x00153000);
  EXPECT_EQ(gReader.cameraPack.timestamp, -1);

  // A date without a time, and no time code or user word: nothing changes.
  auto partial = Dvpk({{0x92, 0x11111111}});
  ReadDvpkPacks(partial.data(), partial[0]);
  EXPECT_EQ(gReader.cameraPack.date, 0x26091200);
  // Too short or not DVPK: nothing changes.
  auto shortData = Dvpk({});
  ReadDvpkPacks(shortData.data(), shortData[0]);
  d[1] = 'X';
  ReadDvpkPacks(d.data(), d[0]);
  EXPECT_EQ(gReader.cameraPack.timeCode, 0x00123456);
}

TEST(Timecode, AdvancesByPicturesAtTheSourceRate) {
  struct Case {
    uint32_t num, den;
    uint32_t word;
    int32_t pictures;
    uint32_t expected;
  };
  // Time codes are BCD, one byte each for hours, minutes, seconds and frames. 0x01025924 is
  // 01:02:59 frame 24; two pictures later at 25 fps it is 01:03:00 frame 1. At 24000/1001, 8
  // pictures are 8 * 30 / 24 = 10 frames, written 0x10.
  const Case cases[] = {
      {25, 1, 0x01020310, 3, 0x01020313},        // 25 fps: frames 10 + 3
      {25, 1, 0x01025924, 2, 0x01030001},        // carry into the minute
      {25, 1, 0x23595924, 1, 0x00000000},        // wraps at 24 hours
      {60000, 1001, 0x00000010, 6, 0x00000013},  // 59.94: two pictures a frame
      {24000, 1001, 0x00000000, 8, 0x00000010},  // 24p counted in 30 fps units
      {30000, 1001, 0xC0808029, 1, 0xC0808100},  // flag bits are kept
  };
  for (const Case& c : cases) {
    // The result is a signed 64-bit value. Going there from uint32_t keeps 0xC0808100 positive,
    // where an int32_t would turn negative.
    EXPECT_EQ(AdvanceTimecode(c.word, c.pictures, c.num, c.den), int64_t(c.expected))
        << std::hex << c.word << " +" << std::dec << c.pictures;
  }
}

// Wraps the items in a PES head with stream id 0xBF and its length field left at 0. The caller
// owns the unit and must give it to ReleaseEsUnit.
EsUnit* MetaUnit(const std::vector<uint8_t>& items) {
  std::vector<uint8_t> d = {0, 0, 1, 0xBF, 0, 0};
  d.insert(d.end(), items.begin(), items.end());
  EsUnit* unit = nullptr;
  CreateEmptyEsUnit(&unit);
  GrowEsUnit(unit, uint32_t(d.size()));
  memcpy(unit->data, d.data(), d.size());
  unit->used = uint32_t(d.size());
  return unit;
}

// The stamp takes five bytes, 8 to 12 of the body, and the three words follow the flags from byte
// 29. The last write is to body[40], so length must be at least 41.
std::vector<uint8_t> Item44(uint64_t stamp, uint8_t flags, uint32_t tc, uint32_t date,
                            uint32_t time, uint8_t length = 41) {
  std::vector<uint8_t> body(length, 0);
  for (int i = 0; i < 4; ++i) body[8 + i] = uint8_t(stamp >> (8 * i));
  body[12] = uint8_t(stamp >> 32);
  body[28] = flags;
  for (int i = 0; i < 4; ++i) {
    body[29 + i] = uint8_t(tc >> (8 * i));
    body[33 + i] = uint8_t(date >> (8 * i));
    body[37 + i] = uint8_t(time >> (8 * i));
  }
  std::vector<uint8_t> item = {0x44, length};
  item.insert(item.end(), body.begin(), body.end());
  return item;
}

TEST_F(CameraMetadata, PackStreamEntriesReachTheRing) {
  // The stamp is wider than 32 bits, so the test fails if the fifth stamp byte is dropped.
  auto item = Item44(0x1'0000'1234ull, 7, 0x00102030, 0x26010100, 0x00121314);
  std::vector<uint8_t> items = {0x01, 0x78, 0x56, 0x34, 0x12};  // user word
  items.insert(items.end(), item.begin(), item.end());
  EsUnit* unit = MetaUnit(items);
  EXPECT_EQ(HandleCameraPackPes(unit, false), 1);
  ASSERT_EQ(gReader.packRing.count.load(), 1);
  const CameraPack& e = gReader.packRing.entries[0];
  EXPECT_EQ(e.timestamp, 0x1'0000'1234ll);
  EXPECT_EQ(e.userWord, 0x12345678);
  EXPECT_EQ(e.timeCode, 0x00102030);
  EXPECT_EQ(e.date, 0x26010100);
  EXPECT_EQ(e.time, 0x00121314);
  ReleaseEsUnit(unit);
}

TEST_F(CameraMetadata, BrokenPackUnits) {
  // An item running past the unit ends the walk: nothing stored.
  auto item = Item44(100, 7, 1, 2, 3);
  // The item now claims 200 bytes where 41 follow. The unit as a whole is still accepted with 1.
  item[1] = 200;
  EsUnit* unit = MetaUnit(item);
  EXPECT_EQ(HandleCameraPackPes(unit, false), 1);
  EXPECT_EQ(gReader.packRing.count.load(), 0);
  // Not a PES packet.
  unit->data[2] = 2;
  EXPECT_EQ(HandleCameraPackPes(unit, false), -8);
  // Clears what the first failure left in the job words before the second is tried. A broken start
  // code gave -8 with false; a unit of 4 bytes, shorter than the PES head, must give -7 with true.
  ResetJobWords();
  unit->used = 4;
  EXPECT_EQ(HandleCameraPackPes(unit, true), -7);
  ReleaseEsUnit(unit);
}

}  // namespace
