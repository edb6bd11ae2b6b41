// Sources with an alpha plane: the alpha-plane fetch against direct sums,
// and the composing groups through the driver against an "over" reference
// in double precision, with the worked cases of the kernels' own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "alpha_fetch.h"
#include "filter_bank.h"
#include "map_rectangle.h"
#include "rgbq_kernels/rgbq_output.h"
#include "test_pictures.h"
#include "yuy2_kernels/output_contract.h"

namespace warp {
namespace {

using warp_test::Picture;

// Checks three stages of drawing a source that has an alpha plane: the fetch that filters alpha
// rows into a line, the output slots that compose a prepared colour and alpha line, and whole
// pictures through map_rectangle_status. Alpha planes count 4096 as one and the fetched line
// counts 16384 as one, while colour lines hold 32 times a byte. YUY2 colour is premultiplied about
// black, luma 16 and chroma 128, and RGBQ about zero. Expected values come from direct integer
// sums, a double-precision "over" formula or numbers worked by hand.
constexpr uint32_t kArea = 0x0000, kLinear = 0x0900, kLanczos3 = 0x2D00;
// The 13-bit field holds level + 4096 modulo 8192, so full strength 4096 becomes 0, 2048 becomes
// 6144 and 8188 becomes 4092.
uint32_t levelFlags(int32_t level) { return uint32_t((level + 4096) & 0x1FFF) << 16; }

// Stretches the source rectangle from 0, 0 to sw, sh over the whole destination, so equal sizes
// give a 1:1 draw.
map_result draw(Picture& dst, const Picture& src, float sw, float sh, uint32_t flags) {
  return map_result(map_rectangle_status(&dst.img, 0, 0, float(dst.img.width),
                                         float(dst.img.height), &src.img, 0, 0, sw, sh, flags, 0,
                                         1));
}

// ---- the alpha-plane fetch ----

struct AlphaRows {
  static constexpr int kW = 37, kRows = 24;
  std::vector<uint16_t> plane = std::vector<uint16_t>(kW * kRows);
  const uint16_t* row(int r) const { return plane.data() + kW * r; }
};

// Taps out of 16384 times alpha out of 4096, shifted by 12, leave alpha out of 16384: 4096 * 16384
// >> 12 = 16384. An alpha of 8192 would give 32768 and saturates at 32767.
int16_t direct(int64_t sum) { return int16_t(std::clamp<int64_t>(sum >> 12, -32768, 32767)); }

TEST(AlphaFetch, EverySlotMatchesADirectSum) {
  std::mt19937 rng(42);
  const map_fetch_table& t = alpha_plane_fetch_table();
  EXPECT_EQ(nullptr, t.slot[kFetchFamily7]);
  for (int trial = 0; trial < 40; ++trial) {
    AlphaRows a;
    const int32_t hi = trial % 4 == 0 ? 8191 : 4096;
    for (auto& v : a.plane) v = uint16_t(rng() % (hi + 1));
    if (trial % 5 == 0) std::fill(a.plane.begin(), a.plane.end(), 4096);
    std::vector<int16_t> line(64, 0x5A5A);
    map_line_context c{};
    c.alpha_line = line.data();
    c.src_alpha_pitch = 2 * AlphaRows::kW;
    const int r = 8;
    // The tap fetches find their 16 rows, -7 to 8 around row r, through the entry that
    // map_row_entry gives for each offset. With r = 8 these are plane rows 1 to 16, well inside
    // the 24.
    for (int k = -7; k <= 8; ++k) c.src_alpha_rows[map_row_entry(k)] = a.row(r + k);
    c.v_coef = &kBankARows[int(rng() % 3)][0][0];
    c.v_phase = int32_t(rng() % 16);
    map_segment s{};
    s.src_first = int32_t(rng() % 5);
    s.src_end = AlphaRows::kW - int32_t(rng() % 5);
    s.pad_left = 3;
    const int32_t n = s.src_end - s.src_first;
    auto x0 = [&](int e) { return s.src_first + e; };
    for (int h = 1; h <= 8; ++h) {
      // The inside and the edge variant of a tap count must give the same sums, so both are held
      // against one formula. The line is refilled first, so that results of the previous variant
      // cannot pass and writes beside the n samples show.
      for (int form = 0; form < 2; ++form) {
        std::fill(line.begin(), line.end(), int16_t(0x5A5A));
        t.slot[form == 0 ? map_fetch_inside_slot(h) : map_fetch_edge_slot(h)](&c, &s);
        const int16_t* taps = c.v_coef + 16 * c.v_phase;
        for (int e = 0; e < n; ++e) {
          int64_t sum = 0;
          for (int k = 1 - h; k <= h; ++k) sum += int64_t(taps[7 + k]) * a.row(r + k)[x0(e)];
          ASSERT_EQ(direct(sum), line[3 + e]) << "taps " << 2 * h << " form " << form;
        }
        EXPECT_EQ(0x5A5A, line[2]);
        EXPECT_EQ(0x5A5A, line[3 + n]);
      }
    }
    // Copy, linear and area.
    c.v_phase = int32_t(rng() % 0x10000);
    // The tap slots read v_phase as one of 16 rows, but here it is a 16-bit fraction of a line.
    // Shifting it by 2 gives the weight of the next row out of 16384, so 0x8000 becomes 8192.
    t.slot[kFetchBilinear](&c, &s);
    for (int e = 0; e < n; ++e) {
      const int32_t f = c.v_phase >> 2;
      const int64_t sum =
          f == 0 ? int64_t(a.row(r)[x0(e)]) * 16384
                 : int64_t(a.row(r)[x0(e)]) * (16384 - f) + int64_t(a.row(r + 1)[x0(e)]) * f;
      ASSERT_EQ(direct(sum), line[3 + e]);
    }
    t.slot[kFetchFirstRow](&c, &s);
    // This slot copies row r alone, although v_phase still holds the fraction used for the linear
    // fetch.
    for (int e = 0; e < n; ++e) ASSERT_EQ(direct(int64_t(a.row(r)[x0(e)]) * 16384), line[3 + e]);
    for (int middle : {0, 1, 3, 7}) {
      // The middle rows share one truncated weight and the last row takes the remainder, so the
      // weights sum to exactly 16384. With first 3001 and three middle rows, full is 13383 / 4 =
      // 3345 and last is 16384 - 3001 - 10035 = 3348.
      c.area_first = 3000 + int32_t(rng() % 2000);
      c.area_full = middle ? (16384 - c.area_first) / (middle + 1) : 0;
      c.area_middle = middle;
      c.area_last = middle ? 16384 - c.area_first - middle * c.area_full : 16384 - c.area_first;
      t.slot[kFetchArea](&c, &s);
      for (int e = 0; e < n; ++e) {
        int64_t sum = int64_t(a.row(r)[x0(e)]) * c.area_first;
        for (int m = 1; m <= middle; ++m) sum += int64_t(a.row(r + m)[x0(e)]) * c.area_full;
        sum += int64_t(a.row(r + middle + 1)[x0(e)]) * c.area_last;
        ASSERT_EQ(direct(sum), line[3 + e]) << "area rows " << middle;
      }
    }
    // Pads copy the end samples.
    s.pad_right = 4;
    // Index in the line of the last fetched sample: with 30 samples after a left pad of 3 it is
    // 32. The right pad continues from there, so this must be set before the pad slots run.
    s.last_index = s.src_end - s.src_first + s.pad_left - 1;
    t.slot[kFetchLeftPad](&c, &s);
    t.slot[kFetchRightPad](&c, &s);
    for (int e = 0; e < 3; ++e) EXPECT_EQ(line[3], line[e]);
    for (int e = 1; e <= 4; ++e) EXPECT_EQ(line[s.last_index], line[s.last_index + e]);
  }
}

TEST(AlphaFetch, OpaqueAndOverAccumulatedPlanes) {
  const map_fetch_table& t = alpha_plane_fetch_table();
  for (uint16_t sample : {uint16_t(4096), uint16_t(8192), uint16_t(32767), uint16_t(65535)}) {
    AlphaRows a;
    std::fill(a.plane.begin(), a.plane.end(), sample);
    std::vector<int16_t> line(64, 0);
    map_line_context c{};
    c.alpha_line = line.data();
    c.src_alpha_pitch = 2 * AlphaRows::kW;
    for (int k = -7; k <= 8; ++k) c.src_alpha_rows[map_row_entry(k)] = a.row(8 + k);
    c.v_coef = &kBankARows[0][0][0];
    c.v_phase = 5;
    map_segment s{};
    s.src_end = 30;
    for (int slot = 2; slot < 22; ++slot) {
      // A constant plane must come out as four times the sample, since the weights sum to one.
      // 8192 would give 32768, one above the int16_t range, and 65535 has to be read as unsigned,
      // because as a signed sample it would be -1.
      t.slot[slot](&c, &s);
      // Saturated, never wrapped to a negative (transparent) value.
      const int16_t want = sample == 4096 ? 16384 : 32767;
      for (int e = 0; e < 30; ++e) ASSERT_EQ(want, line[e]) << "slot " << slot << " " << sample;
    }
  }
}

// ---- composing through the driver ----

// Premultiplied about black: a YUY2 picture and its alpha plane.
Picture premulYuy2(const Picture& straight, int32_t w, int32_t h) {
  Picture p = straight;
  p.img.alpha_kind = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The distance from black shrinks with alpha, so luma 200 at alpha 2048 becomes 16 + 184 / 2
      // = 108. Chroma uses the alpha of the even pixel of its pair, which is why it is changed
      // only when x is even.
      const double al = p.alpha[size_t(w) * y + x] / 4096.0;
      uint8_t* b = p.row(y) + 2 * x;
      b[0] = uint8_t(std::floor(16 + (b[0] - 16) * al));
      if ((x & 1) == 0) {
        b[1] = uint8_t(std::floor(128 + (b[1] - 128) * al));
        b[3] = uint8_t(std::floor(128 + (b[3] - 128) * al));
      }
    }
  return p;
}

Picture yuy2WithAlpha(int32_t w, int32_t h, uint32_t seed, uint8_t kind) {
  Picture p(w, h, MAP_FORMAT_YUY2, true, kind);
  p.noise(seed);
  std::mt19937 rng(seed);
  // About a fifth of the samples are fully transparent, 16 percent fully opaque and the rest
  // random from 0 to 4096, so both ends turn up often.
  for (auto& a : p.alpha) a = uint16_t(rng() % 5 == 0 ? 0 : rng() % 5 == 0 ? 4096 : rng() % 4097);
  return p;
}

TEST(SrcAlphaYuy2, TransparentSourceLeavesEveryByte) {
  for (uint32_t flags : {kArea, kLinear, 0x1200u, 0x1B00u, kLanczos3, 0x3F00u})
    for (uint32_t extra : {0u, 0x10u, levelFlags(2048), levelFlags(8188)}) {
      Picture src(24, 12, MAP_FORMAT_YUY2, true, 0), dst(32, 16);
      src.noise(3);
      std::fill(src.alpha.begin(), src.alpha.end(), 0);
      // Premultiplied transparent is black; the straight colour is noise.
      src.fill(16, 128, 128);
      dst.noise(4);
      const Picture before = dst;
      ASSERT_EQ(map_result::drawn, draw(dst, src, 24, 12, flags | extra));
      EXPECT_EQ(before.bytes, dst.bytes) << std::hex << flags << " " << extra;
      // Here the colour under the zero alpha is noise, so it vanishes only if it is multiplied by
      // alpha before composing. The destination still equals before, and the same comparison
      // serves again.
      Picture straight(24, 12, MAP_FORMAT_YUY2, true, MAP_ALPHA_KIND_STRAIGHT_SOURCE);
      straight.noise(5);
      std::fill(straight.alpha.begin(), straight.alpha.end(), 0);
      ASSERT_EQ(map_result::drawn, draw(dst, straight, 24, 12, flags | extra));
      EXPECT_EQ(before.bytes, dst.bytes) << "straight " << std::hex << flags << " " << extra;
    }
}

// D' = S + (D - B)(1 - α), premultiplied about black B, at 1:1.
TEST(SrcAlphaYuy2, OneToOneMatchesOverReference) {
  for (uint32_t flags : {kArea, kLinear, kLanczos3}) {
    const Picture src = premulYuy2(yuy2WithAlpha(32, 8, 9, 0), 32, 8);
    Picture dst(32, 8);
    dst.noise(10);
    const Picture before = dst;
    ASSERT_EQ(map_result::drawn, draw(dst, src, 32, 8, flags));
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        const double al = src.alpha[size_t(32) * y + x] / 4096.0;
        Picture& d = dst;
        Picture& b = const_cast<Picture&>(before);
        Picture& s = const_cast<Picture&>(src);
        // The source already carries its share of colour, so only the destination's distance from
        // black is scaled. At alpha 0 the source is 16 and the result is the destination; at alpha
        // 1 it is the source.
        const double want = s.luma(x, y) + (b.luma(x, y) - 16) * (1 - al);
        EXPECT_NEAR(want, d.luma(x, y), 1.0) << x << "," << y << " flags " << std::hex << flags;
        if ((x & 1) == 0) {
          const double wu = s.u(x, y) + (b.u(x, y) - 128) * (1 - al);
          EXPECT_NEAR(std::clamp(wu, 0.0, 255.0), d.u(x, y), 1.0) << x << "," << y;
        }
      }
  }
}

