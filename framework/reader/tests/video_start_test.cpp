#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/job_words.h"
#include "job/job_settings.h"
#include "probecommon/es_buffer.h"
#include "reader/frame_slots.h"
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

// The GOP-parallel placement: which pictures each handed-on slot holds.
std::vector<std::string> gHanded;

void RecordSlot(FrameSlot* slot) {
  std::string text;
  while (EsUnit* unit = TakeFrameSlotUnit(slot)) {
    text += "IPB"[unit->pictureType - 1] + std::to_string(unit->temporalRef) + " ";
    ReleaseEsUnit(unit);
  }
  text += "/t" + std::to_string(slot->trailingDrop) + " /o" + std::to_string(slot->outputCount) +
          " /d" + std::to_string(slot->displayCounts[0]);
  gHanded.push_back(text);
  slot->busy = 0;
  slot->freeEvent.set();
}

uint64_t gTotalMemory = 0;
plat::MemoryStatus InjectedMemory() { return {gTotalMemory, gTotalMemory / 2}; }

// Nine pictures in coded order, I2 B0 B1 P5 B3 B4 P8 B6 B7; the first one
// carries the flags.
std::vector<In> Gop(uint32_t flags, int pictures = 9) {
  std::vector<In> g = {{I, 2, -1, kSeq | kGop | flags}};
  for (int k = 1; int(g.size()) < pictures; ++k) {
    g.push_back({B, uint32_t(3 * k - 3), -1, 0});
    if (int(g.size()) < pictures) g.push_back({B, uint32_t(3 * k - 2), -1, 0});
    if (int(g.size()) < pictures) g.push_back({P, uint32_t(3 * k + 2), -1, 0});
  }
  return g;
}

struct PlacementCase {
  const char* name;
  uint64_t memory;  // total physical bytes: minGopPictures 0, 15 or 23
  std::vector<std::vector<In>> gops;
  std::vector<std::string> slots;
};

class SlotPlacement : public testing::TestWithParam<PlacementCase> {
 protected:
  void SetUp() override {
    ResetJobWords();
    ResetReaderForJob();
    gJobState = kJobRunning;
    gFrameSlotMode = 1;
    gHanded.clear();
    gTotalMemory = GetParam().memory;
    gFrameSlotMemory = InjectedMemory;
    StreamReaderState& r = gReader;
    r.frameRateNum = 25;
    r.frameRateDen = 1;
    r.gopMode = 1;
    r.probeRun = 0;
    r.frameSlotCount = 3;
    r.slotConsumer = RecordSlot;
    r.audioPid = kNoPid;
    ASSERT_EQ(CreateFrameSlots(), 1);
  }
  void TearDown() override {
    FreeGopReader();
    gFrameSlotMemory = plat::memoryStatus;
    gReader.slotConsumer = nullptr;
  }
};

TEST_P(SlotPlacement, GroupsGoIntoSlotsAsTheWindowSeesThem) {
  for (const auto& gop : GetParam().gops)
    for (const In& p : gop)
      ASSERT_EQ(HandleVideoPesGop(Picture(p.type, p.tr, p.pts, p.flags), false), 1);
  EsUnit* end = nullptr;
  CreateEmptyEsUnit(&end);
  ASSERT_EQ(HandleVideoPesGop(end, true), 1);
  EXPECT_EQ(gHanded, GetParam().slots);
  EXPECT_EQ(GetJobResult(), 1);
}

constexpr uint64_t kLittle = 512ull << 20, kMid = 1536ull << 20, kLarge = 4096ull << 20;
const std::string kG = "I2 B0 B1 P5 B3 B4 P8 B6 B7 ";  // a whole group
const std::string kO = "I2 P5 B3 B4 P8 B6 B7 ";        // an open group without its leading Bs
const std::string kShared = "I2 B0 B1 ";               // the next open group's I and leading Bs

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotPlacement,
    testing::Values(
        // Every group header starts a slot; an open group shares its I
        // picture with the slot before, a closed one does not.
        PlacementCase{"little_memory_open_and_closed",
                      kLittle,
                      {Gop(kClosed), Gop(0), Gop(kClosed), Gop(0)},
                      {kG + kShared + "/t1 /o11 /d1", kO + "/t0 /o7 /d1",
                       kG + kShared + "/t1 /o11 /d1", kO + "/t0 /o7 /d1"}},
        // A broken link always starts a slot, drops its leading B pictures
        // and lets its I picture stand for them.
        PlacementCase{"broken_link",
                      kLarge,
                      {Gop(kClosed), Gop(kBroken)},
                      {kG + "/t0 /o9 /d1", kO + "/t0 /o7 /d3"}},
        // The last group is handed on by the flush, also a single picture.
        PlacementCase{"single_picture_last_group",
                      kLittle,
                      {Gop(kClosed), Gop(kClosed, 1)},
                      {kG + "/t0 /o9 /d1", "I2 /t0 /o1 /d1"}},
        // 15 pictures before a group header may start a slot.
        PlacementCase{"fifteen",
                      kMid,
                      {Gop(kClosed), Gop(0), Gop(0), Gop(0)},
                      {kG + kG + kShared + "/t1 /o20 /d1", kO + kG + "/t0 /o16 /d1"}},
        // 23 pictures.
        PlacementCase{"twenty_three",
                      kLarge,
                      {Gop(kClosed), Gop(0), Gop(0), Gop(0)},
                      {kG + kG + kG + kShared + "/t1 /o29 /d1", kO + "/t0 /o7 /d1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
