// The GOP decode workers on hand-built slots: a group without its
// parameter sets, and a group whose decoder hands on fewer pictures than
// the slot expects, both send their text, record -8 and ask the driver for
// a sequential rerun; no thread is left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avcsource/avc_gop_decode.h"
#include "avcsource/avc_gop_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "common/job_words.h"
#include "gop_job_setup.h"
#include "hdtk_test/avc_units.h"
#include "hdtk_test/media.h"
#include "probecommon/job_error.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"
#include "ts_source_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 12-picture closed GOP without B pictures, cut into its access units.
const std::vector<Bytes>& GroupUnits() {
  static const std::vector<Bytes> units = [] {
    const auto path = hdtk_test::ffmpegMedia(
        "avcgop_worker_group.h264",
        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.48 -c:v libx264 -preset veryfast "
        "-pix_fmt yuv420p -g 12 -bf 0 -x264-params aud=1:scenecut=0 -f h264");
    return path.empty() ? std::vector<Bytes>{}
                        : hdtk_test::splitAccessUnits(hdtk_test::readFile(path));
  }();
  return units;
}

// Only the NAL units of unit whose type keep() accepts.
Bytes Keep(const Bytes& unit, bool (*keep)(int type)) {
  Bytes out;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) starts.push_back(i);
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : unit.size();
    if (starts[k] + 3 < unit.size() && keep(unit[starts[k] + 3] & 0x1F)) {
      out.insert(out.end(), unit.begin() + long(starts[k]), unit.begin() + long(end));
    }
  }
  return out;
}

std::vector<std::string> gTexts;
int32_t CollectText(int32_t kind, void* value, void*, void*) {
  if (kind == kHostText && value != nullptr) gTexts.emplace_back(static_cast<const char*>(value));
  return 1;
}

struct GroupRun {
  int32_t result = 0;
  uint32_t pictures = 0;
};

// One slot of these units, each counted as an output picture, decoded by
// one GOP worker and pulled to the end.
GroupRun DecodeOneSlot(const std::vector<Bytes>& units) {
  StartOneWorkerGopJob();
  GroupRun run;
  EXPECT_EQ(CreateAvcFrameSlots(), 1);
  FrameSlot* slot = CurrentFrameSlot();
  for (const Bytes& u : units) {
    AvcEsBuffer* b = nullptr;
    EXPECT_EQ(CreateEmptyEsUnit(&b), 1);
    EXPECT_EQ(GrowEsUnit(b, uint32_t(u.size())), 1);
    std::memcpy(b->data, u.data(), u.size());
    b->used = b->payloadLength = uint32_t(u.size());
    ++slot->pictureCount;
    ++slot->outputCount;
    EXPECT_EQ(AddEsUnitToFrameSlot(slot, b), 1);
  }
  WaitFrameMemory(slot);
  gInputEnded = 1;
  gReaderEnded = 1;
  gAvcGopRetry = 0;
  gTexts.clear();
  gHostHook.function = CollectText;
  EXPECT_EQ(StartAvcGopDecoding(), 1);
  VideoPicture *base = nullptr, *dependent = nullptr;
  while (PullDecodedPictureGop(&base, &dependent) == 1) {
    ++run.pictures;
    FreeVideoPicture(&base);
  }
  gJobState = kJobFinished;
  JoinAvcGopDecoding();
  gHostHook.function = nullptr;
  FreeAvcGopReader();
  gAvcSource.machine = CurrentMachine;
  gAvcSource.gopMode = 0;
  run.result = GetJobResult();
  return run;
}

bool NotSps(int type) { return type != 7; }
bool NotPps(int type) { return type != 8; }
bool DelimiterOnly(int type) { return type == 9; }

TEST(AvcGopWorker, AGroupThatCannotDecodeOnItsOwnAsksForASequentialRerun) {
  const std::vector<Bytes>& group = GroupUnits();
  ASSERT_EQ(group.size(), 12u);
  struct Case {
    const char* name;
    std::vector<Bytes> units;
    std::string text;
    uint32_t pictures;
  };
  std::vector<Bytes> noSps = group, noPps = group, short11 = group;
  noSps[0] = Keep(group[0], NotSps);
  noPps[0] = Keep(group[0], NotPps);
  // The last picture's slices are gone: its decoder hands on 11 pictures.
  short11[11] = Keep(group[11], DelimiterOnly);
  const Case cases[] = {
      {"no SPS", noSps, "\nno SPS in GOP\n", 0},
      {"no PPS", noPps, "\nno PPS in GOP\n", 0},
      {"a picture short", short11, "\nPicture count does not match. in=12 out=11\n", 11},
  };
  const int threadsBefore = SettledThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GroupRun run = DecodeOneSlot(c.units);
    EXPECT_EQ(run.result, -8);
    EXPECT_EQ(gAvcGopRetry.load(), 1);
    EXPECT_EQ(run.pictures, c.pictures);
    EXPECT_EQ(gTexts, std::vector<std::string>{c.text});
    EXPECT_EQ(SettledThreadCount(), threadsBefore);
  }
  // The whole group decodes as it should.
  const GroupRun whole = DecodeOneSlot(group);
  EXPECT_EQ(whole.result, 1);
  EXPECT_EQ(whole.pictures, 12u);
  EXPECT_EQ(gAvcGopRetry.load(), 0);
  EXPECT_TRUE(gTexts.empty());
}

}  // namespace
