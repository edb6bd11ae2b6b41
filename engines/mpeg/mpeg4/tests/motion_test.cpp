// Motion vectors and block predictions: the predictor's neighbour rules,
// the f_code wrap, chrominance rounding, direct-mode scaling and reads at
// the clip limits of every block shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "mpeg4/tests/v4d_writer.h"
#include "mpeg4/v4d_motion.h"
#include "mpeg4/v4d_routines.h"

namespace {

struct Grid {
  v4c_picture pic{};
  std::vector<v4c_macroblock> mbs;
  Grid(int cols, int rows) : mbs(size_t(cols * rows)) {
    pic.mb_cols = cols, pic.mb_rows = rows, pic.mb_count = cols * rows;
    pic.mbs = mbs.data();
  }
  void set(int mb, int x, int y) {
    for (auto& v : mbs[size_t(mb)].mv) v[0] = int16_t(x), v[1] = int16_t(y);
    mbs[size_t(mb)].mode = 0x02;
  }
};

TEST(V4dMotion, PredictorNeighbourRules) {
  Grid g(4, 3);
  for (int i = 0; i < 12; ++i) g.set(i, i + 1, -(i + 1));
  // Left 4, above 1 and above-right 2 hold 5, 2 and 3: the median.
  v4d_mv p = v4d_predict_mv(&g.pic, 5, 0);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, -3);
  // A packet starting mid-row at 5: left, above and above-right lie before
  // it, so block 0 has no candidate.
  g.pic.packet_first_mb = 5;
  p = v4d_predict_mv(&g.pic, 5, 0);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  // Only the left neighbour is valid: its vector itself.
  p = v4d_predict_mv(&g.pic, 6, 0);
  EXPECT_EQ(p.x, 6);
  EXPECT_EQ(p.y, -6);
  // Right column: the above-right candidate is outside, counting as zero.
  g.pic.packet_first_mb = 0;
  p = v4d_predict_mv(&g.pic, 7, 0);  // left 7, above 4, zero
  EXPECT_EQ(p.x, 4);
  // A field-predicted neighbour stands for its rounded field average.
  g.mbs[4].field_prediction = 1;
  g.mbs[4].mv[0][0] = 3, g.mbs[4].mv[1][0] = 0;  // sum 3: (3 | 2) >> 1 = 1
  g.mbs[4].mv[0][1] = 4, g.mbs[4].mv[1][1] = 4;  // sum 8: 4
  g.pic.packet_first_mb = 4;
  p = v4d_predict_mv(&g.pic, 5, 0);  // only the left one is in the packet
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 4);
}

// A decoder state reading the given bytes.
struct Reader {
  v4d_state* st;
  explicit Reader(const std::vector<uint8_t>& bytes) {
    st = static_cast<v4d_state*>(std::calloc(1, sizeof(v4d_state)));
    st->buf_size = 4096;
    st->buf = static_cast<uint8_t*>(std::calloc(size_t(st->buf_size) + 4, 1));
    std::memcpy(st->buf, bytes.data(), bytes.size());
    st->end = int32_t(bytes.size());
    st->input_ended = true;
  }
  ~Reader() {
    std::free(st->buf);
    std::free(st);
  }
};

TEST(V4dMotion, ComponentWrapsIntoTheFcodeRange) {
  const struct {
    int f_code, pred, diff, want;
  } cases[] = {
      {1, 31, 2, -31}, {1, -32, -1, 31}, {1, 5, -3, 2}, {2, 60, 10, -58}, {3, -100, -40, 116},
  };
  for (const auto& c : cases) {
    v4d_test::BitWriter w;
    v4d_test::putMvd(w, c.diff, c.f_code);
    w.put(0xFFFF, 16);
    Reader r(w.bytes);
    EXPECT_EQ(v4d_read_mv_component(r.st, c.f_code, c.pred), c.want)
        << c.f_code << " " << c.pred << " " << c.diff;
    EXPECT_EQ(r.st->packet_err, 0);
  }
}

TEST(V4dMotion, ChromaRounding) {
  EXPECT_EQ(v4d_chroma_four(5), 1);  // (1,1)+(1,1)+(1,1)+(2,1): x sums to 5
  EXPECT_EQ(v4d_chroma_four(4), 1);
  EXPECT_EQ(v4d_chroma_four(-14), -2);
  EXPECT_EQ(v4d_chroma_four(16), 2);
  EXPECT_EQ(v4d_chroma_one(1), 1);
  EXPECT_EQ(v4d_chroma_one(-1), -1);
  EXPECT_EQ(v4d_chroma_one(4), 2);
  EXPECT_EQ(v4d_chroma_one(5), 3);
  EXPECT_EQ(v4d_chroma_field_y(2), 1);
  EXPECT_EQ(v4d_chroma_field_y(8), 2);
  EXPECT_EQ(v4d_chroma_field_y(10), 3);
}

