// Decoder output conversion: line mapping by format and picture kind,
// field selection, pixel formats, windows and the vector member.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mvd_convert.h"

namespace {

// A decoded picture with planes padded to macroblocks, as the decoder keeps them.
struct Decoded {
  // Value-initialised to zero, so progressive_frame and the instance fields not assigned below
  // start at 0. Tests that leave them alone therefore convert an interlaced frame.
  mvd_instance inst{};
  mvd_picture pic{};
  std::vector<uint8_t> y, cb, cr;
  Decoded(int w, int h, int format, uint32_t seed = 1) {
    inst.horizontal_size = w;
    inst.vertical_size = h;
    // Rounds up to whole 16-pixel macroblocks: width 44 gives 48, 720 stays 720.
    inst.luma_width = (w + 15) & ~15;
    // Height goes to a multiple of 32, two macroblock rows, so a 16-line picture gets 32 stored
    // lines.
    inst.luma_height = (h + 31) & ~31;
    inst.chroma_format = format;
    // Chroma is rounded to 16 on its own, so its pitch can exceed half the luma pitch: 720 gives
    // 360, then 368; 44 gives 48, 24, then 32. Step through chroma with chroma_width, not
    // luma_width / 2.
    inst.chroma_width = ((inst.luma_width / 2) + 15) & ~15;
    inst.chroma_height = format == 1 ? inst.luma_height / 2 : inst.luma_height;
    y.resize(size_t(inst.luma_width) * inst.luma_height);
    cb.resize(size_t(inst.chroma_width) * inst.chroma_height);
    cr.resize(cb.size());
    std::mt19937 rng(seed);
    for (auto* p : {&y, &cb, &cr})
      for (auto& v : *p) v = uint8_t(rng());
    // The picture borrows the vectors' storage. Tests may overwrite samples in place, but resizing
    // a plane afterwards would leave these pointers dangling.
    pic.y = y.data();
    pic.cb = cb.data();
    pic.cr = cr.data();
  }
  // Chroma lines marked by their number, so the mapping can be read back.
  void mark_chroma_lines() {
    for (int r = 0; r < inst.chroma_height; ++r) {
      std::memset(cb.data() + size_t(r) * inst.chroma_width, r, inst.chroma_width);
      std::memset(cr.data() + size_t(r) * inst.chroma_width, 100 + r, inst.chroma_width);
    }
  }
};

// Runs mvd_convert into a tightly packed buffer with a pitch of dw * bytes. The prefill is how
// callers detect output that was not written, because the helper reports no status.
std::vector<uint8_t> convert(Decoded& d, uint32_t mode, int dw, int dh, int bytes,
                             const mvd_convert_rect* win = nullptr, uint8_t fill = 0xEE) {
  std::vector<uint8_t> out(size_t(dw) * bytes * dh, fill);
  mvd_convert(&d.inst, &d.pic, mode, out.data(), dw * bytes, dw, dh, win);
  return out;
}

TEST(OutputConversion, ChromaLineMapping) {
  struct Case {
    const char* name;
    int format;
    bool progressive_frame;
    uint32_t mode;
    int chroma_of_line[8];  // -1: line not written
  };
  const Case cases[] = {
      {"4:2:0 interlaced", 1, false, 0, {0, 1, 0, 1, 2, 3, 2, 3}},
      {"4:2:0 progressive frame", 1, true, 0, {0, 0, 1, 1, 2, 2, 3, 3}},
      {"4:2:0 progressive by mode", 1, false, mvd_cv_progressive, {0, 0, 1, 1, 2, 2, 3, 3}},
      {"4:2:0 interlaced top field", 1, false, mvd_cv_top_field, {0, -1, 0, -1, 2, -1, 2, -1}},
      {"4:2:0 interlaced bottom field",
       1,
       false,
       mvd_cv_bottom_field,
       {-1, 1, -1, 1, -1, 3, -1, 3}},
      {"4:2:0 progressive top field", 1, true, mvd_cv_top_field, {0, -1, 1, -1, 2, -1, 3, -1}},
      {"4:2:0 progressive bottom field",
       1,
       true,
       mvd_cv_bottom_field,
       {-1, 0, -1, 1, -1, 2, -1, 3}},
      {"4:2:0 both field bits",
       1,
       false,
       mvd_cv_top_field | mvd_cv_bottom_field,
       {-1, -1, -1, -1, -1, -1, -1, -1}},
      {"4:2:2", 2, false, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"4:2:2 top field", 2, false, mvd_cv_top_field, {0, -1, 2, -1, 4, -1, 6, -1}},
      {"4:2:2 bottom field", 2, true, mvd_cv_bottom_field, {-1, 1, -1, 3, -1, 5, -1, 7}},
  };
  // Width 44 is not a multiple of 16, so stored rows are longer than the visible ones and a mix-up
  // of width and pitch shows.
  for (const auto& k : cases)
    for (int width : {720, 44}) {
      SCOPED_TRACE(testing::Message() << k.name << " width " << width);
      Decoded d(width, 480, k.format);
      d.mark_chroma_lines();
      d.pic.progressive_frame = k.progressive_frame;
      auto out = convert(d, k.mode, width, 480, 2);
      for (int r = 0; r < 8; ++r) {
        const uint8_t* line = out.data() + size_t(r) * 2 * width;
        if (k.chroma_of_line[r] < 0) {
          EXPECT_EQ(line[0], 0xEE) << r;
          EXPECT_EQ(line[1], 0xEE) << r;
          continue;
        }
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(line[2 * x], d.y[size_t(r) * d.inst.luma_width + x]) << r;
        // Each four output bytes are Y, Cb, Y, Cr, so one chroma pair serves two pixels. The 100
        // offset on Cr also exposes swapped planes.
        for (int j = 0; j < width / 2; ++j) {
          ASSERT_EQ(line[4 * j + 1], k.chroma_of_line[r]) << "line " << r;
          ASSERT_EQ(line[4 * j + 3], 100 + k.chroma_of_line[r]) << "line " << r;
        }
      }
    }
}

TEST(OutputConversion, VectorMemberWritesTheSameBytes) {
  // The SSE2 table is requested explicitly below, so its routines would execute unsupported
  // instructions on a lesser CPU.
  if (plat::detectedCpuLevel() < plat::CpuLevel::SSE2) GTEST_SKIP();
  mvd_cv_routines plain, simd;
  mvd_select_convert_routines(plat::CpuLevel::Plain, &plain);
  mvd_select_convert_routines(plat::CpuLevel::SSE2, &simd);
  // Widths 44 and 50 leave 12 and 2 pixels after whole groups of 16, which covers row ends as well
  // as full vectors.
  for (int format : {1, 2})
    for (int width : {16, 44, 50, 352, 720})
      for (uint32_t mode : {0u, uint32_t(mvd_cv_progressive), uint32_t(mvd_cv_bottom_field)}) {
        Decoded d(width, 32, format, width);
        // Formats 1 and 2 select groups 0 and 2. The pitch leaves 6 spare bytes per row, so a
        // vector store running past the row end makes the buffers differ.
        const int g = 2 * format - 2, pitch = 2 * width + 6;
        // Both buffers start identical, so lines that bottom-field mode skips still compare equal.
        std::vector<uint8_t> a(size_t(pitch) * 32, 0x5A), b(a);
        plain.slot[g][0](mode, a.data(), pitch, width, 32, d.pic.y, d.inst.luma_width, d.pic.cb,
                         d.pic.cr, d.inst.chroma_width, width, 32);
        simd.slot[g][0](mode, b.data(), pitch, width, 32, d.pic.y, d.inst.luma_width, d.pic.cb,
                        d.pic.cr, d.inst.chroma_width, width, 32);
        ASSERT_EQ(a, b) << format << " " << width;
      }
}

TEST(OutputConversion, BgrPixels) {
  Decoded d(16, 16, 2);
  struct Case {
    uint8_t y, cb, cr, b, g, r;
  };
  // Luma is not stretched: 16 and 235 come out unchanged with neutral chroma. With both chroma
  // values equal, green moves by about 1.03 per unit of offset: 255 - 131 = 124 at +127, and 0 +
  // 132 at -128. Blue and red saturate in those rows.
  const Case cases[] = {{16, 128, 128, 16, 16, 16},
                        {235, 128, 128, 235, 235, 235},
                        {255, 255, 255, 255, 124, 255},
                        {0, 0, 0, 0, 132, 0}};
  for (const auto& k : cases) {
    std::fill(d.y.begin(), d.y.end(), k.y);
    std::fill(d.cb.begin(), d.cb.end(), k.cb);
    std::fill(d.cr.begin(), d.cr.end(), k.cr);
    auto out = convert(d, mvd_cv_bgr, 16, 16, 3);
    EXPECT_EQ(out[0], k.b);
    EXPECT_EQ(out[1], k.g);
    EXPECT_EQ(out[2], k.r);
  }
}

TEST(OutputConversion, DoubleWidthRepeatsPixels) {
  for (uint32_t layout : {uint32_t(mvd_cv_yuy2), uint32_t(mvd_cv_bgr)}) {
    Decoded d(32, 16, 1);
    d.pic.progressive_frame = 1;
    const int bytes = layout == mvd_cv_bgr ? 3 : 2;
    auto same = convert(d, layout, 32, 16, bytes);
    auto twice = convert(d, layout, 64, 16, bytes);
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < 32; ++x) {
        const uint8_t* s = same.data() + size_t(r) * 32 * bytes;
        const uint8_t* t = twice.data() + size_t(r) * 64 * bytes;
        if (layout == mvd_cv_bgr) {
          for (int c = 0; c < 3; ++c) {
            // Source pixel x becomes output pixels 2x and 2x + 1, which start at bytes 6x and 6x +
            // 3.
            ASSERT_EQ(t[6 * x + c], s[3 * x + c]);
            ASSERT_EQ(t[6 * x + 3 + c], s[3 * x + c]);
          }
        } else {
          // Each source pixel fills a whole output pair, so its shared chroma is written again for
          // its neighbour. Pixel 5 has j = 2 and takes Cb from s[9] and Cr from s[11].
          const int j = x / 2;
          ASSERT_EQ(t[4 * x], s[2 * x]);
          ASSERT_EQ(t[4 * x + 2], s[2 * x]);
          ASSERT_EQ(t[4 * x + 1], s[4 * j + 1]);
          ASSERT_EQ(t[4 * x + 3], s[4 * j + 3]);
        }
      }
  }
}

