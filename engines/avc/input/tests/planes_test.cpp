// Plane forms, borders and the derived planes against references written
// straight from their definitions.
#include "input/planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "input/tests/counting_allocator.h"
#include "input/tests/input_fixture.h"

#include <sys/mman.h>

namespace {

using avce_input_test::Fed;
using avce_input_test::Script;

// Checks plane allocation, borders, field splitting and the derived planes, mostly against plain
// integer references. Geometry is read from pictures that went through the input stage, while the
// filter tests call the plane routines directly on random, ramp or flat samples. The references
// clamp coordinates to the picture instead of reading a padded border, so a wrong border shows up
// as a mismatch. The allocation tests look at the address stored before the first row and at the
// system's mapping flags. Tests that install their own allocator put the default back, as the
// setting is shared.
bool aligned16(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

struct Geometry {
  int32_t width, height, interlace;
  int32_t luma_pitch, luma_rows;  // padded plane, or the field block when interlaced
  int32_t view_pitch;
  int32_t half_pitch, half_rows, quarter_pitch, quarter_rows, eighth_pitch, eighth_rows;
};

// The first row of a form's block from its origin.
uint8_t* first_row(uint8_t* origin, const avce_plane_form& f, int32_t pitch) {
  return origin - f.top * pitch - f.left;
}

TEST(AvcePlanes, GeometryOfSourcePictures) {
  // The row counts include the borders: for 1080 lines they are 1088 + 32 = 1120, then 544 + 16,
  // 272 + 8 and 136 + 4. Pitches are multiples of 16, so a 720-wide picture has 360 + 16 = 376 at
  // half resolution, which becomes 384.
  const Geometry cases[] = {
      {1920, 1080, 0, 1952, 1120, 1952, 976, 560, 496, 280, 256, 140},
      {1920, 1080, 1, 3904, 576, 1952, 976, 288, 496, 144, 256, 72},
      {720, 576, 1, 1504, 320, 752, 384, 160, 192, 80, 96, 40},
      {1280, 720, 0, 1312, 752, 1312, 656, 376, 336, 188, 176, 94},
  };
  for (const Geometry& g : cases) {
    SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " interlace " << g.interlace);
    Script script;
    script.frames = 1;
    script.sample = [](int32_t, int32_t, int32_t x, int32_t y) { return uint8_t(x + y); };
    Fed fed(avce_input_test::record(g.width, g.height, g.interlace), &script);
    ASSERT_NE(nullptr, fed.e);
    avce_next_batch(fed.e);
    ASSERT_EQ(1, fed.e->batch_size);
    avce_input_picture* p = fed.batch()[0];
    // An interlaced picture has its padded luma in the two field sets, so the top field stands in
    // for the frame here.
    const avce_plane_set* luma = g.interlace ? p->top : p->frame;
    EXPECT_EQ(g.luma_pitch, luma->padded_pitch);
    const avce_plane_form f = g.interlace ? avce_form_field_block(luma->width, luma->height)
                                          : avce_form_padded16(luma->width, luma->height);
    EXPECT_EQ(g.luma_rows, f.rows);
    EXPECT_EQ(g.view_pitch, p->frame->view_pitch);
    EXPECT_EQ(g.view_pitch, fed.e->luma_pitch);
    // With the first row and the origin both on a 16-byte boundary, and a pitch that is a multiple
    // of 16, the left margin has to be a multiple of 16 too.
    EXPECT_TRUE(aligned16(first_row(luma->padded, f, luma->padded_pitch)));
    EXPECT_TRUE(aligned16(luma->padded));
    // The view and the padded plane share their samples, so what is written through the view needs
    // no copy.
    EXPECT_EQ(luma->padded, p->frame->view);
    if (g.interlace) {
      // The fields are interleaved row by row in one block: at a field pitch of 3904 the bottom
      // field starts 1952 bytes after the top one.
      EXPECT_EQ(p->top->padded + g.luma_pitch / 2, p->bottom->padded);
      EXPECT_EQ(g.luma_pitch, p->bottom->padded_pitch);
      // The frame view interleaves the fields.
      EXPECT_EQ(p->frame->view + p->frame->view_pitch, p->bottom->view);
    }
    const avce_plane_set* s = luma;
    EXPECT_EQ(g.half_pitch, s->half_res_pitch);
    EXPECT_EQ(g.half_rows, avce_form_half(s->width, s->height).rows);
    EXPECT_EQ(g.quarter_pitch, s->quarter_res_pitch);
    EXPECT_EQ(g.quarter_rows, avce_form_quarter(s->width, s->height).rows);
    EXPECT_EQ(g.eighth_pitch, s->eighth_res_pitch);
    EXPECT_EQ(g.eighth_rows, avce_form_eighth(s->width, s->height).rows);
    for (uint8_t* r : {s->half_res, s->quarter_res, s->eighth_res}) EXPECT_TRUE(aligned16(r));
    EXPECT_TRUE(
        aligned16(first_row(s->half_res, avce_form_half(s->width, s->height), s->half_res_pitch)));
    EXPECT_TRUE(aligned16(p->chroma_u));
    EXPECT_TRUE(aligned16(p->chroma_v));
    fed.finish_batch();
  }
}

TEST(AvcePlanes, PlainPlanesAreAlignedAndFreedThroughTheirFirstRow) {
  // The widths lie on and around multiples of 16: 16 keeps a pitch of 16, 17 needs 32 and 1921
  // needs 1936.
  for (int32_t w : {1, 15, 16, 17, 100, 1921}) {
    int32_t pitch = 0;
    uint8_t* p = avce_plane_alloc(w, 3, &pitch);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(aligned16(p));
    EXPECT_EQ(avce_round16(w), pitch);
    std::fill(p, p + 3 * pitch, uint8_t(1));  // the whole plane is ours
    avce_plane_free(&p);
    EXPECT_EQ(nullptr, p);
    avce_plane_free(&p);  // a cleared slot is ignored
  }
  int32_t pitch = 0;
  // A negative width has to be refused with a null plane, not turned into a huge size.
  EXPECT_EQ(nullptr, avce_plane_alloc(-1, 4, &pitch));
}

// Address-sanitised builds (either compiler's way of saying so) keep every
// plane on the heap.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLANES_ON_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLANES_ON_HEAP 1
#endif

// The flags the system keeps for the mapping that holds address a (from
// /proc/self/smaps); empty where none holds it or the file is missing.
std::string mapping_flags(const void* a) {
  std::ifstream in("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(a);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    unsigned long lo = 0, hi = 0;
    char dash = 0;
    std::istringstream range(line);
    // Only a mapping's header line starts with two hexadecimal numbers joined by a dash. The dash
    // is tested because a field name such as Anonymous also begins with a hexadecimal digit.
    if (range >> std::hex >> lo >> dash >> hi && dash == '-') {
      // The end address is exclusive. The result holds for the lines that follow, until the next
      // header, so the flags line is matched to its own mapping.
      inside = at >= lo && at < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

// The search planes of a 1080 picture (a little over 2 MB each) start on a
// huge page, which the system is asked to back with a huge page, a plane
// given back and taken again as well as a new one.
TEST(AvcePlanes, LargePlanesStartOnAHugePageMarkedForHugePages) {
  constexpr size_t kHuge = size_t(2) << 20;
#if PLANES_ON_HEAP
  GTEST_SKIP() << "address-sanitised builds keep every plane on the heap";
#endif
  {
    // Where the system cannot mark a mapping for huge pages there is
    // nothing to see.
    void* m = mmap(nullptr, 2 * kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, m);
    // Success of the call alone is not enough: the mark also has to be readable in the flags,
    // since the checks below rely on reading it there.
    const bool can = madvise(m, kHuge, MADV_HUGEPAGE) == 0 &&
                     mapping_flags(m).find(" hg") != std::string::npos;
    munmap(m, 2 * kHuge);
    if (!can) GTEST_SKIP() << "no huge-page marks here";
  }
  // With its border the plane is 1952 x 1120 = 2186240 bytes, just over the 2097152 of one huge
  // page.
  const avce_plane_form f = avce_form_padded16(1920, 1088);
  // The second round takes a plane after the first was given back, so a reused block has to meet
  // the same conditions as a new one.
  for (int round = 0; round < 2; ++round) {
    int32_t pitch = 0;
    uint8_t* plane = avce_plane_alloc_form(f, &pitch);
    ASSERT_NE(nullptr, plane);
    uint8_t* first = plane - ptrdiff_t(f.top) * pitch - f.left;
    void* block = nullptr;
    // The block's own address is stored in the bytes just before the first row, and it is this
    // address, not the first row, that has to lie on a 2 MB boundary.
    std::memcpy(&block, first - sizeof(void*), sizeof(void*));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) & (kHuge - 1));
    EXPECT_NE(std::string::npos, mapping_flags(first).find(" hg")) << mapping_flags(first);
    // The whole plane is ours, up to its last row's end.
    std::memset(first, round + 1, size_t(pitch) * size_t(f.rows));
    avce_plane_free_form(&plane, f, pitch);
  }
}

// A large plane on its own huge-page mapping, taken while the heap is in
// use, goes back to that mapping after a test's allocator is put in: the
// allocator never sees it.
TEST(AvcePlanes, LargePlaneTakenFromTheHeapIsFreedThereAfterTheAllocatorChanges) {
#if PLANES_ON_HEAP
  GTEST_SKIP() << "address-sanitised builds keep every plane on the heap, whose blocks go to "
                  "the allocator in place when freed";
#endif
  const avce_plane_form f = avce_form_padded16(1920, 1088);
  int32_t pitch = 0;
  uint8_t* plane = avce_plane_alloc_form(f, &pitch);
  ASSERT_NE(nullptr, plane);
  {
    // The allocator is replaced while the plane is still held. Its constructor sets both counts to
    // 0, so they show only what happens from here on.
    avce_input_test::CountingAllocator counting;
    avce_plane_free_form(&plane, f, pitch);
    // A release that reached this allocator would leave -1 here, as it never handed the block out.
    EXPECT_EQ(0, avce_input_test::CountingAllocator::live.load());
    EXPECT_EQ(0, avce_input_test::CountingAllocator::calls.load());
  }
  EXPECT_EQ(nullptr, plane);
}

// Planes of growing and shrinking sizes, each given back before the next is
// taken: every one can be written whole, so no kept block too small for a
// later plane is handed out.
TEST(AvcePlanes, LargePlanesOfChangingSizesAreEachWhollyWritable) {
  // The order both grows and shrinks: 1920x1088 comes after smaller and larger planes, and
  // 4096x2304 follows the much smaller 1440x1088.
  const int32_t sizes[][2] = {{1920, 1088}, {2048, 1152}, {1920, 1088}, {3840, 2176},
                              {1440, 1088}, {4096, 2304}, {1920, 1088}};
  for (const auto& wh : sizes) {
    const avce_plane_form f = avce_form_padded16(wh[0], wh[1]);
    int32_t pitch = 0;
    uint8_t* plane = avce_plane_alloc_form(f, &pitch);
    ASSERT_NE(nullptr, plane) << wh[0] << "x" << wh[1];
    uint8_t* first = plane - ptrdiff_t(f.top) * pitch - f.left;
    std::memset(first, 0x5A, size_t(pitch) * size_t(f.rows));
    // The very last byte of the last row is read back, where a block that is too small would end
    // first.
    EXPECT_EQ(0x5A, first[size_t(pitch) * size_t(f.rows) - 1]);
    avce_plane_free_form(&plane, f, pitch);
  }
}

// The block's own address, a full pointer, sits just before the first row,
// which is the first 16-byte boundary with room for it.
uint8_t* g_last_block = nullptr;
// Passes the request to malloc and keeps the result, so that the test can compare the block's real
// start with the plane it gets.
void* remember_alloc(size_t size) {
  g_last_block = static_cast<uint8_t*>(std::malloc(size));
  return g_last_block;
}

TEST(AvcePlanes, BlockAddressSitsBeforeTheFirstRow) {
  // Static storage keeps the table valid for as long as the library may hold the pointer to it.
  static const avce_block_allocator remembering = {remember_alloc, std::free};
  avce_set_block_allocator(&remembering);
  for (int32_t w : {16, 100, 1920}) {
    int32_t pitch = 0;
    uint8_t* p = avce_plane_alloc(w, 2, &pitch);
    ASSERT_NE(nullptr, p);
    const ptrdiff_t lead = p - g_last_block;
    EXPECT_GE(lead, ptrdiff_t(sizeof(void*)));
    // With 8-byte pointers the lead is 8 to 23. A block at 8 past a 16-byte boundary needs 8, one
    // at 9 past needs 23, because 8 bytes on it has just missed a boundary.
    EXPECT_LT(lead, ptrdiff_t(sizeof(void*) + 16));
    void* stored = nullptr;
    std::memcpy(&stored, p - sizeof(void*), sizeof(void*));
    EXPECT_EQ(static_cast<void*>(g_last_block), stored);
    avce_plane_free(&p);
  }
  // The default has to come back before other tests run, or their blocks would also go through
  // this allocator.
  avce_set_block_allocator(nullptr);
}

// A luma plane of a test with its border, edge-extended by the reference.
struct Luma {
  int32_t w, h, pad, pitch;
  std::vector<uint8_t> mem;
  // Coordinates count from the picture's first sample, and -pad is valid in both directions. The
  // further 16 columns on the left and the spare ones on the right hold the 0xEE fill, which shows
  // stray writes.
  uint8_t* at(int32_t x, int32_t y) { return mem.data() + (y + pad) * pitch + x + pad + 16; }
  Luma(int32_t w_, int32_t h_, int32_t pad_, std::mt19937& rng)
      : w(w_),
        h(h_),
        pad(pad_),
        pitch(avce_round16(w_ + 2 * pad_ + 32)),
        mem(size_t(pitch) * size_t(h_ + 2 * pad_ + 2), 0xEE) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // One sample in eight is forced to 0 and one in eight to 255, so that the filters
        // overshoot and the clipping is exercised.
        const int r = int(rng() % 8);
        *at(x, y) = uint8_t(r == 0 ? 0 : r == 1 ? 255 : int(rng() % 256));
      }
  }
  // Reads only picture samples, with the coordinates clamped, so the expected border does not
  // depend on the padding routine under test.
  int32_t edge(int32_t x, int32_t y) {
    return *at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
  }
};

