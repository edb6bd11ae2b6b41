/*
 * Feeds a small hand-made MPEG-2 stream to the video cutter and checks that two field pictures
 * come out as one unit. The bytes go into the stamped video buffer, SplitVideoEs cuts the range
 * just added, and finished units wait as pointers in the sequence video queue. The same stream is
 * cut in several piece sizes, since the result must not depend on where a piece ends. The cutter
 * works on the global reader, so the fixture sets the source's rate and slice count and creates
 * the unit, buffer and queue first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/job_words.h"
#include "reader/reader_state.h"
#include "reader/video_cutting.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Add(Bytes& d, std::initializer_list<uint8_t> b) { d.insert(d.end(), b); }

// A picture with a picture coding extension of the given structure
// (1 top field, 2 bottom field, 3 frame) and 18 slices.
void AddPicture(Bytes& d, int type, uint32_t tr, uint8_t structure) {
  // The temporal reference has 10 bits: the upper 8 fill one byte, the lower 2 the top of the
  // next, with the picture type below them. For tr = 2 and type 2 the two bytes are 0x00 and 0x90.
  Add(d, {0, 0, 1, 0x00, uint8_t(tr >> 2), uint8_t((tr & 3) << 6 | type << 3), 0xFF, 0xF8});
  Add(d, {0, 0, 1, 0xB5, 0x81, 0x11, uint8_t(0xF0 | structure), 0x80, 0x00});
  // Slice codes run from 1 to 18, the same number as sliceCount in SetUp. The 0x55 filling cannot
  // be taken for part of a start code.
  for (uint8_t s = 1; s <= 18; ++s) Add(d, {0, 0, 1, s, 0x55, 0x55, 0x55});
}

class FieldPairing : public testing::Test {
 protected:
  void SetUp() override {
    ResetJobWords();
    ResetReaderForJob();
    gJobState = kJobRunning;
    gReader.frameRateNum = 25;
    gReader.frameRateDen = 1;
    gReader.gopMode = 0;
    gReader.endScan = 0;
    gReader.audioPid = kNoPid;
    gReader.sliceCount = 18;
    FreeDemuxUnits();
    ASSERT_EQ(CreateEmptyEsUnit(&gReader.videoUnit), 1);
    ASSERT_EQ(CreateDemuxVideoBuffer(), 1);
    ASSERT_EQ(CreateSeqVideoQueue(), 1);
  }
  void TearDown() override {
    FreeSeqVideoQueue();
    FreeDemuxVideoBuffer();
    FreeDemuxUnits();
  }
};

// Counts the picture start codes 00 00 01 00 in the payload, so a unit made of two fields gives 2.
// Adding 4 to i rather than subtracting from the length keeps a payload under 4 bytes from
// wrapping.
int PictureCodes(const EsUnit* unit) {
  int n = 0;
  const uint8_t* p = unit->data + unit->headerLength;
  for (uint32_t i = 0; i + 4 <= unit->payloadLength; ++i) {
    n += p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0;
  }
  return n;
}

TEST_F(FieldPairing, TwoFieldPicturesMakeOneUnitInAnyPieceSize) {
  Bytes es = {0x00, 0x12};  // bytes before the first start code are dropped
  Add(es, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
  Add(es, {0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});  // sequence extension
  Add(es, {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40});              // closed GOP
  AddPicture(es, 1, 0, 1);
  AddPicture(es, 2, 0, 2);  // the I picture's second field
  AddPicture(es, 2, 1, 3);  // a frame picture
  AddPicture(es, 2, 2, 2);
  AddPicture(es, 2, 2, 1);
  AddPicture(es, 2, 3, 3);  // closes the last pair
  // The stream is 32 + 6 * 143 = 890 bytes. Pieces of 1 byte split every start code between calls,
  // 184 takes five calls and 4096 takes the whole stream in one.
  for (uint32_t piece : {1u, 5u, 184u, 4096u}) {
    SetUp();
    for (size_t at = 0; at < es.size(); at += piece) {
      uint32_t n = uint32_t(std::min<size_t>(piece, es.size() - at));
      uint32_t first = 0, end = 0;
      // Only the first piece carries time stamps, PTS 3600 and DTS 0. They must reach the first
      // unit even though the bytes before its start code are dropped.
      ASSERT_EQ(AppendStampedEsBuffer(nullptr, gReader.videoBuffer, n, es.data() + at,
                                      at == 0 ? 3600 : -1, at == 0 ? 0 : -1, &first, &end),
                1);
      ASSERT_EQ(SplitVideoEs(first, end), 1);
    }
    // An empty range marks the end of the stream. No start code follows the last picture, so this
    // call is what brings it out.
    ASSERT_EQ(SplitVideoEs(0, 0), 1);
    EXPECT_EQ(gReader.mpegVersion, 2);
    std::vector<int> pictures;
    std::vector<uint32_t> types;
    ByteQueue* q = gReader.seqVideoQueue;
    while (q->stored.load() >= kPointerBytes) {
      EsUnit* unit = nullptr;
      // The queue carries the pointer, not the unit, so whoever takes it out must release the
      // unit.
      ByteQueueGet(q, &unit, kPointerBytes);
      pictures.push_back(PictureCodes(unit));
      types.push_back(unit->pictureType);
      if (types.size() == 1) {
        EXPECT_EQ(unit->pts, 3600) << piece;
        EXPECT_EQ(unit->dts, 0) << piece;
        EXPECT_EQ(unit->pictureFlags & 0x81u, 0x81u) << piece;
      }
      ReleaseEsUnit(unit);
    }
    EXPECT_EQ(pictures, (std::vector<int>{2, 1, 2, 1})) << piece;
    EXPECT_EQ(types, (std::vector<uint32_t>{1, 2, 2, 2})) << piece;
    TearDown();
  }
}

}  // namespace