TEST(OutputConversion, BgrHeightChangeWritesNothing) {
  Decoded d(32, 16, 1);
  // Width and height both change here. BGR does convert when only the width changes, as the
  // neighbouring tests show, so the height is what stops it.
  auto out = convert(d, mvd_cv_bgr, 40, 20, 3);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }));
}

// Resampled BGR keeps one luma and two chroma lines; they are sized from
// the destination, so pictures wider than 2,048 convert too.
TEST(OutputConversion, WideResampledBgr) {
  Decoded d(1920, 32, 1);
  std::fill(d.y.begin(), d.y.end(), 100);
  // Neutral chroma makes all three bytes equal to luma, which lets one range check serve B, G and
  // R.
  std::fill(d.cb.begin(), d.cb.end(), 128);
  std::fill(d.cr.begin(), d.cr.end(), 128);
  for (int i = 0; i < 1920; i += 2) d.y[i] = 200;  // stripes average to 150
  auto out = convert(d, mvd_cv_bgr | mvd_cv_progressive, 2880, 32, 3);
  for (int r = 0; r < 32; ++r)
    for (int x : {0, 1, 2047, 2048, 2879})
      for (int c = 0; c < 3; ++c) {
        int v = out[size_t(r) * 2880 * 3 + 3 * x + c];
        ASSERT_TRUE(v >= 100 && v <= 200) << x;
      }
  // The 2:3 widening keeps a, (a + b + 1) / 2, b: sample 2879 is source 1919.
  EXPECT_EQ(out[3 * 2879], 100);
  // Sample 2878 is 3 * 959 + 1, the middle of its group, between source 1918 (200) and 1919 (100):
  // (200 + 100 + 1) / 2 = 150.
  EXPECT_EQ(out[3 * 2878], 150);
}

