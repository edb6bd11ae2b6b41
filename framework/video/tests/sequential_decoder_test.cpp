// The sequential decoder over units of an ffmpeg-made elementary stream,
// checked picture by picture against ffmpeg's own decode and, byte for
// byte, against the decoder engine's own stores (the copy-out runs beside
// the decoder, which must not write a store before its copy is done).
#include "video/sequential_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "reader/reader_state.h"
#include "video/decoder/mvd.h"
#include "video/picture_stage.h"
#include "video_test_util.h"

namespace {

struct DecodeCase {
  const char* name;
  const char* size;
  int width, height;
  const char* extra;
  uint32_t chunk;  // bytes per unit handed to the decoder
};

const DecodeCase kCases[] = {
    {"dec_576i.m2v", "720x576", 720, 576, "-flags +ildct+ilme -top 1", 4096},
    {"dec_288p.m2v", "352x288", 352, 288, "", 188},
    // Neither a multiple of 8 nor of 16: the planes are wider than the picture.
    {"dec_100x64.m2v", "100x64", 100, 64, "", 1000},
};

// Hands the stream to the decoder as units, the way the reader queues them.
void FeedUnits(const std::vector<uint8_t>& bytes, uint32_t chunk) {
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    EsUnit* unit = nullptr;
    ASSERT_EQ(CreateEmptyEsUnit(&unit), 1);
    uint32_t n = uint32_t(std::min<size_t>(chunk, bytes.size() - at));
    ASSERT_EQ(GrowEsUnit(unit, n), 1);
    std::memcpy(unit->data, bytes.data() + at, n);
    unit->used = unit->payloadLength = n;
    unit->headerLength = 0;
    ByteQueuePut(gReader.seqVideoQueue, &unit, kPointerBytes);
  }
  gInputEnded = 1;
}

// Each picture's three planes as the engine delivers them, decoded on the
// calling thread in one piece.
std::vector<std::vector<uint8_t>> gEnginePictures;

void KeepEnginePicture(mvd_instance* inst, mvd_picture* picture) {
  const size_t luma = size_t(inst->luma_width) * inst->luma_height;
  const size_t chroma = size_t(inst->chroma_width) * inst->chroma_height;
  std::vector<uint8_t> planes(picture->y, picture->y + luma);
  planes.insert(planes.end(), picture->cb, picture->cb + chroma);
  planes.insert(planes.end(), picture->cr, picture->cr + chroma);
  gEnginePictures.push_back(std::move(planes));
}

std::vector<std::vector<uint8_t>> EnginePictures(const std::vector<uint8_t>& bytes) {
  gEnginePictures.clear();
  mvd_params params{};
  params.picture_out = KeepEnginePicture;
  mvd_instance* inst = mvd_initialize(&params);
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  inst->head.data = bytes.data();
  inst->head.length = int32_t(bytes.size());
  mvd_decode(inst);
  inst->head.data = kEnd;
  inst->head.length = 4;
  mvd_decode(inst);
  mvd_deinitialize(inst);
  return std::move(gEnginePictures);
}

class SequentialDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SequentialDecode, DeliversFfmpegsPicturesInDisplayOrder) {
  const DecodeCase& c = GetParam();
  auto path = video_test::MakeMpeg2(c.name, c.size, 30, c.extra);
  ASSERT_FALSE(path.empty());
  auto reference = video_test::ReferenceFrames(path, c.width, c.height);
  ASSERT_EQ(reference.size(), 30u);
  std::vector<uint8_t> bytes = hdtk_test::readFile(path);
  const auto engine = EnginePictures(bytes);
  ASSERT_EQ(engine.size(), reference.size());

  ResetJobWords();
  ResetReaderForJob();
  ClearSequenceInfo();
  gReader.frameRateNum = 25;
  gReader.frameRateDen = 1;
  gReader.cameraMetadataWanted = 0;
  ASSERT_EQ(CreateByteQueue(&gReader.seqVideoQueue, 16 * kPointerBytes), 1);
  gJobState = kJobRunning;
  ASSERT_EQ(CreateDecodedPictureQueue(), 1);
  std::thread feeder(FeedUnits, std::cref(bytes), c.chunk);
  ASSERT_EQ(StartSequentialDecoder(), 1);
  const SequenceInfo* s = gSequenceInfo;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, c.width);
  EXPECT_EQ(s->height, c.height);
  EXPECT_EQ(s->lumaWidth, (c.width + 15) / 16 * 16);

  size_t count = 0;
  VideoPicture* p = nullptr;
  while (PullSourcePicture(&p) == 1) {
    ASSERT_TRUE(p->planar());
    if (count < reference.size()) {
      // The picture area of each plane against ffmpeg's frame.
      std::vector<uint8_t> ours;
      for (int y = 0; y < c.height; ++y)
        ours.insert(ours.end(), p->plane[0] + y * s->lumaWidth,
                    p->plane[0] + y * s->lumaWidth + c.width);
      for (int i = 1; i <= 2; ++i)
        for (int y = 0; y < c.height / 2; ++y)
          ours.insert(ours.end(), p->plane[i] + y * s->chromaWidth,
                      p->plane[i] + y * s->chromaWidth + c.width / 2);
      EXPECT_GE(video_test::Psnr(ours.data(), reference[count].data(), ours.size()), 48.0)
          << "picture " << count;
      const size_t luma = size_t(s->lumaWidth) * s->lumaHeight;
      const size_t chroma = size_t(s->chromaWidth) * s->chromaHeight;
      const std::vector<uint8_t>& e = engine[count];
      ASSERT_EQ(e.size(), luma + 2 * chroma);
      EXPECT_TRUE(std::memcmp(p->plane[0], e.data(), luma) == 0 &&
                  std::memcmp(p->plane[1], e.data() + luma, chroma) == 0 &&
                  std::memcmp(p->plane[2], e.data() + luma + chroma, chroma) == 0)
          << "picture " << count << " differs from the engine's";
      // No camera metadata: the pictures are counted, not stamped.
      EXPECT_EQ(p->info.timestamp, -1);
      EXPECT_EQ(p->info.timeCode, -1);
    }
    FreeVideoPicture(&p);
    ++count;
  }
  feeder.join();
  EXPECT_EQ(count, reference.size());
  EXPECT_EQ(gDecodedPictures.load(), reference.size());
  EXPECT_EQ(gPicturesEnded.load() & 1u, 1u);
  gJobState = kJobFinished;
  StopSequentialDecoder();
  FreeDecodedPictureQueue();
  DestroyByteQueue(&gReader.seqVideoQueue);
  EXPECT_EQ(GetJobResult(), 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, SequentialDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(PictureStamps, BPictureStampGoesBeforeItsReference) {
  PictureStampTable t;
  // Coded order I0 P3 B1 B2 with their display stamps.
  for (int64_t stamp : {0, 3, 1, 2}) {
    PictureInfo info;
    info.timestamp = stamp;
    PutPictureStamp(t, info);
  }
  // One exchange per entry: P3 moves behind B1, then again behind B2.
  EXPECT_EQ(t.entries[0].timestamp, 0);
  EXPECT_EQ(t.entries[1].timestamp, 1);
  EXPECT_EQ(t.entries[2].timestamp, 2);
  EXPECT_EQ(t.entries[3].timestamp, 3);
  EXPECT_EQ(t.pending.load(), 4u);
}

}  // namespace
