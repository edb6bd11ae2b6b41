#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/job_words.h"
#include "probecommon/es_buffer.h"
#include "reader/reader_state.h"
#include "reader/video_cutting.h"

namespace {

enum : uint32_t { kSeq = 1, kGop = 2, kClosed = 4, kBroken = 8 };
enum : int { I = 1, P = 2, B = 3 };

// One coded picture as the demultiplexer hands it on: PES header, then the
// headers the flags ask for, the picture header and slices 1..18.
EsUnit* Picture(int type, uint32_t tr, int64_t pts, uint32_t flags) {
  std::vector<uint8_t> d = {
      0, 0, 1, 0xE0, 0, 0, 0x80, uint8_t(pts >= 0 ? 0x80 : 0), uint8_t(pts >= 0 ? 5 : 0)};
  if (pts >= 0) {
    uint8_t stamp[5] = {0x20};
    WritePesTimestamp(stamp, pts);
    d.insert(d.end(), stamp, stamp + 5);
  }
  if (flags & kSeq) {
    d.insert(d.end(), {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
  }
  if (flags & kGop) {
    uint8_t gopFlags =
        uint8_t(0x08 | ((flags & kClosed) ? 0x40 : 0) | ((flags & kBroken) ? 0x20 : 0));
    d.insert(d.end(), {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, gopFlags});
  }
  d.insert(d.end(),
           {0, 0, 1, 0x00, uint8_t(tr >> 2), uint8_t((tr & 3) << 6 | type << 3), 0xFF, 0xF8});
  for (uint8_t s = 1; s <= 18; ++s) d.insert(d.end(), {0, 0, 1, s, 0x55, 0x55});
  EsUnit* unit = nullptr;
  CreateEmptyEsUnit(&unit);
  unit->streamType = 2;
  GrowEsUnit(unit, uint32_t(d.size()));
  memcpy(unit->data, d.data(), d.size());
  unit->used = uint32_t(d.size());
  return unit;
}

struct Queued {
  int type;
  uint32_t tr;           // as rewritten in the picture header
  uint8_t displayCount;  // from the display-count ring
  bool operator==(const Queued& o) const {
    return type == o.type && tr == o.tr && displayCount == o.displayCount;
  }
};

std::ostream& operator<<(std::ostream& os, const Queued& q) {
  return os << "{" << q.type << "," << q.tr << "," << int(q.displayCount) << "}";
}

struct In {
  int type;
  uint32_t tr;
  int64_t pts;
  uint32_t flags;
};

class StartRules : public testing::Test {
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
    ASSERT_EQ(CreateSeqVideoQueue(), 1);
  }
  void TearDown() override { FreeSeqVideoQueue(); }

  std::vector<Queued> Run(const std::vector<In>& pictures) {
    std::vector<Queued> out;
    uint32_t ringIndex = 0;
    for (const In& p : pictures) {
      EXPECT_EQ(HandleVideoPesSeq(Picture(p.type, p.tr, p.pts, p.flags), false), 1);
      ByteQueue* q = gReader.seqVideoQueue;
      while (q->stored.load() >= kPointerBytes) {
        EsUnit* unit = nullptr;
        ByteQueueGet(q, &unit, kPointerBytes);
        const uint8_t* pay = unit->data + unit->headerLength;
        uint32_t at = 0;
        while (!(pay[at] == 0 && pay[at + 1] == 0 && pay[at + 2] == 1 && pay[at + 3] == 0)) ++at;
        uint32_t tr = (uint32_t(pay[at + 4]) << 2) | (pay[at + 5] >> 6);
        out.push_back({int(unit->pictureType), tr, gReader.displayCountRing[ringIndex++]});
        ReleaseEsUnit(unit);
      }
    }
    return out;
  }
};

TEST_F(StartRules, ClosedFirstGopKeepsItsBPicturesAndMovesTheFirstStampBack) {
  auto out =
      Run({{I, 2, 7200, kSeq | kGop | kClosed}, {B, 0, -1, 0}, {B, 1, -1, 0}, {P, 5, 14400, 0}});
  EXPECT_EQ(out, (std::vector<Queued>{{I, 2, 1}, {B, 0, 1}, {B, 1, 1}, {P, 5, 1}}));
  EXPECT_EQ(gReader.firstVideoStamp.load(), 0);  // 7200 - 2 frames of 3600
  EXPECT_EQ(gReader.startedMidFile, 0);
}

TEST_F(StartRules, OpenFirstGopDropsItsLeadingBPicturesAndRenumbers) {
  auto out = Run({{I, 2, 7200, kSeq | kGop},
                  {B, 0, 0, 0},
                  {B, 1, 3600, 0},
                  {P, 5, 18000, 0},
                  {B, 3, 10800, 0},
                  {B, 4, 14400, 0}});
  EXPECT_EQ(out, (std::vector<Queued>{{I, 0, 1}, {P, 3, 1}, {B, 1, 1}, {B, 2, 1}}));
  EXPECT_EQ(gReader.firstVideoStamp.load(), 7200);
  EXPECT_EQ(gReader.startedMidFile, 1);
}

TEST_F(StartRules, BrokenLinkGopDropsItsLeadingBPicturesAndCountsThemOnTheI) {
  auto out = Run({{I, 0, 0, kSeq | kGop | kClosed},
                  {P, 3, 10800, 0},
                  {B, 1, 3600, 0},
                  {B, 2, 7200, 0},
                  {I, 2, 21600, kSeq | kGop | kBroken},
                  {B, 0, 14400, 0},
                  {B, 1, 18000, 0},
                  {P, 5, 32400, 0},
                  {B, 3, 25200, 0},
                  {I, 2, 43200, kGop},
                  {B, 0, 36000, 0}});
  EXPECT_EQ(out, (std::vector<Queued>{{I, 0, 1},
                                      {P, 3, 1},
                                      {B, 1, 1},
                                      {B, 2, 1},
                                      {I, 0, 3},
                                      {P, 3, 1},
                                      {B, 1, 1},
                                      {I, 2, 1},
                                      {B, 0, 1}}));
}

TEST_F(StartRules, NothingIsQueuedBeforeAStartPicture) {
  auto out = Run({{P, 3, 10800, 0},
                  {B, 1, 3600, 0},
                  {I, 0, 0, kGop | kClosed},  // no sequence header yet, none stored
                  {P, 3, 10800, 0},
                  {I, 0, 21600, kSeq | kGop | kClosed},
                  {P, 3, 32400, 0}});
  EXPECT_EQ(out, (std::vector<Queued>{{I, 0, 1}, {P, 3, 1}}));
  EXPECT_EQ(gReader.firstVideoStamp.load(), 21600);
}

TEST_F(StartRules, UnitsThatAreNotPicturesAreRefused) {
  EsUnit* notPes = Picture(I, 0, 0, kSeq | kGop);
  notPes->data[2] = 2;
  EXPECT_EQ(HandleVideoPesSeq(notPes, false), -8);
  ResetJobWords();
  gJobState = kJobRunning;
  EsUnit* noPicture = Picture(I, 0, 0, kSeq | kGop);
  noPicture->used = 9 + 5 + 12;  // the sequence header only
  EXPECT_EQ(HandleVideoPesSeq(noPicture, false), -8);
  ResetJobWords();
  gJobState = kJobRunning;
  EsUnit* lastNoPicture = Picture(I, 0, 0, kSeq | kGop);
  lastNoPicture->used = 9 + 5 + 12;
  EXPECT_EQ(HandleVideoPesSeq(lastNoPicture, true), 1);  // given up
  EXPECT_EQ(GetJobResult(), 1);
}

TEST_F(StartRules, SequenceHeaderIsInsertedInFrontOfAStartPictureWithoutOne) {
  gReader.sequenceHeader = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
  EXPECT_EQ(HandleVideoPesSeq(Picture(I, 0, 0, kGop | kClosed), false), 1);
  EsUnit* unit = nullptr;
  ASSERT_GE(gReader.seqVideoQueue->stored.load(), kPointerBytes);
  ByteQueueGet(gReader.seqVideoQueue, &unit, kPointerBytes);
  ASSERT_GE(unit->payloadLength, 12u);
  EXPECT_EQ(0, memcmp(unit->data + unit->headerLength, gReader.sequenceHeader.data(), 12));
  EXPECT_EQ(unit->used, unit->headerLength + unit->payloadLength);
  ReleaseEsUnit(unit);
}

}  // namespace