// A straight source premultiplied by the fetch and the same picture
// premultiplied here agree within 1 LSB, resized too.
TEST(SrcAlphaYuy2, StraightAndPremultipliedAgree) {
  for (uint32_t flags : {kArea, kLinear, kLanczos3}) {
    const Picture straight = yuy2WithAlpha(36, 12, 11, MAP_ALPHA_KIND_STRAIGHT_SOURCE);
    const Picture pre = premulYuy2(straight, 36, 12);
    Picture a(48, 16), b(48, 16);
    a.noise(12);
    b = a;
    // Both destinations start from the same noise, so the byte differences come only from where
    // the premultiplication takes place.
    ASSERT_EQ(map_result::drawn, draw(a, straight, 36, 12, flags));
    ASSERT_EQ(map_result::drawn, draw(b, pre, 36, 12, flags));
    for (size_t i = 0; i < a.bytes.size(); ++i)
      ASSERT_NEAR(a.bytes[i], b.bytes[i], flags == kArea ? 1 : 2)
          << "byte " << i << " flags " << std::hex << flags;
  }
}

// The kernels directly: one segment over a prepared colour and alpha line.
struct Yuy2Line {
  std::vector<uint8_t> dst = std::vector<uint8_t>(64, 0);
  alignas(16) int16_t colour[256] = {};
  int16_t alpha[128] = {};
  map_line_context c{};
  map_segment s{};
  Yuy2Line() {
    // The context points into this object, so a Yuy2Line must not be copied and then drawn with;
    // each case makes its own.
    c.dst_line = dst.data();
    c.colour_line = colour;
    c.alpha_line = alpha;
    c.h_step = 0x10000;
    c.line_coverage = 16384;
    c.level = 4096;
    s.src_pos = 0x8000 * 0 + 0x10000 * 4;  // line pixel 4 at pixel 0
    s.span_col = 0;
    s.span_first = 0x10000;
  }
  // Writes line pixel j with colour at 32 times a byte and alpha out of 16384. Each pair is stored
  // as luma, U, luma, V, so u and v count only for an even j and are ignored for an odd one.
  void set(int j, int y, int u, int v, int a) {
    colour[2 * j] = int16_t(32 * y);
    if ((j & 1) == 0) {
      colour[2 * j + 1] = int16_t(32 * u);
      colour[2 * j + 3] = int16_t(32 * v);
    }
    alpha[j] = int16_t(a);
  }
};

