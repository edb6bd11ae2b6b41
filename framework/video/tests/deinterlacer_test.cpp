#include "video/deinterlacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "video/deinterlace_interpolate.h"
#include "video/deinterlace_motion.h"
#include "video/field_lines.h"
#include "video/picture_stage.h"

namespace {

struct Clip {
  int32_t width = 0, height = 0, pictures = 0;
  bool moving = false;
};
Clip gClip;
std::atomic<int32_t> gNext{0};

// Legal-level YUYV: fixed noise, or a bright bar that moves 6 samples a
// picture over it, so that both kinds of area are seen.
uint8_t Sample(const Clip& c, int32_t n, int32_t x, int32_t y, int32_t byte) {
  uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(byte) * 97u;
  h ^= h >> 13;
  uint8_t v = uint8_t(16 + h % 200);
  if (c.moving) {
    const int32_t bar = (n * 6 + y / 2) % c.width;
    if (x >= bar && x < bar + 40) v = byte == 0 ? 230 : 60;
  }
  return v;
}

std::vector<uint8_t> Picture(const Clip& c, int32_t n) {
  const uint32_t pitch = YuyvPitch(c.width);
  std::vector<uint8_t> p(size_t(pitch) * c.height, 0);
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      p[y * pitch + 2 * x] = Sample(c, n, x, y, 0);
      p[y * pitch + 2 * x + 1] = Sample(c, n, x, y, 1 + (x & 1));
    }
  }
  return p;
}

int32_t ClipSource(VideoPicture** out) {
  *out = nullptr;
  const int32_t n = gNext++;
  if (n >= gClip.pictures) return 0;
  std::vector<uint8_t> pixels = Picture(gClip, n);
  VideoPicture* p = nullptr;
  if (AllocPackedPicture(&p, uint32_t(pixels.size())) != 1) return 0;
  std::memcpy(p->plane[0], pixels.data(), pixels.size());
  p->info.timestamp = n;
  *out = p;
  return 1;
}

class Deinterlacer : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearJobError();
    gJobState = kJobRunning;
    gCancelFlag = 0;
    gNext = 0;
    InstallDecodedPictureSource(ClipSource);
  }
  void TearDown() override {
    gJobState = kJobFinished;
    DestroyDeinterlacer();
    SetDeinterlacerThreads(true);
    InstallDecodedPictureSource(nullptr);
    ClearSequenceInfo();
    gJobState = kJobStarting;
  }
  void Use(const Clip& c, bool bottomFirst = false) {
    gClip = c;
    SequenceInfo s;
    s.width = c.width;
    s.height = c.height;
    PublishSequenceInfo(s);
    DeinterlacerConfig d;
    d.bottomFirst = bottomFirst;
    ASSERT_EQ(CreateDeinterlacer(d), 1);
  }
  // Every frame the deinterlacer gives for the clip, on this thread.
  std::vector<std::vector<uint8_t>> Run(bool threads) {
    SetDeinterlacerThreads(threads);
    std::vector<std::vector<uint8_t>> frames;
    const size_t bytes = size_t(YuyvPitch(gClip.width)) * gClip.height;
    VideoPicture* p = nullptr;
    while (NextDeinterlacedPicture(&p) == 1) {
      frames.emplace_back(p->plane[0], p->plane[0] + bytes);
      EXPECT_EQ(p->info.timestamp, int64_t(frames.size() - 1) / 2);
      FreeVideoPicture(&p);
    }
    return frames;
  }
};

bool SameLines(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const Clip& c,
               int32_t parity) {
  const uint32_t pitch = YuyvPitch(c.width);
  for (int32_t y = parity; y < c.height; y += 2) {
    if (std::memcmp(&a[y * pitch], &b[y * pitch], size_t(c.width) * 2) != 0) return false;
  }
  return true;
}

TEST_F(Deinterlacer, AStaticClipGivesTheWovenPictureForBothFields) {
  for (Clip c : {Clip{176, 120, 3, false}, Clip{320, 720, 3, false}}) {
    Use(c);
    const auto frames = Run(true);
    ASSERT_EQ(frames.size(), 6u) << c.height;
    const std::vector<uint8_t> picture = Picture(c, 0);
    for (const auto& f : frames) EXPECT_EQ(f, picture) << c.height;
    DestroyDeinterlacer();
    gNext = 0;
  }
}