int32_t clip1(int32_t v) { return std::clamp(v, 0, 255); }
// The weights add up to 32, so a flat area of value v gives 32v, and (32v + 16) >> 5 returns v.
int32_t six(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j) {
  return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

TEST(AvcePlanes, HalfSamplePlanesFollowTheSixTapFilter) {
  std::mt19937 rng(5);
  struct Size {
    int32_t w, h;
  };
  // The sizes include widths that are no multiple of 16, odd heights, and heights smaller than the
  // border.
  const Size sizes[] = {{16, 16}, {16, 7}, {24, 33}, {40, 9}, {100, 17}, {1936, 5}};
  for (int32_t pad : {8, 16})
    for (const Size& sz : sizes) {
      SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " pad " << pad);
      Luma l(sz.w, sz.h, pad, rng);
      // The filter reads the luma's border, so it has to be filled before the half-sample planes
      // are made.
      avce_pad_plane(l.at(0, 0), l.pitch, l.w, l.h, pad);
      Luma hp(sz.w, sz.h, pad, rng), vp(sz.w, sz.h, pad, rng), cp(sz.w, sz.h, pad, rng);
      const avce_plane_ref planes[4] = {{l.at(0, 0), l.pitch},
                                        {hp.at(0, 0), hp.pitch},
                                        {vp.at(0, 0), vp.pitch},
                                        {cp.at(0, 0), cp.pitch}};
      ASSERT_EQ(0, avce_half_sample_planes(planes, l.w, l.h, 255, pad));
      // The loop covers the whole border as well as the picture, because the derived planes have
      // to be right there too.
      for (int32_t y = -pad; y < l.h + pad; ++y)
        for (int32_t x = -pad; x < l.w + pad; ++x) {
          ASSERT_EQ(l.edge(x, y), *l.at(x, y)) << x << "," << y;  // the padding itself
          auto b1 = [&](int32_t xx, int32_t yy) {
            return six(l.edge(xx - 2, yy), l.edge(xx - 1, yy), l.edge(xx, yy), l.edge(xx + 1, yy),
                       l.edge(xx + 2, yy), l.edge(xx + 3, yy));
          };
          const int32_t h1 = six(l.edge(x, y - 2), l.edge(x, y - 1), l.edge(x, y), l.edge(x, y + 1),
                                 l.edge(x, y + 2), l.edge(x, y + 3));
          // The centre sample filters the unrounded horizontal sums vertically. Its total weight
          // is 32 x 32 = 1024, hence the + 512 and the shift by 10; starting from rounded samples
          // would give other results.
          const int32_t j1 =
              six(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3));
          ASSERT_EQ(clip1((b1(x, y) + 16) >> 5), *hp.at(x, y)) << "b at " << x << "," << y;
          ASSERT_EQ(clip1((h1 + 16) >> 5), *vp.at(x, y)) << "h at " << x << "," << y;
          ASSERT_EQ(clip1((j1 + 512) >> 10), *cp.at(x, y)) << "j at " << x << "," << y;
        }
      // Nothing written outside the padded area.
      for (Luma* out : {&hp, &vp, &cp}) {
        // These are the first samples beyond the left, right and bottom borders, and they must
        // still hold the fill value.
        EXPECT_EQ(0xEE, *out->at(-pad - 1, 0));
        EXPECT_EQ(0xEE, *out->at(l.w + pad, l.h - 1));
        EXPECT_EQ(0xEE, *out->at(0, l.h + pad));
      }
      // The outer border equals the nearest edge sample.
      EXPECT_EQ(*l.at(0, 0), *cp.at(-pad, -pad));
      // In this corner all six taps in each direction read the same edge sample, so filtering has
      // to return it unchanged.
      EXPECT_EQ(*l.at(l.w - 1, l.h - 1), *hp.at(l.w + pad - 1, l.h + pad - 1));
    }
}

