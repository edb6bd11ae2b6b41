// Block codes at their edges (escapes, MPEG-1 levels beyond 127, the short
// first coefficient of non-intra blocks, the end of block of the second
// intra table) and the bit-counting decisions, read by ffmpeg's strict
// decoder, by our decoder and by a reader of the macroblock layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mb_parse.h"
#include "oracle_util.h"

namespace {

using namespace mvetest;

// Sharp-edged bars over the moving texture: large AC levels in the intra
// blocks at a fine quantiser, small residuals in the predicted ones.
Source bars(int w, int h, int count) {
  Source src;
  src.width = w;
  src.height = h;
  src.chroma_format = 1;
  src.next = [=](int n, Picture* p) {
    if (n >= count) return false;
    synthetic(w, h, 1, n, p);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int xx = x + n;
        uint8_t& v = p->y[size_t(y * w + x)];
        if (xx % 24 < 3) v = 250;
        if (xx % 24 == 12 || y % 32 == 5) v = 6;
        if (y % 32 > 20 && xx % 24 > 13) v = xx % 24 == 18 ? 255 : 0;
      }
    return true;
  };
  return src;
}

// Our decoder's pictures equal the encoder's reconstruction; ffmpeg's strict
// decode finds nothing wrong and its pictures match ours (25 pictures a
// second).
void check_stream(const std::string& name, const RunResult& run, int frames, int cf) {
  ASSERT_EQ(run.error, 0);
  EXPECT_EQ(strict_errors(name, run.stream), "");
  mvdtest::decoded ours = mvdtest::decode(run.stream);
  ASSERT_EQ(ours.error, 0);
  ASSERT_EQ(ours.pictures.size(), size_t(frames));
  for (size_t i = 0; i < ours.pictures.size(); ++i) {
    if (ours.types[i] == 3) continue;
    const std::vector<uint8_t> mine = recon_planes(run, int64_t(i) * 1080000);
    ASSERT_FALSE(mine.empty()) << i;
    EXPECT_EQ(mine, ours.pictures[i]) << "picture " << i;
  }
  const std::string path = write_stream(name, run.stream);
  std::vector<uint8_t> theirs = ffmpeg_decode(path, cf);
  const size_t frame = ours.pictures[0].size();
  ASSERT_EQ(theirs.size(), frame * size_t(frames));
  for (size_t i = 0; i < size_t(frames); ++i)
    EXPECT_GE(mvdtest::psnr(ours.pictures[i].data(), theirs.data() + i * frame, frame), 48.0)
        << "picture " << i;
  std::filesystem::remove(path);
}

TEST(MveMacroblockOracle, BlockCodesAtTheirEdges) {
  struct Case {
    const char* name;
    bool mpeg2;
    int intra_vlc;  // node value; -1 the encoder's choice (1)
    uint32_t rate;
  };
  const Case cases[] = {
      {"MPEG-1 fine quantiser", false, -1, 6000000},
      {"MPEG-2 second intra table", true, -1, 8000000},
      {"MPEG-2 first intra table", true, 0, 8000000},
  };
  constexpr int kW = 176, kH = 144, kCount = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source src = bars(kW, kH, kCount);
    mve_params p = base_params(kW, kH, c.rate, 3, 7, 3);
    mve_coding_ext coding{mve_tag_coding, nullptr, -1, -1, c.intra_vlc, -1, nullptr, nullptr};
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
    m2.next = reinterpret_cast<ext_node*>(&coding);
    if (c.mpeg2)
      p.ext = reinterpret_cast<ext_node*>(&m2);
    else
      p.aspect_ratio_code = 1;
    RunResult run = encode(p, src, true);
    ASSERT_EQ(run.error, 0);
    BlockStats all;
    int pictures = 0;
    for (const MbPicture& pic : parse_macroblocks(run.stream)) {
      EXPECT_TRUE(pic.ok);
      const BlockStats& b = pic.blocks;
      all.escape_min = std::min(all.escape_min, b.escape_min);
      all.escape_max = std::max(all.escape_max, b.escape_max);
      all.escapes += b.escapes;
      all.short_first += b.short_first;
      all.table1_eobs += b.table1_eobs;
      ++pictures;
    }
    EXPECT_EQ(pictures, kCount);
    EXPECT_GT(all.escapes, 0);
    EXPECT_GT(all.short_first, 0);
    if (c.mpeg2) {
      EXPECT_GT(std::max(all.escape_max, -all.escape_min), 40);
      if (c.intra_vlc) {
        EXPECT_GT(all.table1_eobs, 0);
      } else {
        EXPECT_EQ(all.table1_eobs, 0);
      }
    } else {
      // Both two-byte forms.
      EXPECT_GT(all.escape_max, 127);
      EXPECT_LT(all.escape_min, -127);
    }
    check_stream("mbcodes", run, kCount, 1);
  }
}

// Streams whose macroblock modes and DCT types are chosen by counting
// bits, each option alone and both, decode cleanly elsewhere too.
TEST(MveMacroblockOracle, BitCountingDecisions) {
  struct Case {
    const char* name;
    uint32_t opts;
    int structure, cf;
  };
  const Case cases[] = {
      {"mode and DCT type", mve_opt_count_mode, 0, 1},
      {"DCT type", mve_opt_count_dct, 0, 1},
      {"both, field pictures", mve_opt_count_mode | mve_opt_count_dct, 1, 1},
      {"both, 4:2:2", mve_opt_count_mode | mve_opt_count_dct, 0, 2},
  };
  constexpr int kW = 352, kH = 288, kCount = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source src;
    src.next = [cf = c.cf](int n, Picture* p) {
      if (n >= kCount) return false;
      interlaced_synthetic(kW, kH, cf, n, p);
      return true;
    };
    mve_params p = base_params(kW, kH, c.cf == 2 ? 8000000 : 3000000, 3, 7, 3);
    mve_preset row = mve_builtin_presets[6];
    row.option_bits =
        (row.option_bits & ~uint32_t(mve_opt_count_mode | mve_opt_count_dct)) | c.opts;
    mve_coding_ext coding{mve_tag_coding, reinterpret_cast<ext_node*>(&row), 0, -1, -1, -1, nullptr,
                          nullptr};
    mve_mpeg2_ext m2 = mpeg2_node(c.cf == 2 ? 6 : 4, 8, false, c.cf);
    m2.structure_mode = c.structure;
    m2.next = reinterpret_cast<ext_node*>(&coding);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    check_stream("mbdecisions", encode(p, src, true), kCount, c.cf);
  }
}

}  // namespace