TEST(OutputConversion, WindowStartsChromaWhereItShould) {
  Decoded d(720, 480, 1);
  d.mark_chroma_lines();
  // Replaces the Cb line marks with column numbers while Cr keeps its marks, so one output pair
  // reveals both the starting column and the starting line.
  for (int r = 0; r < d.inst.chroma_height; ++r)
    for (int x = 0; x < d.inst.chroma_width; ++x)
      d.cb[size_t(r) * d.inst.chroma_width + x] = uint8_t(x);
  d.pic.progressive_frame = 1;
  const mvd_convert_rect win{8, 4, 704, 472};
  auto out = convert(d, 0, 704, 472, 2, &win);
  EXPECT_EQ(out[1], 4);    // Cb column 4 ...
  EXPECT_EQ(out[3], 102);  // ... of chroma line 2
  EXPECT_EQ(out[0], d.y[size_t(4) * d.inst.luma_width + 8]);
  // A window reaching outside the decoded planes is refused.
  const mvd_convert_rect bad{8, 4, 720, 472};
  // 8 + 720 = 728 exceeds the stored width of 720, which has no padding to spare at this size.
  auto none = convert(d, 0, 720, 472, 2, &bad);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](uint8_t v) { return v == 0xEE; }));
}

TEST(OutputConversion, ResampledYuy2KeepsFieldsApart) {
  Decoded d(64, 32, 1);
  // The fields hold widely different constants, so any vertical blend across them would give a
  // value between the two instead of an exact match.
  for (int r = 0; r < 32; ++r)
    std::memset(d.y.data() + size_t(r) * d.inst.luma_width, (r & 1) ? 200 : 40, 64);
  for (int r = 0; r < 16; ++r) {
    std::memset(d.cb.data() + size_t(r) * d.inst.chroma_width, (r & 1) ? 60 : 100, 32);
    std::memset(d.cr.data() + size_t(r) * d.inst.chroma_width, (r & 1) ? 90 : 150, 32);
  }
  auto out = convert(d, 0, 48, 24, 2);
  for (int r = 0; r < 24; ++r) {
    const uint8_t* l = out.data() + size_t(r) * 96;
    ASSERT_EQ(l[0], (r & 1) ? 200 : 40) << r;
    ASSERT_EQ(l[1], (r & 1) ? 60 : 100) << r;
    ASSERT_EQ(l[3], (r & 1) ? 90 : 150) << r;
    // Byte 94 is the luma of pixel 47, the last in the row, so the right edge of the resampler is
    // covered too.
    ASSERT_EQ(l[94], (r & 1) ? 200 : 40) << r;
  }
}

TEST(OutputConversion, UnsupportedCombinationsWriteNothing) {
  Decoded d(32, 16, 3);  // 4:4:4
  auto a = convert(d, 0, 32, 16, 2);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](uint8_t v) { return v == 0xEE; }));
  // A 4:2:0 picture at its own size converts with mode 0, which leaves the mode value as the only
  // reason for refusal in the next two calls.
  Decoded e(32, 16, 1);
  auto b = convert(e, 2, 32, 16, 2);  // no layout 2
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0xEE; }));
  auto c = convert(e, 0x100, 32, 16, 2);  // bits 8-15 at the same size
  EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](uint8_t v) { return v == 0xEE; }));
}

}  // namespace