TEST(AvcePlanes, FillBordersRepeatsTheEdgesIntoTheMargins) {
  // A 5x3 picture at (2, 1) of a 9x6 frame.
  std::vector<uint8_t> f(16 * 6, 0);
  // The values are distinct and none is 0, so a 0 left in the frame means a sample that was not
  // written.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) f[(y + 1) * 16 + x + 2] = uint8_t(10 * y + x + 1);
  // The columns add up as 2 + 5 + 2 = 9 and the rows as 1 + 3 + 2 = 6, while the pitch of 16
  // leaves 7 columns that must stay untouched.
  avce_fill_borders(2, f.data(), 16, 5, 2, 1, 3, 2);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) {
      // Each frame position maps to the nearest picture sample: (0, 0) expects 1, and (8, 5)
      // clamps to row 2, column 4 and expects 25.
      const int py = std::clamp(y - 1, 0, 2), px = std::clamp(x - 2, 0, 4);
      EXPECT_EQ(10 * py + px + 1, f[y * 16 + x]) << x << "," << y;
    }
  for (int y = 0; y < 6; ++y)
    for (int x = 9; x < 16; ++x) EXPECT_EQ(0, f[y * 16 + x]);  // beyond the frame
}

TEST(AvcePlanes, SplitFieldsTakesAlternateRows) {
  std::vector<uint8_t> src(8 * 6), top(8 * 3, 0), bottom(8 * 3, 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
  // Only 5 of the 8 columns are copied, so columns 5 to 7 of both fields have to keep their zeros.
  avce_split_fields(src.data(), 8, top.data(), 8, bottom.data(), 8, 5, 3);
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(x < 5 ? src[2 * r * 8 + x] : 0, top[r * 8 + x]);
      // Field row r comes from source row 2r + 1: row 1 of the bottom field starts with sample 24.
      EXPECT_EQ(x < 5 ? src[(2 * r + 1) * 8 + x] : 0, bottom[r * 8 + x]);
    }
}