TEST(V4dMotion, DirectScaling) {
  int f, b;
  v4d_direct_scale(1, 2, 6, 0, &f, &b);
  EXPECT_EQ(f, 3);
  EXPECT_EQ(b, -3);
  v4d_direct_scale(1, 2, -3, 0, &f, &b);  // truncation toward zero
  EXPECT_EQ(f, -1);
  EXPECT_EQ(b, 1);
  v4d_direct_scale(1, 2, 6, 2, &f, &b);  // with a delta, backward = forward - vector
  EXPECT_EQ(f, 5);
  EXPECT_EQ(b, -1);
  // Distances far beyond any stream's stay bounded.
  v4d_direct_scale(int64_t(1) << 40, 1, 32767, 0, &f, &b);
  EXPECT_LE(f, 1 << 20);
  EXPECT_GE(b, -(1 << 20));
}

// A 40x24 reference with distinct samples, padded.
struct Reference {
  std::vector<uint8_t> raw;
  v4c_picture pic{};
  Reference(int w, int h, bool pad) {
    pic.width = w, pic.height = h;
    pic.luma_stride = (w + 64 + 15) & ~15;
    pic.chroma_stride = ((w + 64) / 2 + 15) & ~15;
    const size_t luma = size_t(pic.luma_stride) * (h + 64);
    const size_t chroma = size_t(pic.chroma_stride) * ((h + 64) / 2);
    raw.assign(luma + 2 * chroma, 0xEE);
    pic.y = raw.data() + 32 * pic.luma_stride + 32;
    pic.cb = raw.data() + luma + 16 * pic.chroma_stride + 16;
    pic.cr = raw.data() + luma + chroma + 16 * pic.chroma_stride + 16;
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pic.y[y * pic.luma_stride + x] = uint8_t(rng());
    for (uint8_t* c : {pic.cb, pic.cr})
      for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) c[y * pic.chroma_stride + x] = uint8_t(rng());
    if (pad) v4c_pad(&pic);
  }
  int at(int plane, int field, int x, int y) const {
    const int w = plane ? (pic.width + 1) / 2 : pic.width;
    const int h = plane ? (pic.height + 1) / 2 : pic.height;
    const int stride = plane ? pic.chroma_stride : pic.luma_stride;
    const uint8_t* base = plane == 0 ? pic.y : plane == 1 ? pic.cb : pic.cr;
    int fy = field >= 0 ? field + 2 * y : y;
    fy = fy < 0 ? 0 : fy >= h ? h - 1 : fy;
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    return base[fy * stride + x];
  }
};

// Blocks far outside in every direction repeat the nearest edge samples;
// blocks at the limits with every fraction read only the reference (the
// sanitizer run checks the reads).
TEST(V4dMotion, ClippedBlocksReadTheEdges) {
  for (bool pad : {false, true}) {
    Reference ref(40, 24, pad);
    const struct {
      int plane, w, h, field;
    } shapes[] = {{0, 16, 16, -1}, {0, 8, 8, -1}, {0, 16, 8, 0}, {0, 16, 8, 1},
                  {1, 8, 8, -1},   {2, 8, 4, 0},  {1, 8, 4, 1}};
    for (const auto& s : shapes) {
      for (bool qpel : {false, true}) {
        if (qpel && s.plane) continue;
        const int unit = qpel ? 4 : 2;
        const int pw = s.plane ? 20 : 40;
        const int ph = (s.plane ? 12 : 24) / (s.field >= 0 ? 2 : 1);
        uint8_t out[16 * 16];
        // 100 samples left, above, right and below: whole-sample copies of
        // the clamped edge.
        const int far[4][2] = {{-100, 3}, {3, -100}, {pw + 100, 2}, {1, ph + 100}};
        for (const auto& p : far) {
          v4d_predict_block(out, 16, s.w, s.h, &ref.pic, s.plane, s.field, p[0] * unit, p[1] * unit,
                            qpel, 0);
          const int cx = p[0] < 0 ? -s.w : p[0] > pw ? pw : p[0];
          const int cy = p[1] < 0 ? -s.h : p[1] > ph ? ph : p[1];
          for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
              ASSERT_EQ(out[y * 16 + x], ref.at(s.plane, s.field, cx + x, cy + y))
                  << s.plane << " " << s.w << "x" << s.h << " " << s.field << " " << qpel;
        }
        for (int fx = 0; fx < unit; ++fx)
          for (int fy = 0; fy < unit; ++fy)
            for (int px : {-s.w, -s.w + 1, 0, pw - s.w - 1, pw - s.w, pw})
              for (int py : {-s.h, 0, ph - s.h, ph})
                v4d_predict_block(out, 16, s.w, s.h, &ref.pic, s.plane, s.field, px * unit + fx,
                                  py * unit + fy, qpel, fx & 1);
      }
    }
  }
}

