#include "common/stamped_es_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/job_words.h"
#include "probecommon/es_buffer.h"
#include "probecommon/job_error.h"

namespace {

class StampedEsBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetJobWords(); }
  void TearDown() override {
    FreeStampedEsBuffer(&b);
    ReleaseEsUnit(unit);
  }
  void Append(uint32_t n, int64_t pts, int64_t dts, uint8_t fill = 0xAB) {
    std::vector<uint8_t> bytes(n, fill);
    ASSERT_EQ(AppendStampedEsBuffer(nullptr, b, n, bytes.data(), pts, dts, nullptr, nullptr), 1);
  }
  StampedEsBuffer* b = nullptr;
  EsUnit* unit = nullptr;
};

TEST_F(StampedEsBufferTest, UnstampedBytesGiveABareHeader) {
  ASSERT_EQ(CreateStampedEsBuffer(&b, 2), 1);
  Append(100, -1, -1);
  EXPECT_EQ(b->stamps[0].offset, StampEntry::kEmpty);
  ASSERT_EQ(CreateEmptyEsUnit(&unit), 1);
  b->unitEnd = 100;
  ASSERT_EQ(BuildEsUnitPes(b, unit, nullptr, nullptr, true), 1);
  const uint8_t expected[9] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0};
  ASSERT_EQ(unit->used, 109u);
  EXPECT_EQ(0, memcmp(unit->data, expected, 9));
  EXPECT_EQ(unit->headerLength, 9u);
  EXPECT_EQ(unit->payloadLength, 100u);
  EXPECT_EQ(unit->pts, -1);
  EXPECT_EQ(b->used, 0u);
}

TEST_F(StampedEsBufferTest, BuildsHeadersWithTheStampsOfTheUnit) {
  ASSERT_EQ(CreateStampedEsBuffer(&b, 2), 1);
  Append(40, 0x1ABCDEF01LL, 0x1ABCDE000LL, 0x11);
  Append(30, 5000, 4000, 0x22);
  ASSERT_EQ(CreateEmptyEsUnit(&unit), 1);
  b->unitEnd = 40;
  uint32_t scanA = 45, scanB = 60;
  ASSERT_EQ(BuildEsUnitPes(b, unit, &scanA, &scanB, true), 1);
  EXPECT_EQ(scanA, 5u);
  EXPECT_EQ(scanB, 20u);
  ASSERT_EQ(unit->used, 19u + 40u);
  EXPECT_EQ(unit->data[7], 0xC0);
  EXPECT_EQ(unit->data[8], 10);
  EXPECT_EQ(unit->data[9] >> 4, 3);
  EXPECT_EQ(unit->data[14] >> 4, 1);
  EXPECT_EQ(ReadPesTimestamp(unit->data + 9), 0x1ABCDEF01ull);
  EXPECT_EQ(ReadPesTimestamp(unit->data + 14), 0x1ABCDE000ull);
  EXPECT_EQ(unit->data[19], 0x11);
  int64_t pts, dts;
  ReadPesPtsDts(unit->data, &pts, &dts);
  EXPECT_EQ(pts, 0x1ABCDEF01LL);
  EXPECT_EQ(dts, 0x1ABCDE000LL);
  // The second stamp moved down with its bytes and belongs to the next unit.
  EXPECT_EQ(b->used, 30u);
  EXPECT_EQ(b->stamps[1].offset, 0);

  // Audio keeps the PTS alone and states its packet length.
  EsUnit* audio = nullptr;
  ASSERT_EQ(CreateEsUnit(&audio, unit), 1);
  EXPECT_EQ(audio->used, 0u);
  EXPECT_EQ(audio->data, nullptr);
  b->unitEnd = 30;
  ASSERT_EQ(BuildEsUnitPes(b, audio, nullptr, nullptr, false), 1);
  EXPECT_EQ(audio->data[3], 0xC0);
  EXPECT_EQ((audio->data[4] << 8) | audio->data[5], 3 + 5 + 30);
  EXPECT_EQ(audio->data[7], 0x80);
  EXPECT_EQ(audio->data[9] >> 4, 2);
  EXPECT_EQ(audio->pts, 5000);
  EXPECT_EQ(audio->dts, -1);
  EXPECT_EQ(audio->used, 14u + 30u);
  ReleaseEsUnit(audio);
}

