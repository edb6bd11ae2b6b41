// The GOP-parallel decoder against the sequential one: every picture the
// source pull hands on (its planes, PictureInfo and display count) must be
// the same with 0, 1, 2 and 4 decode workers, with the machine's memory and
// with the little memory that cuts a slot at every group header.
#include "video/gop_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/job_words.h"
#include "hdtk_test/byte_digest.h"
#include "hdtk_test/media.h"
#include "job/job_settings.h"
#include "probecommon/job_error.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"
#include "reader/stream_reader.h"
#include "video/decode_side.h"
#include "video/decoder/mvd.h"
#include "video/picture_stage.h"
#include "video_test_util.h"

namespace {

uint64_t Digest(const uint8_t* p, size_t n, uint64_t h = kFnv1aPinnedStart) {
  return Fnv1a(p, n, h);
}

struct PictureRecord {
  uint64_t planes = 0;
  int64_t timestamp = 0, timeCode = 0;
  uint32_t displayCount = 0;
  bool operator==(const PictureRecord&) const = default;
};

struct DecodeRun {
  int32_t start = 0, stop = 0;
  std::vector<PictureRecord> pictures;
};

DecodeRun Decode(const std::filesystem::path& path, int workers) {
  DecodeRun run;
  const std::string p = path.string();
  auto* source = reinterpret_cast<const SourceFileGroup*>(p.c_str());
  EXPECT_EQ(video_test::Probe(source), 1);
  ClearJobError();
  gCancelFlag = 0;
  gAudioEnabled = 1;
  gFrameSlotMode = 1;
  gBaseStamp = kUnknownStamp;
  run.start = StartDecoding(source, 0, workers);
  if (run.start == 1) {
    EXPECT_EQ(GopDecodingRuns(), workers > 0);
    gJobState = kJobRunning;
    const SequenceInfo* s = gSequenceInfo;
    VideoPicture* pic = nullptr;
    while (s != nullptr && PullSourcePicture(&pic) == 1) {
      PictureRecord r;
      uint64_t h = Digest(pic->plane[0], s->lumaSize);
      h = Digest(pic->plane[1], s->chromaSize, h);
      r.planes = Digest(pic->plane[2], s->chromaSize, h);
      r.timestamp = pic->info.timestamp;
      r.timeCode = pic->info.timeCode;
      r.displayCount = pic->pictureWord;
      run.pictures.push_back(r);
      FreeVideoPicture(&pic);
    }
  }
  gJobState = kJobFinished;
  run.stop = StopDecoding();
  return run;
}

plat::MemoryStatus LittleMemory() { return {512ull << 20, 256ull << 20}; }

struct Case {
  const char* name;
  std::filesystem::path (*make)();
};

std::filesystem::path OpenGops() { return video_test::MakeMpeg2("gop_open.ts", "352x288", 61, ""); }
std::filesystem::path ClosedGops() {
  return video_test::MakeMpeg2("gop_closed.ts", "352x288", 50,
                               "-flags +cgop -sc_threshold 1000000000");
}
std::filesystem::path OddWidth() {
  return video_test::MakeMpeg2("gop_odd_width.ts", "356x240", 40, "");
}
std::filesystem::path Interlaced() {
  return video_test::MakeMpeg2("gop_interlaced.ts", "720x576", 37,
                               "-flags +ildct+ilme -top 1 -bf 3 -g 15");
}
// Field pictures, as our encoder makes them in its field mode.
std::filesystem::path FieldPictures() {
  return video_test::MakeFieldPictures("gop_field_pictures", 720, 576, 40);
}
// An elementary stream changed by edit, put into a transport stream.
std::filesystem::path Edited(const std::string& name, void (*edit)(std::string&)) {
  auto es = video_test::MakeMpeg2(name + "_src.m2v", "352x288", 50, "");
  if (es.empty()) return es;
  std::string bytes;
  hdtk_test::runCommand("cat " + hdtk_test::shellQuote(es.string()), &bytes);
  edit(bytes);
  auto edited = hdtk_test::mediaDir() / (name + ".m2v");
  FILE* f = fopen(edited.c_str(), "wb");
  if (f == nullptr) return {};
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return hdtk_test::ffmpegMedia(name + ".ts", "-fflags +genpts -r 25 -i " +
                                                  hdtk_test::shellQuote(edited.string()) +
                                                  " -c:v copy -f mpegts");
}

// The second group's header says its link is broken.
std::filesystem::path BrokenLink() {
  return Edited("gop_broken", [](std::string& bytes) {
    int gops = 0;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 &&
          uint8_t(bytes[i + 3]) == 0xB8 && ++gops == 2) {
        bytes[i + 7] = char(bytes[i + 7] | 0x20);
        break;
      }
    }
  });
}

