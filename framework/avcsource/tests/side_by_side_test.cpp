// The side-by-side composition of two views on hand-made pictures: fields
// stay apart, each half depends on its own view away from the seam, the
// left view's stamps are kept, a lent scratch changes nothing, and every
// failure frees what it holds.
#include "avcsource/side_by_side.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "job/job_settings.h"
#include "probecommon/job_error.h"
#include "video/picture_convert.h"

namespace {

// Marks bytes that a copy must leave alone.
constexpr uint8_t kGuard = 0xA5;

// Builds a geometry whose coded size is the visible size rounded up to whole 16x16 macroblocks:
// 717 gives a lumaWidth of 720 and a chromaWidth of 360, and a height of 6 gives 16. The helpers
// below read it back through gSequenceInfo, so a test must publish it before making any view.
SequenceInfo Sequence(int w, int h, bool progressive) {
  SequenceInfo s;
  s.width = w;
  s.height = h;
  s.lumaWidth = (w + 15) / 16 * 16;
  s.lumaHeight = (h + 15) / 16 * 16;
  s.chromaWidth = s.lumaWidth / 2;
  s.chromaHeight = s.lumaHeight / 2;
  s.progressiveSequence = progressive;
  return s;
}

// A planar view whose rows come from row(plane, r, x).
template <typename F>
VideoPicture* PlanarView(F value) {
  // The published record is dereferenced unchecked, so PublishSequenceInfo has to come first.
  const SequenceInfo& s = *gSequenceInfo.load();
  VideoPicture* v = nullptr;
  EXPECT_EQ(AllocPlanarPicture(&v, s.lumaSize, s.chromaSize), 1);
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? s.lumaWidth : s.chromaWidth;
    const int h = plane == 0 ? s.lumaHeight : s.chromaHeight;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) v->plane[plane][size_t(r) * w + x] = value(plane, r, x);
  }
  return v;
}

// Noise in the range 16 to 235, as rng() % 220 ends at 219. The same seed gives the same view on
// each run, and different seeds give views that can be told apart.
VideoPicture* RandomView(uint32_t seed) {
  std::mt19937 rng(seed);
  return PlanarView([&](int, int, int) { return uint8_t(16 + rng() % 220); });
}

// Copies the planes and the stamps. Composition consumes its views, so a test that needs one view
// in several compositions passes clones and keeps the original.
VideoPicture* Clone(const VideoPicture& v) {
  const SequenceInfo& s = *gSequenceInfo.load();
  VideoPicture* c = nullptr;
  EXPECT_EQ(AllocPlanarPicture(&c, s.lumaSize, s.chromaSize), 1);
  std::memcpy(c->plane[0], v.plane[0], s.lumaSize);
  std::memcpy(c->plane[1], v.plane[1], s.chromaSize);
  std::memcpy(c->plane[2], v.plane[2], s.chromaSize);
  c->info = v.info;
  return c;
}

// Reads the visible rows of a packed picture, where all samples lie in plane 0. It does not suit a
// planar view.
std::vector<uint8_t> Bytes(const VideoPicture* p) {
  const SequenceInfo& s = *gSequenceInfo.load();
  const size_t n = size_t(YuyvPitch(s.width)) * s.height;
  return std::vector<uint8_t>(p->plane[0], p->plane[0] + n);
}

// Composes and returns the composed bytes; the views are consumed.
std::vector<uint8_t> Compose(VideoPicture* left, VideoPicture* right,
                             VideoPicture* scratch = nullptr) {
  VideoPicture* out = nullptr;
  EXPECT_EQ(ComposeSideBySide(&out, left, right, scratch), 1);
  // EXPECT_EQ does not end the function, so a failed composition still gets here and must not be
  // read.
  if (out == nullptr) return {};
  std::vector<uint8_t> b = Bytes(out);
  FreeVideoPicture(&out);
  return b;
}

// The composition works with process-wide state: the published sequence, the job error, the resize
// mode and the allocator hook. Each test starts from known values and leaves none of its own
// geometry, error or allocator behind.
class SideBySide : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearJobError();
    gJobResizeMode = 0;
    gSideBySideAlloc = AllocPackedPicture;
  }
  void TearDown() override {
    // The allocation test leaves its failing allocator installed and relies on this line to take
    // it out.
    gSideBySideAlloc = AllocPackedPicture;
    ClearSequenceInfo();
    ClearJobError();
  }
};