TEST_F(StampedEsBufferTest, AThirdStampOverwritesTheOldestOfTwo) {
  ASSERT_EQ(CreateStampedEsBuffer(&b, 2), 1);
  Append(10, 100, -1);
  Append(10, 200, -1);
  Append(10, 300, -1);
  EXPECT_EQ(b->stamps[0].pts, 300);
  EXPECT_EQ(b->stamps[0].offset, 20);
  EXPECT_EQ(b->stamps[1].pts, 200);
  // The entry at the read index now lies beyond the unit's start: no stamp.
  ASSERT_EQ(CreateEmptyEsUnit(&unit), 1);
  b->unitEnd = 10;
  ASSERT_EQ(BuildEsUnitPes(b, unit, nullptr, nullptr, true), 1);
  EXPECT_EQ(unit->pts, -1);
}

TEST_F(StampedEsBufferTest, DroppedFrontKeepsANegativeOffsetForTheNextUnit) {
  ASSERT_EQ(CreateStampedEsBuffer(&b, 16), 1);
  Append(50, -1, -1);
  Append(50, 777, -1);  // stamp at offset 50
  EXPECT_EQ(DropStampedEsBufferFront(b, 0, 80), 80u);
  EXPECT_EQ(b->stamps[0].offset, -30);
  EXPECT_EQ(b->used, 20u);
  ASSERT_EQ(CreateEmptyEsUnit(&unit), 1);
  b->unitEnd = 20;
  ASSERT_EQ(BuildEsUnitPes(b, unit, nullptr, nullptr, false), 1);
  EXPECT_EQ(unit->pts, 777);

  // Far behind the front the entry is emptied.
  Append(10, 1, -1);
  b->stamps[1].offset = -0x3FFFFFF0;
  Append(0x20, -1, -1);
  DropStampedEsBufferFront(b, 0, 0x20);
  EXPECT_EQ(b->stamps[1].offset, StampEntry::kEmpty);
}

TEST_F(StampedEsBufferTest, DropInsideMovesTheUnitRange) {
  ASSERT_EQ(CreateStampedEsBuffer(&b, 2), 1);
  Append(100, -1, -1);
  b->unitStart = 60;
  b->unitEnd = 90;
  DropStampedEsBufferFront(b, 10, 30);
  EXPECT_EQ(b->unitStart, 40u);
  EXPECT_EQ(b->unitEnd, 70u);
  DropStampedEsBufferFront(b, 30, 50);  // cuts into the unit
  EXPECT_EQ(b->unitStart, 30u);
  EXPECT_EQ(b->unitEnd, 50u);
  EXPECT_EQ(b->used, 60u);
}

TEST_F(StampedEsBufferTest, ShortReadRecordsEndOfInput) {
  ASSERT_EQ(CreateStampedEsBuffer(&b, 2), 1);
  EXPECT_EQ(AppendStampedEsBuffer(nullptr, b, 10, nullptr, -1, -1, nullptr, nullptr), -7);
  EXPECT_EQ(GetJobResult(), -7);
}

TEST(EsUnitTest, SharedUnitIsFreedAtTheLastRelease) {
  EsUnit* unit = nullptr;
  ASSERT_EQ(CreateEmptyEsUnit(&unit), 1);
  EXPECT_EQ(unit->refCount, 1u);
  EXPECT_EQ(unit->info.timestamp, -1);
  ASSERT_EQ(GrowEsUnit(unit, 10), 1);
  EXPECT_EQ(unit->capacity, kEsUnitGrowStep);
  unit->refCount = 2;
  unit->shared = 1;
  ReleaseEsUnit(unit);
  EXPECT_EQ(unit->refCount, 1u);  // still alive
  ReleaseEsUnit(unit);            // freed (the sanitizer build sees a leak otherwise)
}

}  // namespace
