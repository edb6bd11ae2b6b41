// The motion search on ffmpeg's testsrc2 pattern moved by planted motion.
// The pattern has flat areas where any position matches; the blocks
// checked are those whose match is unique: every position within a sample
// of it costs more than the search's early thresholds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hdtk_test/byte_digest.h"
#include "hdtk_test/media.h"
#include "motion/match_kernels.h"
#include "search_fixture.h"
#include "support/avce_routines.h"

namespace {

using namespace avce_motion_test;

struct TestsrcCase {
  int32_t w, h, coded_h;
  Motion m;
};

class TestsrcMotion : public ::testing::TestWithParam<TestsrcCase> {};

TEST_P(TestsrcMotion, TexturedBlocksFindThePlantedMotion) {
  const TestsrcCase c = GetParam();
  const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
  const auto file = hdtk_test::ffmpegMedia(
      "avce_motion/testsrc2_" + size + ".gray",
      "-f lavfi -i testsrc2=s=" + size + ":r=25 -frames:v 1 -pix_fmt gray -f rawvideo");
  ASSERT_FALSE(file.empty());
  const std::vector<uint8_t> gray = hdtk_test::readFile(file);
  ASSERT_EQ(size_t(c.w) * c.h, gray.size());
  const Sample frame = [&](int32_t x, int32_t y) {
    return int32_t(
        gray[size_t(std::clamp(y, 0, c.h - 1)) * c.w + size_t(std::clamp(x, 0, c.w - 1))]);
  };
  OwnedSet ref(c.w, c.coded_h, frame);
  const QpelPicture interpolated([&ref](int32_t a, int32_t b) { return ref.at(a, b); }, c.w,
                                 c.coded_h);
  OwnedSet cur(c.w, c.coded_h, [&](int32_t x, int32_t y) {
    if ((c.m.qx & 3) == 0 && (c.m.qy & 3) == 0) return frame(x + c.m.qx / 4, y + c.m.qy / 4);
    return interpolated(4 * x + c.m.qx, 4 * y + c.m.qy);
  });
  const auto cells = search(make_params(cur.get(), {ref.get()}), cur.get());
  const avce_plane_set* r = ref.get();
  const avce_subpel_planes sp{{r->padded, r->half_h, r->half_v, r->half_c}, r->padded_pitch};
  const avce_match_kernels& k = avce_rt().match;
  const avce_plane_set* cs = cur.get();
  auto unique = [&](int32_t x, int32_t y, int32_t n, Motion* out) {
    *out = c.m;
    const int32_t px = 4 * x + c.m.qx, py = 4 * y + c.m.qy;
    if (px < 16 || py < 16 || px + 4 * n + 16 > 4 * c.w || py + 4 * n + 16 > 4 * c.h) return false;
    const uint8_t* block = cs->view + y * cs->view_pitch + x;
    for (int32_t dy = -4; dy <= 4; ++dy)
      for (int32_t dx = -4; dx <= 4; ++dx) {
        if (!dx && !dy) continue;
        const int32_t cost = n == 16
                                 ? k.sad_qpel_16x16(&sp, px + dx, py + dy, block, cs->view_pitch)
                                 : k.sad_qpel_8x8(&sp, px + dx, py + dy, block, cs->view_pitch);
        if (cost <= (n == 16 ? 1600 : 390)) return false;
      }
    return true;
  };
  int32_t checked = 0;
  EXPECT_EQ(0, misses(cells, c.w, c.coded_h, unique, &checked));
  // The pattern is mostly flat or smooth: a block in every twenty or so
  // macroblocks is unique.
  EXPECT_GT(checked, int32_t(cells.size()) / 100);
}

INSTANTIATE_TEST_SUITE_P(Pictures, TestsrcMotion,
                         ::testing::Values(TestsrcCase{1920, 1080, 1088, {12, -8}},
                                           TestsrcCase{1920, 1080, 1088, {-7, 5}},
                                           TestsrcCase{1920, 1080, 1088, {240, -160}},
                                           TestsrcCase{720, 576, 576, {-12, 4}},
                                           TestsrcCase{720, 576, 576, {6, -9}}));

// The cells of whole searches on two frames of the pattern, still and
// panning, one search for the frame and one for each field against the
// same field of the frame before: the pattern's flat areas and sharp
// edges leave neighbouring macroblocks at unrelated positions, where a
// sweep's bookkeeping of what it matched for which macroblock shows. The
// digests are those of the search before it matched any cost ahead (the
// frames' are also the motion bench's; its fields' digests cover a frame's
// worth of cells).
struct CellsCase {
  const char* name;
  const char* filter;
  bool fields;
  uint64_t digest;
};

class TestsrcCells : public ::testing::TestWithParam<CellsCase> {};

TEST_P(TestsrcCells, AreThoseOfTheSearchBefore) {
  const CellsCase c = GetParam();
  constexpr int32_t kW = 1920, kH = 1080, kCodedH = 1088;
  const auto file = hdtk_test::ffmpegMedia(
      std::string("avce_motion/testsrc2_cells_") + c.name + ".yuv",
      std::string("-f lavfi -i testsrc2=s=1920x1080:r=25 ") + c.filter +
          " -frames:v 2 -pix_fmt yuv420p -f rawvideo");
  ASSERT_FALSE(file.empty());
  const std::vector<uint8_t> yuv = hdtk_test::readFile(file);
  constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;
  ASSERT_EQ(kFrameBytes * 2, yuv.size());
  // Frame k's luma sample (x, y) of picture `part` (0 the frame, 1 and 2
  // its fields), the last row repeated down to the coded height.
  auto picture = [&](int32_t k, int32_t part) {
    const int32_t h = part ? kCodedH / 2 : kCodedH;
    return std::make_unique<OwnedSet>(kW, h, [&, k, part](int32_t x, int32_t y) {
      const int32_t row = part ? 2 * y + part - 1 : y;
      return int32_t(yuv[size_t(k) * kFrameBytes + size_t(std::min(row, kH - 1)) * kW + x]);
    }, part);
  };
  uint64_t digest = kFnv1aBasis;
  for (int32_t part = c.fields ? 1 : 0; part <= (c.fields ? 2 : 0); ++part) {
    const auto ref = picture(0, part), cur = picture(1, part);
    ASSERT_NE(nullptr, ref->get());
    ASSERT_NE(nullptr, cur->get());
    const auto cells = search(make_params(cur->get(), {ref->get()}, c.fields), cur->get());
    digest = Fnv1a(cells.data(), cells.size() * sizeof(mb_motion_cell), digest);
  }
  EXPECT_EQ(c.digest, digest) << c.name << ": " << DigestHex(digest);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, TestsrcCells,
    ::testing::Values(CellsCase{"still_frame", "", false, 0x0d78510c807df607ull},
                      CellsCase{"pan_frame", "-vf scroll=horizontal=0.004:vertical=0.002", false,
                                0x655b038508426171ull},
                      CellsCase{"still_fields", "", true, 0xb4565e5110085065ull},
                      CellsCase{"pan_fields", "-vf scroll=horizontal=0.004:vertical=0.002", true,
                                0x02b5eb4b503ee53full}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