TEST_F(Deinterlacer, ThreadedFramesEqualTheOneThreadFrames) {
  for (Clip c : {Clip{176, 120, 5, true}, Clip{256, 720, 4, true}, Clip{90, 486, 3, true}}) {
    Use(c);
    const auto threaded = Run(true);
    DestroyDeinterlacer();
    gNext = 0;
    Use(c);
    const auto single = Run(false);
    DestroyDeinterlacer();
    gNext = 0;
    ASSERT_EQ(threaded.size(), size_t(2 * c.pictures)) << c.height;
    EXPECT_TRUE(threaded == single) << c.height;
    // Each frame keeps its own field's lines of its picture.
    for (size_t i = 0; i < single.size(); ++i) {
      EXPECT_TRUE(SameLines(single[i], Picture(c, int32_t(i / 2)), c, int32_t(i & 1))) << i;
    }
  }
}

TEST_F(Deinterlacer, ASinglePictureGivesTwoFramesOfItsFieldAverage) {
  const Clip c{64, 32, 1, true};
  Use(c);
  const auto frames = Run(false);
  ASSERT_EQ(frames.size(), 2u);
  const std::vector<uint8_t> picture = Picture(c, 0);
  EXPECT_EQ(frames[0], picture);
  EXPECT_EQ(frames[1], picture);
}

TEST_F(Deinterlacer, ABottomFirstSourceGivesItsBottomFieldFirst) {
  const Clip c{176, 120, 3, true};
  Use(c, true);
  const auto frames = Run(false);
  ASSERT_EQ(frames.size(), 6u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(SameLines(frames[i], Picture(c, int32_t(i / 2)), c, 1 - int32_t(i & 1))) << i;
  }
}

TEST_F(Deinterlacer, AMovingBarIsRebuiltFromItsOwnField) {
  const Clip c{176, 120, 4, true};
  Use(c);
  const auto frames = Run(false);
  ASSERT_EQ(frames.size(), 8u);
  // Frame 2 is picture 1's top field. Where the bar has just arrived the
  // missing line takes the field's own bright lines, not the mean with the
  // picture before, which is noise there.
  const uint32_t pitch = YuyvPitch(c.width);
  const int32_t y = 61, x = (6 + y / 2) % c.width + 37;
  EXPECT_GE(frames[2][y * pitch + 2 * x], 220);
}

// Luma per picture.
std::vector<uint8_t> gLevels;

int32_t LevelSource(VideoPicture** out) {
  *out = nullptr;
  const int32_t n = gNext++;
  if (n >= int32_t(gLevels.size())) return 0;
  VideoPicture* p = nullptr;
  if (AllocPackedPicture(&p, YuyvPitch(gClip.width) * gClip.height) != 1) return 0;
  for (int32_t i = 0; i < gClip.width * gClip.height; ++i) {
    p->plane[0][2 * i] = gLevels[n];
    p->plane[0][2 * i + 1] = 128;
  }
  p->info.timestamp = n;
  *out = p;
  return 1;
}

TEST_F(Deinterlacer, TheLastPictureIsItsOwnSuccessor) {
  // Without a successor the last picture's second field stands beside a
  // copy of itself, never beside an older picture left in a frame: a step
  // too small to count as motion would show as a blend with it.
  gLevels = {60, 60, 70};
  InstallDecodedPictureSource(LevelSource);
  Use(Clip{64, 32, 3, false});
  const auto frames = Run(false);
  ASSERT_EQ(frames.size(), 6u);
  for (size_t i = 0; i < frames.back().size(); i += 2) ASSERT_EQ(frames.back()[i], 70) << i;
}

// 13-bit alpha, the same on every line of a column: a 16-sample bar of
// 4096 that jumps 16 samples a picture, over a level that creeps up by 20
// a picture (below the alpha motion threshold of 40).
uint16_t AlphaOf(const Clip& c, int32_t n, int32_t x) {
  const int32_t bar = (16 * n) % c.width;
  return uint16_t(x >= bar && x < bar + 16 ? 4096 : 512 + 20 * n);
}

