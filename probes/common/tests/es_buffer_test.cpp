/*
 * Checks the growable buffers that gather stream bytes. An append grows the buffer, copies bytes
 * from memory or from the job input file, and notes any time stamps in one of two slots together
 * with the offset where those bytes begin. A drop removes bytes from the front and must shift the
 * slot offsets, the unit start and the scan end by the same amount. Failures come back as codes
 * and are also kept in the job error word, so the fixture clears it around each test.
 */
#include "probecommon/es_buffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "probecommon/segmented_file.h"
#include "test_files.h"

namespace {

class EsBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearJobError();
    ASSERT_EQ(CreateEsBuffer(&buffer_), 1);
  }
  // Runs even when an assertion ends a test early, so the job input pointer and the error word do
  // not leak into the next test.
  void TearDown() override {
    FreeByteBuffer(&buffer_);
    EXPECT_EQ(buffer_, nullptr);
    SetJobInputFile(nullptr);
    ClearJobError();
  }
  EsBuffer* buffer_ = nullptr;
};

TEST_F(EsBufferTest, NewBufferIsEmptyWithEmptySlots) {
  EXPECT_EQ(buffer_->data, nullptr);
  EXPECT_EQ(buffer_->capacity, 0u);
  EXPECT_EQ(buffer_->used, 0u);
  EXPECT_EQ(buffer_->write_slot, 0u);
  for (const EsTimestampSlot& slot : buffer_->slot) {
    EXPECT_EQ(slot.pts, -1);
    EXPECT_EQ(slot.dts, -1);
    EXPECT_EQ(slot.offset, static_cast<int32_t>(0x80000000u));
  }
}

TEST_F(EsBufferTest, GrowthRoundsUpToTheStep) {
  ASSERT_EQ(GrowEsBuffer(buffer_, 1, kEsAppendStep), 1);
  EXPECT_EQ(buffer_->capacity, 131072u);
  // The high-water mark is three quarters of the capacity: 98304 of 131072 here, 196608 of 262144
  // below.
  EXPECT_EQ(buffer_->high_water, 98304u);
  // Room enough: nothing changes.
  ASSERT_EQ(GrowEsBuffer(buffer_, 131072, kEsAppendStep), 1);
  EXPECT_EQ(buffer_->capacity, 131072u);
  // 100 held bytes plus 131000 more make 131100, just over 131072, so a second step is added.
  buffer_->used = 100;
  ASSERT_EQ(GrowEsBuffer(buffer_, 131000, kEsAppendStep), 1);
  EXPECT_EQ(buffer_->capacity, 262144u);
  EXPECT_EQ(buffer_->high_water, 196608u);
  buffer_->used = 0;
}

TEST_F(EsBufferTest, GrowthBeyondFourGiBFailsAsNoMemory) {
  ASSERT_EQ(GrowEsBuffer(buffer_, 16, kEsAppendStep), 1);
  buffer_->used = 131072;
  // The sum 131072 + 0xFFFFFF00 does not fit in 32 bits. Wrapped, it would be 130816, which seems
  // to fit the present capacity, so the need must be worked out in a wider type or checked first.
  EXPECT_EQ(GrowEsBuffer(buffer_, 0xFFFFFF00u, kEsAppendStep), -2);
  EXPECT_EQ(GetJobResult(), -2);
  EXPECT_EQ(buffer_->capacity, 131072u);
  buffer_->used = 0;
}

TEST_F(EsBufferTest, SlotsKeepTheTwoNewestStampedAppends) {
  const std::vector<uint8_t> bytes(100, 0x55);
  ASSERT_EQ(AppendEsBuffer(buffer_, 100, bytes.data(), 1000, 900), 1);
  // An append without stamps uses no slot, so the next stamped one goes to slot 1 and the one
  // after that wraps round to slot 0.
  ASSERT_EQ(AppendEsBuffer(buffer_, 50, bytes.data(), -1, -1), 1);  // no stamps
  EXPECT_EQ(buffer_->appended_from, 100u);
  EXPECT_EQ(buffer_->appended_to, 150u);
  ASSERT_EQ(AppendEsBuffer(buffer_, 100, bytes.data(), 2000, -1), 1);
  ASSERT_EQ(AppendEsBuffer(buffer_, 10, bytes.data(), 3000, 2900), 1);
  EXPECT_EQ(buffer_->used, 260u);
  // The first stamps were overwritten by the third.
  EXPECT_EQ(buffer_->slot[0].pts, 3000);
  EXPECT_EQ(buffer_->slot[0].dts, 2900);
  EXPECT_EQ(buffer_->slot[0].offset, 250);
  EXPECT_EQ(buffer_->slot[1].pts, 2000);
  // A PTS alone is enough to claim a slot; the absent DTS is stored as -1.
  EXPECT_EQ(buffer_->slot[1].dts, -1);
  EXPECT_EQ(buffer_->slot[1].offset, 150);
  EXPECT_EQ(buffer_->write_slot, 1u);
}