TEST(SrcAlphaYuy2, WorkedCases) {
  const map_output_group& g = yuy2_output_group_src_alpha();
  struct Case {
    const char* what;
    int32_t width, level, overshoot, a0, a1;
    uint8_t y0, u, y1, v;  // expected bytes of pixel pair 0
  };
  // Source luma 200 chroma 90/170 premultiplied values; destination 100/60/100/200.
  const Case cases[] = {
      // Linear slot, pair at full level: S_A 20000 in the checked mode.
      {"pair, S_A 20000 checked", 0x20000, 4096, 1, 20000, 20000,
       uint8_t(std::clamp((200 - 16) * 16384 / 20000 + 16, 0, 255)),
       uint8_t(std::clamp((((60 - 128) * (16384 - 20000) + 0x2000) >> 14) + 90, 0, 255)),
       uint8_t(std::clamp((200 - 16) * 16384 / 20000 + 16, 0, 255)),
       uint8_t(std::clamp((((200 - 128) * (16384 - 20000) + 0x2000) >> 14) + 170, 0, 255))},
      // The same pixel drawn singly (run of one pixel) at full weight.
      {"single, S_A 20000", 0x10000, 4096, 1, 20000, 20000,
       uint8_t((((200 - 16) * 16384 / 20000 + 16) * 16384 + 0x2000) >> 14), 90, 100, 170},
      // The fast mode with alpha above one: clamped, not wrapped to black.
      {"fast pair, S_A 20000", 0x20000, 4096, 0, 20000, 20000, 200 - 0 * 0 + 0, 0, 0, 0},
      {"even transparent, odd opaque", 0x20000, 4096, 1, 0, 16384, 100, 60, 200, 200},
      {"level 2048, opaque", 0x20000, 2048, 1, 16384, 16384, 150, 75, 150, 185},
  };
  // In the checked pair alpha 20000 exceeds one, so luma is divided back to 184 * 16384 / 20000 +
  // 16 = 166, whatever the destination, while chroma is blended to 105 and 154. With an even alpha
  // of 0 the pair keeps its chroma 60 and 200 and only the odd luma changes, as chroma follows the
  // even pixel. Level 2048 gives plain averages: 150, 75, 150, 185.
  for (const Case& k : cases) {
    Yuy2Line L;
    // Pixel 0 reads line pixel 4, an even one, so a0 acts on the first pixel of the pair and a1 on
    // the second.
    for (int j = 0; j < 8; ++j) L.set(j, 200, 90, 170, (j & 1) ? k.a1 : k.a0);
    for (int x = 0; x < 16; x += 2) {
      L.dst[2 * x] = 100, L.dst[2 * x + 1] = 60, L.dst[2 * x + 2] = 100, L.dst[2 * x + 3] = 200;
    }
    L.c.level = k.level;
    L.c.overshoot = uint8_t(k.overshoot);
    L.s.span_width = k.width;
    g.slot[kOutputLinear](&L.c, &L.s);
    // This row's byte fields are not used; its values are computed here without the division by
    // alpha. The right shift rounds -18.04 down to -19, so the luma is 181, and U is 90 + 15 =
    // 105.
    if (std::strcmp(k.what, "fast pair, S_A 20000") == 0) {
      // 200 + ((100 - 16)(16384 - 20000) + 0x2000 >> 14) = 182; chroma in range.
      EXPECT_EQ(200 + (((100 - 16) * (16384 - 20000) + 0x2000) >> 14), L.dst[0]) << k.what;
      EXPECT_EQ(std::clamp(90 + (((60 - 128) * (16384 - 20000) + 0x2000) >> 14), 0, 255), L.dst[1]);
      continue;
    }
    EXPECT_EQ(k.y0, L.dst[0]) << k.what;
    EXPECT_EQ(k.u, L.dst[1]) << k.what;
    EXPECT_EQ(k.y1, L.dst[2]) << k.what;
    EXPECT_EQ(k.v, L.dst[3]) << k.what;
  }
}