// The quarter-sample filter on a flat area is flat, and its whole-sample
// positions copy.
TEST(V4dMotion, QuarterSampleBasics) {
  std::vector<uint8_t> src(17 * 32, 77);
  uint8_t out[16 * 16];
  for (int f = 0; f < 16; ++f) {
    v4d_qpel_block(out, 16, 16, 16, src.data(), 32, f & 3, f >> 2, 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 77) << f;
  }
  std::mt19937 rng(3);
  for (auto& v : src) v = uint8_t(rng());
  v4d_qpel_block(out, 16, 8, 8, src.data(), 32, 0, 0, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(out[y * 16 + x], src[y * 32 + x]);
}

// Blocks of one and two rows, whose mirrored rows fold back inside the
// block: every member equals plain, averaged into the destination or not.
TEST(V4dMotion, QuarterSampleShortBlocksEqualPlain) {
  std::vector<v4d_qpel_fn> members = {v4d_qpel_block_sse2, v4d_qpel_block};
  if (v4d_avx2_allowed(cpu_sse2)) members.push_back(v4d_qpel_block_avx2);
  std::mt19937 rng(66);
  std::vector<uint8_t> src(17 * 32);
  for (auto& v : src) v = uint8_t(rng());
  uint8_t start[16 * 16];
  for (auto& v : start) v = uint8_t(rng());
  for (v4d_qpel_fn fn : members)
    for (int w : {8, 16})
      for (int h : {1, 2})
        for (int f = 0; f < 16; ++f)
          for (int rounding : {0, 1, v4d_predict_average, v4d_predict_average | 1}) {
            uint8_t want[16 * 16], got[16 * 16];
            std::memcpy(want, start, sizeof want);
            std::memcpy(got, start, sizeof got);
            v4d_qpel_block_plain(want, 16, w, h, src.data(), 32, f & 3, f >> 2, rounding);
            fn(got, 16, w, h, src.data(), 32, f & 3, f >> 2, rounding);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want))
                << w << "x" << h << " f " << f << " rounding " << rounding;
          }
}

// Every fraction, rounding and block shape against the filter written out
// sample by sample: the 8-tap half-sample value from mirrored neighbours,
// then the quarter average, horizontally then vertically. Every member of
// the routine row this machine runs, and the entry the decoder calls.
TEST(V4dMotion, QuarterSampleMatchesTheFilterSampleBySample) {
  std::vector<v4d_qpel_fn> members = {v4d_qpel_block_plain, v4d_qpel_block_sse2, v4d_qpel_block};
  if (v4d_avx2_allowed(cpu_sse2)) members.push_back(v4d_qpel_block_avx2);
  for (v4d_qpel_fn fn : members) {
    std::mt19937 rng(65);
    std::vector<uint8_t> src(17 * 32);
    for (auto& v : src) v = uint8_t(rng() % 4 ? rng() : (rng() & 1) * 255);
    auto mirror = [](int k, int n) { return k < 0 ? -k - 1 : k > n ? 2 * n + 1 - k : k; };
    for (int w : {8, 16})
      for (int h = 3; h <= 16; ++h)
        for (int f = 0; f < 16; ++f)
          for (int r = 0; r < 2; ++r) {
            const int fx = f & 3, fy = f >> 2;
            auto half = [&](auto at, int i) {
              const int v = 20 * (at(i) + at(i + 1)) - 6 * (at(i - 1) + at(i + 2)) +
                            3 * (at(i - 2) + at(i + 3)) - (at(i - 3) + at(i + 4));
              return std::clamp((v + 16 - r) >> 5, 0, 255);
            };
            auto quarter = [&](int frac, int a, int b, int hv) {
              return frac == 0 ? a : frac == 2 ? hv : ((frac == 1 ? a : b) + hv + 1 - r) >> 1;
            };
            int hq[17][16];
            for (int y = 0; y <= h; ++y)
              for (int x = 0; x < w; ++x) {
                auto at = [&](int k) { return int(src[size_t(y) * 32 + size_t(mirror(k, w))]); };
                hq[y][x] = quarter(fx, at(x), at(x + 1), fx ? half(at, x) : 0);
              }
            uint8_t out[16 * 16] = {}, averaged[16 * 16];
            for (auto& v : averaged) v = uint8_t(rng());
            const std::vector<uint8_t> before(averaged, averaged + 256);
            fn(out, 16, w, h, src.data(), 32, fx, fy, r);
            // The second half of a bidirectional prediction averaged in.
            fn(averaged, 16, w, h, src.data(), 32, fx, fy, r | v4d_predict_average);
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x) {
                auto at = [&](int k) { return hq[mirror(k, h)][x]; };
                const int want = quarter(fy, at(y), at(y + 1), fy ? half(at, y) : 0);
                ASSERT_EQ(out[y * 16 + x], want) << w << "x" << h << " f " << f << " r " << r;
                ASSERT_EQ(averaged[y * 16 + x], (before[size_t(y) * 16 + x] + want + 1) >> 1)
                    << w << "x" << h << " f " << f << " r " << r;
              }
          }
  }
}

}  // namespace