TEST_F(EsBufferTest, DropMovesBytesAndCorrectsOffsets) {
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(AppendEsBuffer(buffer_, 100, bytes.data(), -1, -1), 1);
  ASSERT_EQ(AppendEsBuffer(buffer_, 200, bytes.data() + 100, 9000, -1), 1);
  // After a drop of 150, the start at 120 is clamped to 0, the scan end goes from 200 to 50 and
  // the slot offset from 100 to -50.
  buffer_->start_pos = 120;
  buffer_->scan_end = 200;

  EXPECT_EQ(DropEsBufferBytes(buffer_, 0, 150), 150u);
  EXPECT_EQ(buffer_->used, 150u);
  EXPECT_EQ(buffer_->data[0], 150);
  EXPECT_EQ(buffer_->data[149], 43);  // 299 & 0xFF
  // A unit start inside the dropped part moves to the front.
  EXPECT_EQ(buffer_->start_pos, 0);
  EXPECT_EQ(buffer_->scan_end, 50);
  // The stamps belong to bytes already dropped, yet stay valid.
  EXPECT_EQ(buffer_->slot[0].offset, -50);
  EXPECT_EQ(buffer_->slot[0].pts, 9000);

  buffer_->start_pos = 120;
  buffer_->scan_end = 130;
  EXPECT_EQ(DropEsBufferBytes(buffer_, 0, 100), 100u);
  EXPECT_EQ(buffer_->start_pos, 20);
  EXPECT_EQ(buffer_->scan_end, 30);
  EXPECT_EQ(buffer_->slot[0].offset, -150);

  // Far enough behind, the stamps are forgotten.
  buffer_->slot[0].offset = -0x40000000 + 10;
  EXPECT_EQ(DropEsBufferBytes(buffer_, 0, 10), 10u);
  EXPECT_EQ(buffer_->slot[0].offset, -0x40000000);
  EXPECT_EQ(DropEsBufferBytes(buffer_, 0, 1), 1u);
  EXPECT_EQ(buffer_->slot[0].offset, kEsSlotEmpty);
  EXPECT_EQ(buffer_->slot[1].offset, kEsSlotEmpty);
  EXPECT_EQ(buffer_->used, 39u);

  // A scan end that falls below the unit start is raised to it.
  buffer_->start_pos = 30;
  buffer_->scan_end = 5;
  EXPECT_EQ(DropEsBufferBytes(buffer_, 0, 4), 4u);
  EXPECT_EQ(buffer_->start_pos, 26);
  EXPECT_EQ(buffer_->scan_end, 26);

  // More than is held removes what is held.
  EXPECT_EQ(DropEsBufferBytes(buffer_, 0, 1000), 35u);
  EXPECT_EQ(buffer_->used, 0u);
}

TEST_F(EsBufferTest, AppendReadsTheJobInputFileAndReportsItsEnd) {
  auto dir = probetest::testFolder();
  probetest::writePatternFile(dir / "in.bin", 0, 1000);
  SegmentedFile* file = nullptr;
  ASSERT_EQ(OpenSegmentedFile(&file, (dir / "in.bin").c_str(), 1, 256), 1);
  SetJobInputFile(file);
  EXPECT_EQ(GetJobInputFile(), file);

  // A null source makes the append read from the job input file.
  ASSERT_EQ(AppendEsBuffer(buffer_, 600, nullptr, 90000, -1), 1);
  EXPECT_EQ(buffer_->used, 600u);
  EXPECT_EQ(buffer_->data[599], probetest::patternByte(599));
  EXPECT_EQ(buffer_->slot[0].offset, 0);

  // Only 400 bytes remain: the append holds just those and reports -7.
  EXPECT_EQ(AppendEsBuffer(buffer_, 500, nullptr, 93600, -1), -7);
  EXPECT_EQ(GetJobResult(), -7);
  EXPECT_EQ(buffer_->used, 1000u);
  EXPECT_EQ(buffer_->appended_to, 1000u);
  EXPECT_EQ(buffer_->data[999], probetest::patternByte(999));

  // With no input file set, the append reports the end of input and adds nothing. The file is
  // detached before it is closed, so the job never points at a closed one.
  SetJobInputFile(nullptr);
  EXPECT_EQ(AppendEsBuffer(buffer_, 1, nullptr, -1, -1), -7);
  EXPECT_EQ(buffer_->used, 1000u);
  CloseSegmentedFile(&file);
  std::filesystem::remove_all(dir);
}

TEST(ByteBufferTest, GrowsByTheAssemblyStepAndFreesNull) {
  ByteBuffer* buffer = nullptr;
  ASSERT_EQ(CreateByteBuffer(&buffer), 1);
  EXPECT_EQ(buffer->capacity, 0u);
  EXPECT_EQ(buffer->unit_count, 0);
  ASSERT_EQ(GrowByteBuffer(buffer, 188, kPesAssemblyStep), 1);
  EXPECT_EQ(buffer->capacity, 65536u);
  // 65500 + 188 = 65688 passes 65536, so the capacity grows by one more step.
  buffer->used = 65500;
  ASSERT_EQ(GrowByteBuffer(buffer, 188, kPesAssemblyStep), 1);
  EXPECT_EQ(buffer->capacity, 131072u);
  FreeByteBuffer(&buffer);
  EXPECT_EQ(buffer, nullptr);
  FreeByteBuffer(&buffer);
  // The cast gives the null a type, since FreeByteBuffer also takes the address of an EsBuffer
  // pointer.
  FreeByteBuffer(static_cast<ByteBuffer**>(nullptr));
}

}  // namespace