class GopDecode : public testing::TestWithParam<Case> {
 protected:
  void TearDown() override { gFrameSlotMemory = plat::memoryStatus; }
};

TEST_P(GopDecode, PicturesMatchTheSequentialDecoderAtEveryWorkerCount) {
  auto path = GetParam().make();
  ASSERT_FALSE(path.empty());
  DecodeRun reference = Decode(path, 0);
  ASSERT_EQ(reference.start, 1);
  ASSERT_GT(reference.pictures.size(), 20u);
  for (bool little : {false, true}) {
    gFrameSlotMemory = little ? LittleMemory : plat::memoryStatus;
    for (int workers : {1, 2, 4}) {
      DecodeRun run = Decode(path, workers);
      EXPECT_EQ(run.start, 1) << workers;
      EXPECT_EQ(run.stop, 1) << workers;
      ASSERT_EQ(run.pictures.size(), reference.pictures.size())
          << workers << " workers, little memory " << little;
      for (size_t i = 0; i < run.pictures.size(); ++i) {
        EXPECT_EQ(run.pictures[i], reference.pictures[i])
            << "picture " << i << ", " << workers << " workers, little memory " << little;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, GopDecode,
                         testing::Values(Case{"open", OpenGops}, Case{"closed", ClosedGops},
                                         Case{"odd_width", OddWidth},
                                         Case{"interlaced", Interlaced},
                                         Case{"field_pictures", FieldPictures},
                                         Case{"broken_link", BrokenLink}),
                         [](const auto& info) { return std::string(info.param.name); });

// Garbage over the pictures of the third group: its decoder gives fewer
// pictures than the slot expects, and the run must still end.
TEST(GopDecodeDamaged, ADamagedGroupEndsTheRunWithoutAHang) {
  auto path = Edited("gop_damaged", [](std::string& bytes) {
    int gops = 0;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 &&
          uint8_t(bytes[i + 3]) == 0xB8 && ++gops == 3) {
        // Keep the I picture's header, ruin what follows it.
        for (size_t j = i + 400; j < i + 9000 && j < bytes.size(); ++j)
          bytes[j] = char((j * 37) & 0xFF);
        break;
      }
    }
  });
  ASSERT_FALSE(path.empty());
  for (int workers : {0, 2}) {
    const auto begin = std::chrono::steady_clock::now();
    DecodeRun run = Decode(path, workers);
    EXPECT_EQ(run.start, 1);
    EXPECT_GT(run.pictures.size(), 24u) << workers;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
  }
}

// The third group's worker gets no decoder instance: the job records the
// missing memory, and the run ends without a hang with the pictures of the
// groups before it.
std::atomic<int> gInstances{0};
mvd_instance* ThirdFails(const mvd_params* params) {
  return ++gInstances == 3 ? nullptr : mvd_initialize(params);
}

TEST(GopDecodeFailedWorker, AWorkerWithoutADecoderEndsTheRunWithoutAHang) {
  auto path = ClosedGops();
  ASSERT_FALSE(path.empty());
  gFrameSlotMemory = LittleMemory;  // a slot per group
  gInstances = 0;
  SetGopDecoderInit(ThirdFails);
  const auto begin = std::chrono::steady_clock::now();
  DecodeRun run = Decode(path, 2);
  SetGopDecoderInit(nullptr);
  gFrameSlotMemory = plat::memoryStatus;
  EXPECT_EQ(run.start, 1);
  EXPECT_EQ(GetJobResult(), -2);
  EXPECT_GE(gInstances.load(), 3);
  EXPECT_LE(run.pictures.size(), 24u);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
}

}  // namespace