// Reduced planes against brute force: the 2x2 means of the edge-extended
// luma, each sample less the floor mean of its clipped 16x16 window, then
// two more rounds of 2x2 means.
std::vector<int32_t> box(const std::vector<int32_t>& src, int32_t sw, int32_t w, int32_t h) {
  // Samples are rounded to nearest with halves upwards: 1, 2, 2, 2 add up to 7, and (7 + 2) >> 2
  // is 2.
  std::vector<int32_t> out(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      out[size_t(y) * w + x] =
          (src[size_t(2 * y) * sw + 2 * x] + src[size_t(2 * y) * sw + 2 * x + 1] +
           src[size_t(2 * y + 1) * sw + 2 * x] + src[size_t(2 * y + 1) * sw + 2 * x + 1] + 2) >>
          2;
  return out;
}

void check_reduced(int32_t w, int32_t h, const std::function<uint8_t(int, int)>& sample) {
  SCOPED_TRACE(testing::Message() << w << "x" << h);
  avce_plane_set s{};
  s.width = w;
  s.height = h;
  const avce_plane_form f = avce_form_padded16(w, h);
  s.padded = avce_plane_alloc_form(f, &s.padded_pitch);
  ASSERT_NE(nullptr, s.padded);
  // Set by hand because the luma is later freed through its first row, not through its origin.
  s.luma_block = s.padded - f.top * s.padded_pitch - f.left;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.padded[y * s.padded_pitch + x] = sample(x, y);
  ASSERT_EQ(0, avce_build_reduced_planes(&s));

  const int32_t fw = w + 32, fh = h + 32;
  // The picture with its 16-sample border is rebuilt from clamped coordinates, so the border
  // written into the padded plane is not what the reference uses.
  std::vector<int32_t> full(size_t(fw) * fh);
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x)
      full[size_t(y) * fw + x] =
          s.padded[std::clamp(y - 16, 0, h - 1) * s.padded_pitch + std::clamp(x - 16, 0, w - 1)];
  const int32_t hw = w / 2 + 16, hh = h / 2 + 16;
  std::vector<int32_t> means = box(full, fw, hw, hh), half(means.size());
  for (int y = 0; y < hh; ++y)
    for (int x = 0; x < hw; ++x) {
      // The window reaches 8 samples back and 7 ahead and is clipped to the plane with its border.
      // In a corner it has 8 x 8 = 64 samples, in the interior 256, so the divisor is counted.
      int32_t sum = 0, n = 0;
      for (int yy = std::max(0, y - 8); yy <= std::min(hh - 1, y + 7); ++yy)
        for (int xx = std::max(0, x - 8); xx <= std::min(hw - 1, x + 7); ++xx, ++n)
          sum += means[size_t(yy) * hw + xx];
      // The sums are never negative, so the division rounds down. A sample of 200 with a local
      // mean of 90 gives 238, and results outside 0 to 255 are clipped.
      half[size_t(y) * hw + x] = std::clamp(means[size_t(y) * hw + x] - sum / n + 128, 0, 255);
      ASSERT_EQ(half[size_t(y) * hw + x], s.half_res[(y - 8) * s.half_res_pitch + x - 8])
          << "half at " << x - 8 << "," << y - 8;
    }
  const int32_t qw = w / 4 + 8, qh = h / 4 + 8;
  // The next level starts from the expected half plane, not from the built one, so every level is
  // checked against the definition.
  const std::vector<int32_t> quarter = box(half, hw, qw, qh);
  for (int y = 0; y < qh; ++y)
    for (int x = 0; x < qw; ++x)
      ASSERT_EQ(quarter[size_t(y) * qw + x], s.quarter_res[(y - 4) * s.quarter_res_pitch + x - 4]);
  const int32_t ew = w / 8 + 4, eh = h / 8 + 4;
  const std::vector<int32_t> eighth = box(quarter, qw, ew, eh);
  for (int y = 0; y < eh; ++y)
    for (int x = 0; x < ew; ++x)
      ASSERT_EQ(eighth[size_t(y) * ew + x], s.eighth_res[(y - 2) * s.eighth_res_pitch + x - 2]);
  // The luma is freed through its first row, while the reduced planes go back by origin, form and
  // pitch, which have to be those they were taken with.
  avce_plane_free(&s.luma_block);
  avce_plane_free_form(&s.half_res, avce_form_half(w, h), s.half_res_pitch);
  avce_plane_free_form(&s.quarter_res, avce_form_quarter(w, h), s.quarter_res_pitch);
  avce_plane_free_form(&s.eighth_res, avce_form_eighth(w, h), s.eighth_res_pitch);
}