int32_t AlphaClipSource(VideoPicture** out) {
  VideoPicture* p = nullptr;
  if (ClipSource(&p) != 1) return 0;
  const uint32_t pitch = YuyvPitch(gClip.width);
  p->plane[1] = static_cast<uint8_t*>(std::malloc(size_t(pitch) * gClip.height));
  if (p->plane[1] == nullptr) return FreeVideoPicture(&p), 0;
  const int32_t n = int32_t(p->info.timestamp);
  for (int32_t y = 0; y < gClip.height; ++y) {
    for (int32_t x = 0; x < gClip.width; ++x) {
      const uint16_t v = AlphaOf(gClip, n, x);
      std::memcpy(p->plane[1] + size_t(y) * pitch + 2 * x, &v, 2);
    }
  }
  *out = p;
  return 1;
}

struct AlphaFrames {
  std::vector<std::vector<uint8_t>> pixels, alpha;
};

AlphaFrames RunWithAlpha(bool threads) {
  SetDeinterlacerThreads(threads);
  AlphaFrames r;
  const size_t bytes = size_t(YuyvPitch(gClip.width)) * gClip.height;
  VideoPicture* p = nullptr;
  while (NextDeinterlacedPicture(&p) == 1) {
    r.pixels.emplace_back(p->plane[0], p->plane[0] + bytes);
    EXPECT_NE(p->plane[1], nullptr);
    if (p->plane[1] != nullptr) r.alpha.emplace_back(p->plane[1], p->plane[1] + bytes);
    FreeVideoPicture(&p);
  }
  return r;
}

TEST_F(Deinterlacer, AnAlphaPlaneIsDeinterlacedBesideThePicture) {
  for (Clip c : {Clip{176, 120, 4, true}, Clip{256, 720, 3, true}}) {
    Use(c);
    const auto plain = Run(false);
    DestroyDeinterlacer();
    gNext = 0;
    InstallDecodedPictureSource(AlphaClipSource);
    Use(c);
    const AlphaFrames single = RunWithAlpha(false);
    DestroyDeinterlacer();
    gNext = 0;
    Use(c);
    const AlphaFrames threaded = RunWithAlpha(true);
    DestroyDeinterlacer();
    gNext = 0;
    InstallDecodedPictureSource(ClipSource);
    ASSERT_EQ(single.alpha.size(), size_t(2 * c.pictures)) << c.height;
    // The alpha plane leaves the picture's own frames alone.
    EXPECT_TRUE(single.pixels == plain) << c.height;
    EXPECT_TRUE(threaded.pixels == plain) << c.height;
    EXPECT_TRUE(threaded.alpha == single.alpha) << c.height;
    const uint32_t pitch = YuyvPitch(c.width);
    const int32_t blockWidth = c.height >= 720 ? 16 : 8;
    for (int32_t i = 0; i < 2 * c.pictures; ++i) {
      const int32_t n = i / 2, kept = i & 1;
      // The compared pair and the temporal neighbours: n - 1 and n for the
      // first field (picture 1 before picture 0), n and n + 1 (the last
      // one's own copy at the end) for the second.
      const int32_t p = kept == 0 ? (n == 0 ? 1 : n - 1) : n;
      const int32_t q = kept == 0 ? n : std::min(n + 1, c.pictures - 1);
      for (int32_t x = 0; x < c.width; ++x) {
        bool moving = false;
        for (int32_t b = x / blockWidth * blockWidth; b < (x / blockWidth + 1) * blockWidth; ++b) {
          moving |= std::abs(AlphaOf(c, p, b) - AlphaOf(c, q, b)) > 40;
        }
        // Kept lines are the picture's; a moving block's missing lines come
        // from its own field (exact for a column of one value), elsewhere
        // the rounded mean of the neighbours.
        const uint16_t own = AlphaOf(c, n, x);
        const uint16_t missing =
            moving ? own : uint16_t((AlphaOf(c, p, x) + AlphaOf(c, q, x) + 1) >> 1);
        for (int32_t y = 0; y < c.height; ++y) {
          uint16_t v;
          std::memcpy(&v, &single.alpha[i][size_t(y) * pitch + 2 * x], 2);
          ASSERT_EQ(v, (y & 1) == kept ? own : missing)
              << c.height << " frame " << i << " x " << x << " y " << y;
        }
      }
    }
  }
}