TEST(SrcAlphaYuy2, FastModeClampsInsteadOfWrapping) {
  // White with an alpha above one over a below-black destination: the
  // blend passes 255 and must stay white, not wrap to black, in the fast
  // slots and in the edge kernels at a level above full strength.
  const map_output_group& g = yuy2_output_group_src_alpha();
  struct Case {
    int slot;
    int32_t level;
  };
  for (const Case k :
       {Case{kOutputLeftEdge, 8188}, Case{kOutputRightEdge, 8188}, Case{kOutputArea, 4096},
        Case{kOutputLinear, 4096}, Case{4, 4096}, Case{5, 4096}}) {
    Yuy2Line L;
    // In the linear slot the destination term is (0 - 16) * (16384 - 20000) + 0x2000 >> 14 = 4, so
    // white reaches 259 and a plain byte store would keep 3. overshoot stays 0 in the context, so
    // the slot gets no hint that clamping is needed.
    for (int j = 0; j < 32; ++j) L.set(j, 255, 128, 128, 20000);
    std::fill(L.dst.begin(), L.dst.end(), uint8_t(0));
    L.c.level = k.level;
    L.c.h_coef_luma = L.c.h_coef_chroma = &kBankARows[0][0][0];
    L.s.src_pos = (12 << 16) + 0x800;
    L.s.span_width = 0x60000;
    // pad_left and last_index name the line pixels that colour the left and right edge runs. All
    // 32 prepared pixels are equal, so every slot in the table has the same expected result.
    L.s.pad_left = 4;
    L.s.last_index = 9;
    L.s.left_col = L.s.right_col = 0;
    L.s.left_first = L.s.right_first = 0x10000;
    L.s.left_width = L.s.right_width = 0x60000;
    g.slot[k.slot](&L.c, &L.s);
    for (int i = 0; i < 12; i += 2) EXPECT_EQ(255, L.dst[i]) << "slot " << k.slot << " byte " << i;
  }
}