TEST(AvcePlanes, ReducedPlanesMatchBruteForce) {
  std::mt19937 rng(9);
  // At 16x16 the half plane is 24 wide with its border, so just a few windows are whole and the
  // clipped edges are tested heavily; the larger sizes test the interior.
  for (auto [w, h] : {std::pair{16, 16}, {48, 32}, {176, 144}, {720, 288}})
    check_reduced(w, h, [&](int, int) {
      const int r = int(rng() % 6);
      return uint8_t(r == 0 ? 0 : r == 1 ? 255 : int(rng() % 256));
    });
  // The ramp passes 255 and wraps, since its last sample would be 63 * 4 + 47 * 2 = 346, so it has
  // sharp steps as well as slopes.
  check_reduced(64, 48, [](int x, int y) { return uint8_t(x * 4 + y * 2); });
}

TEST(AvcePlanes, FlatPictureReducesTo128) {
  avce_plane_set s{};
  s.width = 64;
  s.height = 32;
  const avce_plane_form f = avce_form_padded16(64, 32);
  s.padded = avce_plane_alloc_form(f, &s.padded_pitch);
  s.luma_block = s.padded - f.top * s.padded_pitch - f.left;
  for (int y = 0; y < 32; ++y) std::fill_n(s.padded + y * s.padded_pitch, 64, uint8_t(77));
  ASSERT_EQ(0, avce_build_reduced_planes(&s));
  // The bounds take in the 2-sample border of the 8x4 plane. Each sample less its equal local mean
  // gives 77 - 77 + 128 = 128, and averaging keeps that value.
  for (int y = -2; y < 32 / 8 + 2; ++y)
    for (int x = -2; x < 64 / 8 + 2; ++x) EXPECT_EQ(128, s.eighth_res[y * s.eighth_res_pitch + x]);
  for (int y = -8; y < 16 + 8; ++y)
    for (int x = -8; x < 32 + 8; ++x) EXPECT_EQ(128, s.half_res[y * s.half_res_pitch + x]);
  avce_plane_free(&s.luma_block);
  avce_plane_free_form(&s.half_res, avce_form_half(64, 32), s.half_res_pitch);
  avce_plane_free_form(&s.quarter_res, avce_form_quarter(64, 32), s.quarter_res_pitch);
  avce_plane_free_form(&s.eighth_res, avce_form_eighth(64, 32), s.eighth_res_pitch);
}

}  // namespace