TEST_F(SideBySide, NoLineOfOneFieldLandsInTheOther) {
  // Constant fields, different in each field and in each view: with a
  // horizontal squeeze field by field, every row keeps its field's values.
  PublishSequenceInfo(Sequence(64, 32, false));
  auto field = [](uint8_t top, uint8_t bottom, uint8_t cTop, uint8_t cBottom) {
    return PlanarView([=](int plane, int r, int) {
      // A chroma row of interlaced 4:2:0 belongs to the field of its parity.
      if (plane == 0) return r % 2 == 0 ? top : bottom;
      return r % 2 == 0 ? cTop : cBottom;
    });
  };
  // Constant rows must stay constant whichever resize mode does the squeeze, so the same
  // expectation serves each mode.
  for (int mode : {0, 1, 5}) {
    SCOPED_TRACE(mode);
    gJobResizeMode = mode;
    // The field values lie far apart: with luma 50 and 200, even a 2 percent share of the other
    // field shifts a sample by 3, past the tolerance of 1.
    const std::vector<uint8_t> b = Compose(field(50, 200, 90, 170), field(50, 200, 90, 170));
    ASSERT_FALSE(b.empty());
    const size_t pitch = YuyvPitch(64);
    for (int r = 0; r < 32; ++r) {
      const int y = r % 2 == 0 ? 50 : 200, c = r % 2 == 0 ? 90 : 170;
      for (int x = 0; x < 64; ++x) {
        ASSERT_NEAR(b[r * pitch + 2 * x], y, 1) << r << "," << x;
        // The odd bytes alternate between the two chroma planes. Both were filled with the same
        // value, so they need not be told apart.
        ASSERT_NEAR(b[r * pitch + 2 * x + 1], c, 1) << r << "," << x;
      }
    }
  }
}

TEST_F(SideBySide, EachHalfDependsOnItsOwnViewAwayFromTheSeam) {
  for (bool progressive : {true, false}) {
    SCOPED_TRACE(progressive);
    PublishSequenceInfo(Sequence(128, 32, progressive));
    VideoPicture* a = RandomView(1);
    VideoPicture* b = RandomView(2);
    VideoPicture* c = RandomView(3);
    // Three pairings isolate each view: ab and ac share the left one, ab and cb the right one. A
    // byte that changes between two pairings must therefore come from the view that was swapped.
    const auto ab = Compose(Clone(*a), Clone(*b));
    const auto ac = Compose(Clone(*a), Clone(*c));
    const auto cb = Compose(Clone(*c), Clone(*b));
    FreeVideoPicture(&a), FreeVideoPicture(&b), FreeVideoPicture(&c);
    const size_t pitch = YuyvPitch(128);
    // Horizontal filtering may mix the views near the seam, so columns 56 to 71 are left out of
    // the comparison.
    constexpr int kReach = 8;  // output pixels either side of the seam at 64
    bool rightDiffers = false, leftDiffers = false;
    for (int r = 0; r < 32; ++r) {
      for (int x = 0; x < 128; ++x) {
        for (int k = 0; k < 2; ++k) {
          const size_t i = r * pitch + 2 * x + k;
          if (x < 64 - kReach) {
            ASSERT_EQ(ab[i], ac[i]) << r << "," << x;
            leftDiffers |= ab[i] != cb[i];
          }
          if (x >= 64 + kReach) {
            ASSERT_EQ(ab[i], cb[i]) << r << "," << x;
            rightDiffers |= ab[i] != ac[i];
          }
        }
      }
    }
    // Without this, an output that ignored both views would pass the equality checks above.
    EXPECT_TRUE(rightDiffers && leftDiffers) << "each half shows its view";
  }
}

TEST_F(SideBySide, KeepsTheLeftStampsAndALentScratchChangesNothing) {
  PublishSequenceInfo(Sequence(96, 16, true));
  VideoPicture* a = RandomView(4);
  VideoPicture* b = RandomView(5);
  // Each view gets its own stamps, so values taken from the right view would show up.
  a->info = PictureInfo{123456, 1, 2, 3, 4};
  b->info = PictureInfo{999999, 5, 6, 7, 8};
  VideoPicture* scratch = nullptr;
  ASSERT_EQ(AllocPackedPicture(&scratch, DoubleWidthPictureBytes()), 1);
  // Filled with junk, so that scratch bytes leaking into the result would make it differ from the
  // run without a scratch.
  std::memset(scratch->plane[0], 0x33, DoubleWidthPictureBytes());
  VideoPicture* lent = nullptr;
  ASSERT_EQ(ComposeSideBySide(&lent, Clone(*a), Clone(*b), scratch), 1);
  // This second composition takes the originals themselves, which is why a and b are not freed
  // afterwards.
  const auto own = Compose(a, b);
  EXPECT_EQ(Bytes(lent), own);
  EXPECT_EQ(lent->info.timestamp, 123456);
  EXPECT_EQ(lent->info.timeCode, 1);
  EXPECT_EQ(lent->info.time, 4);
  EXPECT_EQ(lent->plane[1], nullptr);
  EXPECT_EQ(lent->plane[2], nullptr);
  FreeVideoPicture(&lent);
  FreeVideoPicture(&scratch);  // still the caller's
  EXPECT_EQ(GetJobResult(), 1);
}