// ---- RGBQ ----

Picture rgbqWithAlpha(int32_t w, int32_t h, uint32_t seed, uint8_t kind) {
  Picture p(w, h, MAP_FORMAT_RGBQ, true, kind);
  std::mt19937 rng(seed);
  for (auto& a : p.alpha) a = uint16_t(rng() % 5 == 0 ? 0 : rng() % 5 == 0 ? 4096 : rng() % 4097);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k) {
        // Premultiplied colour is scaled by the pixel's alpha and truncated, so it never exceeds
        // what that alpha allows. The alpha plane has to be filled before this loop because it is
        // read here.
        const int c = int(rng() % 256);
        p.row(y)[4 * x + k] = kind == MAP_ALPHA_KIND_STRAIGHT_SOURCE
                                  ? uint8_t(c)
                                  : uint8_t(c * p.alpha[w * y + x] / 4096);
      }
  return p;
}

TEST(SrcAlphaRgbq, TransparentSourceLeavesBytesAndAlpha) {
  for (bool dst_alpha : {false, true})
    for (uint8_t dkind : {uint8_t(0), uint8_t(2)})
      for (uint32_t flags : {kArea, kLinear, 0x1200u, kLanczos3})
        for (uint32_t extra : {0u, 0x10u, levelFlags(2048), levelFlags(8188)}) {
          Picture src = rgbqWithAlpha(20, 10, 1, 0);
          std::fill(src.alpha.begin(), src.alpha.end(), 0);
          std::fill(src.bytes.begin(), src.bytes.end(), 0);
          Picture dst(28, 14, MAP_FORMAT_RGBQ, dst_alpha, dkind);
          std::mt19937 rng(2);
          for (auto& b : dst.bytes) b = uint8_t(rng());
          // Includes alpha 0, where source and destination are both transparent: the new alpha is
          // 0 as well, and a straight destination must keep its bytes without a division by it.
          for (auto& a : dst.alpha) a = uint16_t(rng() % 4097);
          const Picture before = dst;
          ASSERT_EQ(map_result::drawn, draw(dst, src, 20, 10, flags | extra));
          EXPECT_EQ(before.bytes, dst.bytes) << dst_alpha << std::hex << flags << " " << extra;
          EXPECT_EQ(before.alpha, dst.alpha);
        }
}