TEST_F(Deinterlacer, AProgressiveSourcePassesThrough) {
  gClip = Clip{64, 32, 3, true};
  DeinterlacerConfig d;
  d.progressive = true;
  ASSERT_EQ(CreateDeinterlacer(d), 1);
  VideoPicture* p = nullptr;
  for (int32_t n = 0; n < 3; ++n) {
    ASSERT_EQ(NextDeinterlacedPicture(&p), 1);
    EXPECT_EQ(std::memcmp(p->plane[0], Picture(gClip, n).data(), 128 * 32), 0);
    FreeVideoPicture(&p);
  }
  EXPECT_EQ(NextDeinterlacedPicture(&p), 0);
}

TEST(DeinterlaceInterpolation, MotionFadesToTheTemporalMeanOverItsSteps) {
  // One missing line between flat lines of 100, a temporal mean of 50.
  constexpr int32_t kWidth = 4, kHeight = 8;
  const uint32_t pitch = YuyvPitch(kWidth);
  std::vector<uint8_t> source(size_t(kHeight + 8) * pitch, 100);
  std::vector<uint8_t> output(size_t(kHeight) * pitch);
  std::vector<uint8_t> motion(kWidth * kHeight, 0), still(kWidth * kHeight, 0);
  std::vector<uint8_t> persistence(kWidth * kHeight, 0);
  FieldInterpolation f;
  f.source = source.data() + 5 * pitch;  // line 1 of the picture
  f.output = output.data() + pitch;
  f.pitch = pitch;
  f.width = kWidth;
  f.height = kHeight;
  f.parity = 1;
  f.neighbour = still.data();
  f.persistence = persistence.data();
  std::fill(motion.begin(), motion.end(), 1);
  // S = 4: full motion, then three steps down to the mean.
  for (int32_t expected : {100, 88, 75, 63, 50, 50}) {
    std::fill(output.begin(), output.end(), 50);
    f.motion = motion.data();
    InterpolateFieldParallel(f, false);
    EXPECT_EQ(output[3 * pitch + 2], expected);
    std::fill(motion.begin(), motion.end(), 0);
  }
}

TEST(DeinterlaceMotion, RunsGrowOverWeakEntriesAndBeyond) {
  struct Case {
    std::vector<uint8_t> classes;
    int32_t reach;
    std::vector<uint8_t> marked;
  };
  const Case cases[] = {
      {{0, 0, 2, 1, 1, 0, 0, 0, 0}, 2, {0, 0, 1, 1, 1, 1, 1, 0, 0}},
      {{1, 1, 0, 0, 0, 0}, 2, {0, 0, 0, 0, 0, 0}},
      {{2, 0, 1, 0, 0, 1}, 1, {1, 1, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> marked(c.classes.size(), 0);
    SpreadRun(c.classes.data(), marked.data(), int32_t(marked.size()), 1, c.reach);
    EXPECT_EQ(marked, c.marked);
  }
}

TEST(FieldLines, BlendAverageAndWeave) {
  const uint8_t a[8] = {0, 1, 255, 10, 0, 0, 0, 0};
  const uint8_t b[8] = {1, 1, 254, 11, 0xFF, 0xFF, 0x02, 0x00};
  uint8_t to[8] = {};
  BlendFieldLines(a, b, to, 4, 2, 2);
  EXPECT_EQ(to[0], 1);
  EXPECT_EQ(to[2], 255);
  EXPECT_EQ(to[3], 11);
  // 13-bit values only: 0xFFFF counts as 0x1FFF.
  AverageAlphaLines(a + 4, b + 4, to + 4, 4, 2, 1);
  uint16_t v;
  std::memcpy(&v, to + 4, 2);
  EXPECT_EQ(v, 0x1000);
  uint8_t first[6] = {1, 1, 2, 2, 3, 3}, second[6] = {7, 7, 8, 8, 9, 9};
  WeaveFields(first, first, second, 2, 1, 3);
  const uint8_t woven[6] = {1, 1, 8, 8, 3, 3};
  EXPECT_EQ(std::memcmp(first, woven, 6), 0);
}

}  // namespace