TEST_F(SideBySide, PackedViewsCopyRowToRow) {
  // 717 wide: the view's pitch (1,436) differs from its 1,434 bytes a row.
  PublishSequenceInfo(Sequence(717, 6, true));
  // The double-width picture has no row padding: 717 * 4 = 2,868 bytes a row, with the right half
  // starting at byte 1,434.
  const size_t viewPitch = YuyvPitch(717), half = 717 * 2, wide = 717 * 4;
  ASSERT_EQ(viewPitch, 1436u);
  VideoPicture* view = nullptr;
  ASSERT_EQ(AllocPackedPicture(&view, uint32_t(viewPitch * 6)), 1);
  for (size_t r = 0; r < 6; ++r)
    for (size_t i = 0; i < viewPitch; ++i) view->plane[0][r * viewPitch + i] = uint8_t(r * 31 + i);
  std::vector<uint8_t> dst(wide * 6, kGuard);
  // Starting at half aims the copy at the right view's place. Copying the full pitch of 1,436
  // bytes would spill two bytes into the next row's left half, where the guard check would catch
  // them.
  CopyPackedViewToHalf(dst.data() + half, *view);
  for (size_t r = 0; r < 6; ++r) {
    for (size_t i = 0; i < half; ++i) {
      ASSERT_EQ(dst[r * wide + i], kGuard) << r;
      ASSERT_EQ(dst[r * wide + half + i], view->plane[0][r * viewPitch + i]) << r << "," << i;
    }
  }
  FreeVideoPicture(&view);
}

// Views may arrive planar or already packed. Converting the planar pair by hand first and
// composing the result must give the same bytes as composing the planar pair directly.
TEST_F(SideBySide, PackedPairComposesLikeThePlanarPairItCameFrom) {
  PublishSequenceInfo(Sequence(64, 16, false));
  VideoPicture* a = RandomView(6);
  VideoPicture* b = RandomView(7);
  const uint32_t bytes = YuyvPitch(64) * 16;
  VideoPicture *pa = nullptr, *pb = nullptr;
  ASSERT_EQ(AllocPackedPicture(&pa, bytes), 1);
  ASSERT_EQ(AllocPackedPicture(&pb, bytes), 1);
  ConvertDecodedPictureToYuyv(pa->plane[0], *a);
  ConvertDecodedPictureToYuyv(pb->plane[0], *b);
  EXPECT_EQ(Compose(pa, pb), Compose(a, b));
}

// One allocation failure to provoke. Without a lent scratch the composition allocates the
// double-width picture first and the composed one second; with a scratch the composed picture is
// the first allocation.
struct FailCase {
  const char* name;
  bool lend;
  int failingCall;  // 1 the first allocation of the composition
};

int gCalls = 0;
int gFailAt = 0;
// Stands in for the packed allocator through gSideBySideAlloc and fails only on call number
// gFailAt. With gFailAt at 2 the first call succeeds and the second returns 0 with a null picture
// and the error recorded.
int32_t FailingAlloc(VideoPicture** out, uint32_t bytes) {
  if (++gCalls == gFailAt) {
    *out = nullptr;
    return SetErrorNoMemory(), 0;
  }
  return AllocPackedPicture(out, bytes);
}

TEST_F(SideBySide, AFailedAllocationFreesEverythingAndRecordsNoMemory) {
  PublishSequenceInfo(Sequence(32, 16, true));
  for (const FailCase& c : {FailCase{"doubleWidth", false, 1}, FailCase{"composed", false, 2},
                            FailCase{"composedWithScratch", true, 1}}) {
    SCOPED_TRACE(c.name);
    ClearJobError();
    // The count has to restart for each case, or the chosen call number would already have been
    // passed.
    gCalls = 0;
    gFailAt = c.failingCall;
    gSideBySideAlloc = FailingAlloc;
    VideoPicture* scratch = nullptr;
    if (c.lend) {
      // Allocated directly and not through the hook, so it does not use up one of the counted
      // calls.
      ASSERT_EQ(AllocPackedPicture(&scratch, DoubleWidthPictureBytes()), 1);
    }
    // Starts as a non-null pointer, never dereferenced, so the null check below shows that the
    // composition itself cleared it.
    VideoPicture* out = reinterpret_cast<VideoPicture*>(&gCalls);
    // No pointer to the views is kept, so the composition alone can free them, on the failing path
    // too.
    EXPECT_EQ(ComposeSideBySide(&out, RandomView(8), RandomView(9), scratch), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(GetJobResult(), -2);
    // A lent scratch stays the caller's to free even when the composition fails.
    FreeVideoPicture(&scratch);
  }
}

TEST_F(SideBySide, ARefusedMappingHandsNoPictureOn) {
  // One row cannot be split into fields: the mapping refuses, and the
  // composed picture, never written, is not handed on as good.
  PublishSequenceInfo(Sequence(8, 1, false));
  VideoPicture *a = nullptr, *b = nullptr;
  ASSERT_EQ(AllocPackedPicture(&a, YuyvPitch(8)), 1);
  ASSERT_EQ(AllocPackedPicture(&b, YuyvPitch(8)), 1);
  VideoPicture* out = nullptr;
  EXPECT_EQ(ComposeSideBySide(&out, a, b, nullptr), 0);
  EXPECT_EQ(out, nullptr);
  // A refused mapping is told apart from a failed allocation, which records -2.
  EXPECT_EQ(GetJobResult(), -99);
}

}  // namespace