TEST(SrcAlphaRgbq, OneToOneMatchesOverReference) {
  for (bool dst_alpha : {false, true})
    for (uint8_t dkind : {uint8_t(0), uint8_t(2)})
      for (uint32_t flags : {kArea, kLinear, kLanczos3}) {
        const Picture src = rgbqWithAlpha(16, 6, 7, 0);
        Picture dst(16, 6, MAP_FORMAT_RGBQ, dst_alpha, dkind);
        std::mt19937 rng(8);
        for (auto& b : dst.bytes) b = uint8_t(rng());
        // Starts at 1, so a straight destination has some weight of its own wherever the source is
        // not opaque.
        for (auto& a : dst.alpha) a = uint16_t(1 + rng() % 4096);
        const Picture before = dst;
        ASSERT_EQ(map_result::drawn, draw(dst, src, 16, 6, flags));
        for (int32_t y = 0; y < 6; ++y)
          for (int32_t x = 0; x < 16; ++x) {
            const double a = src.alpha[16 * y + x] / 4096.0;
            const double A = dst_alpha ? before.alpha[16 * y + x] / 4096.0 : 1.0;
            // Standard "over" alpha: 0.5 over 0.5 gives 0.75. A straight destination stores colour
            // divided by it, so a premultiplied 100 over a straight 200 gives (100 + 200 * 0.25) /
            // 0.75 = 200. Without an alpha plane the destination counts as opaque.
            const double out_a = a + A * (1 - a);
            for (int k = 0; k < 4; ++k) {
              const double S = const_cast<Picture&>(src).row(y)[4 * x + k];
              const double D = const_cast<Picture&>(before).row(y)[4 * x + k];
              double want;
              if (!dst_alpha || dkind == 2)
                want = S + D * (1 - a);
              else
                want = out_a > 0 ? (S + D * A * (1 - a)) / out_a : D;
              EXPECT_NEAR(std::clamp(want, 0.0, 255.0), dst.row(y)[4 * x + k], 1.5)
                  << x << "," << y << " k" << k << " dst alpha " << dst_alpha << " kind "
                  << int(dkind) << " flags " << std::hex << flags;
            }
            if (dst_alpha) {
              EXPECT_NEAR(out_a * 4096, dst.alpha[16 * y + x], 2.0) << x << "," << y;
            }
          }
      }
}

TEST(SrcAlphaRgbq, WorkedCases) {
  const map_output_group& g1 = rgbq_output_group_src_alpha();
  struct Line {
    std::vector<uint8_t> dst = std::vector<uint8_t>(64, 255);
    std::vector<uint16_t> dalpha = std::vector<uint16_t>(16, 4096);
    alignas(16) int16_t colour[256] = {};
    int16_t alpha[64] = {};
    map_line_context c{};
    map_segment s{};
    Line() {
      c.dst_line = dst.data();
      c.dst_alpha_line = dalpha.data();
      c.colour_line = colour;
      c.alpha_line = alpha;
      c.h_step = 0x10000;
      c.line_coverage = 16384;
      c.level = 4096;
      s.src_pos = 0x10000 * 2;
      s.span_first = 0x10000;
      s.span_width = 0x40000;
    }
  };
  {  // Premultiplied half-alpha white on white stays white.
    Line L;
    for (int j = 0; j < 16; ++j) {
      // 4080 is 127.5 * 32, white at half alpha, a value that no whole byte can hold. Added to
      // half of the destination's 255 it gives exactly 255.
      for (int k = 0; k < 4; ++k) L.colour[4 * j + k] = 4080;
      L.alpha[j] = 8192;
    }
    g1.slot[kOutputLinear](&L.c, &L.s);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(255, L.dst[i]);
  }
  for (uint8_t overshoot : {uint8_t(0), uint8_t(1)}) {
    // Alpha 20000, colour 200: straight again, whatever the destination,
    // also without the overshoot flag.
    Line L;
    L.c.overshoot = overshoot;
    for (int j = 0; j < 16; ++j) {
      for (int k = 0; k < 4; ++k) L.colour[4 * j + k] = 200 * 32;
      L.alpha[j] = 20000;
    }
    g1.slot[kOutputLinear](&L.c, &L.s);
    // 200 * 16384 / 20000 is 163.84, truncated to 163. Blending with the negative remainder
    // instead would give about 200 - 56 = 144 and depend on the destination.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(163, L.dst[i]) << int(overshoot);
  }
  {  // Level 2048, opaque: the rounded mean.
    Line L;
    L.c.level = 2048;
    for (int j = 0; j < 16; ++j) {
      for (int k = 0; k < 4; ++k) L.colour[4 * j + k] = 100 * 32;
      L.alpha[j] = 16384;
    }
    g1.slot[kOutputLinear](&L.c, &L.s);
    // (100 + 255) / 2 is 177.5, which the added 0x800 rounds up to 178.
    for (int i = 0; i < 16; ++i) EXPECT_EQ((100 * 2048 + 255 * 2048 + 0x800) >> 12, L.dst[i]);
  }
  {  // Second group, premultiplied destination, accumulate on cut columns:
     // the alpha saturates instead of wrapping.
    const map_output_group& g2 = rgbq_output_group_src_dst_alpha();
    Line L;
    L.c.dst_alpha_kind = MAP_ALPHA_KIND_PREMULTIPLIED_DEST;
    L.c.accumulate = 1;
    L.c.line_coverage = 8192;
    // Half row coverage adds 2048 to each alpha, and 65000 + 2048 = 67048 would wrap to 1512 in 16
    // bits.
    std::fill(L.dalpha.begin(), L.dalpha.end(), uint16_t(65000));
    for (int j = 0; j < 16; ++j) {
      for (int k = 0; k < 4; ++k) L.colour[4 * j + k] = 8160;
      L.alpha[j] = 16384;
    }
    g2.slot[kOutputLinear](&L.c, &L.s);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(65535, L.dalpha[i]);
    // Straight destination with alpha 0 and a whole column: the straight
    // source colour.
    Line M;
    // With alpha 0 the old colour 255 has no weight, so the result is the source divided by its
    // own alpha, 50 / 0.5 = 100. The new alpha is the source's alone, 8192 >> 2 = 2048.
    std::fill(M.dalpha.begin(), M.dalpha.end(), uint16_t(0));
    for (int j = 0; j < 16; ++j) {
      for (int k = 0; k < 4; ++k) M.colour[4 * j + k] = 50 * 32;
      M.alpha[j] = 8192;  // half: 2048 in Q12
    }
    g2.slot[kOutputLinear](&M.c, &M.s);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(100, M.dst[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(2048, M.dalpha[i]);
  }
}

// Over-accumulated planes, odd levels and tiny maps: clamped results, no
// crash, nothing outside the destination touched (the asan build checks).
TEST(SrcAlpha, BadInputThroughTheDriver) {
  for (uint16_t sample : {uint16_t(8192), uint16_t(32767), uint16_t(65535)})
    for (int32_t level : {4096, 4100, 8188})
      for (uint32_t flags : {kArea, kLinear, kLanczos3, 0x10u | kLinear})
        for (uint8_t fmt : {uint8_t(MAP_FORMAT_YUY2), uint8_t(MAP_FORMAT_RGBQ)})
          for (bool dst_alpha : {false, true}) {
            if (fmt == MAP_FORMAT_YUY2 && dst_alpha) continue;
            for (uint8_t kind : {uint8_t(0), uint8_t(1)}) {
              Picture src(10, 6, fmt, true, kind);
              std::mt19937 rng(sample + level);
              for (auto& b : src.bytes) b = uint8_t(rng());
              std::fill(src.alpha.begin(), src.alpha.end(), sample);
              Picture dst(14, 9, fmt, dst_alpha, 2);
              for (auto& b : dst.bytes) b = uint8_t(rng());
              // The fractional rectangle cuts columns and rows at all four sides, so partly
              // covered pixels are drawn along with whole ones.
              ASSERT_EQ(map_result::drawn, map_result(map_rectangle_status(
                                               &dst.img, 0.5f, 0.25f, 13.25f, 8.5f, &src.img, 0, 0,
                                               10, 6, flags | levelFlags(level), 0, 1)));
              // Zero-width and negative rectangles draw nothing.
              EXPECT_EQ(map_result::nothing_to_draw,
                        map_result(map_rectangle_status(&dst.img, 4, 0, 4, 9, &src.img, 0, 0, 10, 6,
                                                        flags, 0, 1)));
              // The right edge 2 lies left of the left edge 6. Such a rectangle counts as empty
              // and is not drawn mirrored.
              EXPECT_EQ(map_result::nothing_to_draw,
                        map_result(map_rectangle_status(&dst.img, 6, 0, 2, 9, &src.img, 0, 0, 10, 6,
                                                        flags, 0, 1)));
            }
          }
}

}  // namespace
}  // namespace warp
