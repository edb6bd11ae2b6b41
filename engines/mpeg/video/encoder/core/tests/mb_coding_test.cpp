// Macroblock coding: the codings compared by their bits against the bits
// then written, and the skip rules, read back by our decoder and a reader
// of the macroblock layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "enc_util.h"
#include "mb_parse.h"
#include "mve_block_equal.h"
#include "mve_mb_probe.h"
#include "stream_util.h"

namespace {

using namespace mvetest;

// Each field a moment of its own (so that field DCT pays in places); from
// picture `cut` on an unrelated scene, which predicted pictures code
// largely as intra when scene cuts are not looked for.
Source interlaced_motion(int w, int h, int cf, int count, int cut) {
  Source src;
  src.width = w;
  src.height = h;
  src.chroma_format = cf;
  src.next = [=](int n, Picture* p) {
    if (n >= count) return false;
    interlaced_synthetic(w, h, cf, n, p);
    if (n >= cut)
      for (size_t i = 0; i < p->y.size(); ++i) p->y[i] = uint8_t(255 - p->y[i] / 2 + (i * 7 % 61));
    return true;
  };
  return src;
}

// What the probe saw over a run.
struct ProbeLog {
  uint32_t opts = 0;
  int probed = 0, compared = 0, field_dct = 0, intra_in_predicted = 0, faults = 0;
  std::string first_fault;
};

void on_macroblock(const mve::MbProbe& m, void* ctx) {
  ProbeLog& log = *static_cast<ProbeLog*>(ctx);
  ++log.probed;
  auto fault = [&](const std::string& what) {
    if (!log.faults++)
      log.first_fault =
          "type " + std::to_string(m.picture_type) + " mb " + std::to_string(m.mb) + ": " + what;
  };
  if (m.written != m.counted)
    fault("counted " + std::to_string(m.counted) + " bits, wrote " + std::to_string(m.written));
  // Which codings the options put side by side: with 0x400000 in P and B
  // pictures predicted and intra, each with every DCT type; else with
  // 0x200000 the two DCT types of the macroblock's mode; else none.
  std::vector<std::pair<bool, bool>> expect;  // (intra, field DCT)
  if ((log.opts & mve_opt_count_mode) && m.picture_type != 1) {
    for (bool intra : {false, true})
      for (bool field : {false, true})
        if (!field || m.dct_choice) expect.emplace_back(intra, field);
  } else if ((log.opts & mve_opt_count_dct) && m.dct_choice) {
    expect = {{m.intra, false}, {m.intra, true}};
  }
  if (size_t(m.candidates) != expect.size()) {
    fault(std::to_string(m.candidates) + " codings compared, expected " +
          std::to_string(expect.size()));
    return;
  }
  for (int k = 0; k < m.candidates; ++k)
    if (m.cand_intra[k] != expect[size_t(k)].first ||
        m.cand_field_dct[k] != expect[size_t(k)].second)
      fault("coding " + std::to_string(k) + " out of order");
  if (m.candidates) {
    // The cheapest is kept, the first of equal costs.
    int k = 0;
    for (int j = 1; j < m.candidates; ++j)
      if (m.cand_cost[j] < m.cand_cost[k]) k = j;
    if (m.intra != m.cand_intra[k] || m.field_dct != m.cand_field_dct[k])
      fault("kept a coding that is not the cheapest");
    // Costs are the bits written, intra ones less 23, and 1 more for a P
    // macroblock that could have been skipped had it no coded blocks.
    const int over = m.cand_cost[k] - m.written;
    if (m.intra ? over != -23 : over != 0 && !(over == 1 && m.picture_type == 2))
      fault("cost " + std::to_string(m.cand_cost[k]) + " for " + std::to_string(m.written) +
            " bits written");
    ++log.compared;
  }
  log.field_dct += m.field_dct;
  log.intra_in_predicted += m.intra && m.picture_type != 1;
}

struct ProbeScope {
  explicit ProbeScope(ProbeLog* log) {
    mve::mb_probe_ctx = log;
    mve::mb_probe = on_macroblock;
  }
  ~ProbeScope() {
    mve::mb_probe = nullptr;
    mve::mb_probe_ctx = nullptr;
  }
};

// Every macroblock costs, in the decisions, the bits it is then written
// with; the options choose which codings are compared; our decoder rebuilds
// the encoder's references.
// An exact prediction leaves its block uncoded, so one sample that differs
// anywhere in the 8x8 block, at any pitch, must make it unequal; samples
// beside the block (past its 8 columns, between its rows) must not.
TEST(MveMacroblock, BlockEqualitySeesEverySampleOfTheBlockAndNoOther) {
  for (int pitch : {8, 16, 1440}) {
    std::vector<uint8_t> a(size_t(8 * pitch)), b;
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 37 + 11);
    b = a;
    EXPECT_TRUE(mve::block_equal(a.data(), b.data(), pitch)) << pitch;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < pitch; ++c) {
        b = a;
        b[size_t(r * pitch + c)] ^= 0x01;
        EXPECT_EQ(mve::block_equal(a.data(), b.data(), pitch), c >= 8)
            << "pitch " << pitch << " row " << r << " column " << c;
      }
  }
}

// The pair forms: a differing sample clears the bit of the block it lies in
// and no other; samples past the 16 columns (or the two 8-column blocks of
// two planes) and between the rows leave both bits set.
TEST(MveMacroblock, BlockPairEqualitySeesEachBlockAlone) {
  for (int pitch : {16, 32, 1440}) {
    std::vector<uint8_t> a(size_t(8 * pitch)), b;
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 37 + 11);
    b = a;
    EXPECT_EQ(mve::block_pair_equal(a.data(), b.data(), pitch), 3u) << pitch;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < pitch; ++c) {
        b = a;
        b[size_t(r * pitch + c)] ^= 0x80;
        const uint32_t want = c < 8 ? 2u : c < 16 ? 1u : 3u;
        EXPECT_EQ(mve::block_pair_equal(a.data(), b.data(), pitch), want)
            << "pitch " << pitch << " row " << r << " column " << c;
      }
    // Two planes: the first block in a0/b0, the second in a1/b1.
    std::vector<uint8_t> a1(a.rbegin(), a.rend()), b0, b1;
    for (int plane = 0; plane < 2; ++plane)
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < pitch; ++c) {
          b0 = a;
          b1 = a1;
          (plane ? b1 : b0)[size_t(r * pitch + c)] ^= 0x01;
          const uint32_t want = c < 8 ? (plane ? 1u : 2u) : 3u;
          EXPECT_EQ(mve::block_pair_equal(a.data(), b0.data(), a1.data(), b1.data(), pitch), want)
              << "plane " << plane << " pitch " << pitch << " row " << r << " column " << c;
        }
  }
}

// Codes `pictures` pictures made by `picture` as progressive 4:2:0 at 4 Mb/s
// with M = 3 and N = 12, then decodes them with our decoder.
void encode_and_decode(int w, int h, int pictures,
                       const std::function<void(int, Picture*)>& picture, mvdtest::decoded* d) {
  Source src;
  src.width = w;
  src.height = h;
  src.next = [&](int n, Picture* p) {
    if (n >= pictures) return false;
    picture(n, p);
    return true;
  };
  mve_params p = base_params(w, h, 4000000, 3, 12, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true, 1);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src);
  ASSERT_EQ(run.error, 0);
  *d = mvdtest::decode(run.stream);
  ASSERT_EQ(d->error, 0);
  ASSERT_EQ(d->pictures.size(), size_t(pictures));
}

// Predicted macroblocks with some blocks that change over a flat still
// background (which every picture reconstructs exactly, so that the other
// blocks are exact predictions, not transformed): each changing block is
// transformed alone, beside another of its plane or of another plane, and
// every block of every plane and picture must come back close to its
// source. Some blocks change in their last row alone, between two far
// levels: the exact-prediction test must read every row of every block at
// its plane's pitch to see them.
TEST(MveMacroblock, PartlyChangingMacroblocksKeepEveryBlock) {
  constexpr int kW = 176, kH = 144, kPictures = 7;
  // Blocks that change: macroblock column and row, and block bits (0 to 3
  // luma, 4 Cb, 5 Cr).
  struct Changing {
    int mx, my;
    unsigned blocks;
    bool last_row = false;
  };
  const Changing changing[] = {{2, 2, 0x01},       {5, 3, 0x0B},       {8, 5, 0x0F},
                               {3, 6, 0x06},       {6, 1, 0x11},       {9, 7, 0x2C},
                               {4, 4, 0x08, true}, {7, 3, 0x30, true}, {1, 5, 0x02, true}};
  auto picture = [&](int n, Picture* p) {
    p->y.assign(size_t(kW * kH), 128);
    p->cb.assign(size_t(kW * kH / 4), 128);
    p->cr.assign(size_t(kW * kH / 4), 128);
    for (const Changing& c : changing)
      for (int j = 0; j < 6; ++j) {
        if (!(c.blocks >> j & 1)) continue;
        const bool luma = j < 4;
        const int x0 = luma ? c.mx * 16 + (j & 1) * 8 : c.mx * 8;
        const int y0 = luma ? c.my * 16 + (j >> 1) * 8 : c.my * 8, w = luma ? kW : kW / 2;
        std::vector<uint8_t>& plane = luma ? p->y : j == 4 ? p->cb : p->cr;
        for (int y = c.last_row ? 7 : 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            plane[size_t((y0 + y) * w + x0 + x)] =
                c.last_row ? uint8_t(n & 1 ? 144 : 112)
                           : uint8_t(smooth_texture(x0 + x + 3 * n, y0 + y));
      }
  };
  mvdtest::decoded d;
  ASSERT_NO_FATAL_FAILURE(encode_and_decode(kW, kH, kPictures, picture, &d));
  int predicted = 0;
  for (int n = 0; n < kPictures; ++n) {
    predicted += d.types[size_t(n)] != 1;
    Picture s;
    picture(n, &s);
    const uint8_t* decoded = d.pictures[size_t(n)].data();
    for (int pl = 0; pl < 3; ++pl) {
      const std::vector<uint8_t>* plane = pl == 0 ? &s.y : pl == 1 ? &s.cb : &s.cr;
      const int w = pl == 0 ? kW : kW / 2, h = pl == 0 ? kH : kH / 2;
      for (int by = 0; by < h / 8; ++by)
        for (int bx = 0; bx < w / 8; ++bx) {
          double se = 0;
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
              const size_t at = size_t((by * 8 + y) * w + bx * 8 + x);
              const double e = double((*plane)[at]) - double(decoded[at]);
              se += e * e;
            }
          ASSERT_LE(se / 64, 16.0)
              << "picture " << n << " plane " << pl << " block " << bx << "," << by;
        }
      decoded += plane->size();
    }
  }
  EXPECT_GE(predicted, 4);
}

// A checkerboard block carries, beside its DC, only the transform's last
// coefficient, the one the nonzero bits hold in their top bit: lost, the
// block comes back flat.
TEST(MveMacroblock, CheckerboardBlocksKeepTheirLastCoefficient) {
  constexpr int kW = 176, kH = 144, kPictures = 4;
  auto picture = [&](int, Picture* p) {
    p->y.assign(size_t(kW * kH), 128);
    p->cb.assign(size_t(kW * kH / 4), 128);
    p->cr.assign(size_t(kW * kH / 4), 128);
    // Luma blocks at several places, a chroma block of each plane.
    for (auto [x0, y0] : {std::pair{16, 16}, {40, 64}, {152, 128}})
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) p->y[size_t((y0 + y) * kW + x0 + x)] = (x + y) & 1 ? 96 : 160;
    for (std::vector<uint8_t>* c : {&p->cb, &p->cr})
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          (*c)[size_t((24 + y) * (kW / 2) + 48 + x)] = (x + y) & 1 ? 100 : 156;
  };
  mvdtest::decoded d;
  ASSERT_NO_FATAL_FAILURE(encode_and_decode(kW, kH, kPictures, picture, &d));
  for (int n = 0; n < kPictures; ++n) {
    Picture s;
    picture(n, &s);
    const uint8_t* decoded = d.pictures[size_t(n)].data();
    for (const std::vector<uint8_t>* plane : {&s.y, &s.cb, &s.cr}) {
      double se = 0;
      for (size_t i = 0; i < plane->size(); ++i) {
        const double e = double((*plane)[i]) - double(decoded[i]);
        se += e * e;
      }
      EXPECT_LE(se / double(plane->size()), 4.0) << "picture " << n;
      decoded += plane->size();
    }
  }
}

TEST(MveMacroblock, DecisionsCountTheBitsWritten) {
  struct Case {
    const char* name;
    uint32_t opts;  // of mve_opt_count_mode and mve_opt_count_dct
    int structure = 0;
    bool mpeg2 = true;
    int cf = 1;
    int ivf = -1, alt = -1, qst = -1;
  };
  const Case cases[] = {
      {"tests only", 0},
      {"DCT type by bits", mve_opt_count_dct},
      {"mode and DCT type by bits", mve_opt_count_mode},
      {"both options", mve_opt_count_mode | mve_opt_count_dct},
      {"mode by bits, field pictures", mve_opt_count_mode, 1},
      {"DCT type by bits, field pictures", mve_opt_count_dct, 1},
      {"both options, 4:2:2", mve_opt_count_mode | mve_opt_count_dct, 0, true, 2},
      {"both options, first VLC table, alternate scan, non-linear scale",
       mve_opt_count_mode | mve_opt_count_dct, 0, true, 1, 0, 1, 1},
      {"mode by bits, MPEG-1", mve_opt_count_mode, 0, false},
  };
  constexpr int kW = 352, kH = 288, kCount = 9, kCut = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source src = interlaced_motion(kW, kH, c.cf, kCount, kCut);
    mve_params p = base_params(kW, kH, c.cf == 2 ? 8000000 : 3000000, 3, 9, 3);
    p.flags = mve_no_scene_cut;
    mve_preset row = mve_builtin_presets[6];
    row.option_bits =
        (row.option_bits & ~uint32_t(mve_opt_count_mode | mve_opt_count_dct)) | c.opts;
    mve_coding_ext coding{
        mve_tag_coding, reinterpret_cast<ext_node*>(&row), 0, c.qst, c.ivf, c.alt, nullptr,
        nullptr};
    mve_mpeg2_ext m2 = mpeg2_node(c.cf == 2 ? 6 : 4, 8, false, c.cf);
    m2.structure_mode = c.structure;
    m2.next = reinterpret_cast<ext_node*>(&coding);
    if (c.mpeg2) {
      p.ext = reinterpret_cast<ext_node*>(&m2);
    } else {
      p.aspect_ratio_code = 1;
      p.ext = reinterpret_cast<ext_node*>(&row);
    }
    ProbeLog log;
    log.opts = c.opts;
    RunResult run;
    {
      ProbeScope scope(&log);
      run = encode(p, src, true);
    }
    ASSERT_EQ(run.error, 0);
    EXPECT_EQ(log.faults, 0) << log.first_fault;
    EXPECT_GT(log.probed, 1000);
    if ((c.opts & mve_opt_count_mode) || (c.opts && c.mpeg2 && c.structure == 0)) {
      EXPECT_GT(log.compared, 500);
    } else {
      EXPECT_EQ(log.compared, 0);
    }
    if (c.mpeg2 && c.structure == 0) {
      EXPECT_GT(log.field_dct, 0);
    }
    if (c.opts & mve_opt_count_mode) {
      EXPECT_GT(log.intra_in_predicted, 0);
    }
    mvdtest::decoded d = mvdtest::decode(run.stream);
    ASSERT_EQ(d.error, 0);
    ASSERT_EQ(d.pictures.size(), size_t(kCount));
    int compared = 0;
    for (size_t i = 0; i < d.pictures.size(); ++i) {
      if (d.types[i] == 3) continue;
      const std::vector<uint8_t> ours = recon_planes(run, int64_t(i) * 1080000);
      ASSERT_FALSE(ours.empty()) << i;
      EXPECT_EQ(ours, d.pictures[i]) << "picture " << i;
      ++compared;
    }
    EXPECT_GE(compared, 4);
  }
}

}  // namespace

namespace {

// A still picture the I picture codes exactly (8 by 16 areas of one level
// each, a multiple of 8: constant frame and field blocks), so that nothing
// is left for the pictures predicted from it to code.
bool still(int w, int h, Picture* p) {
  p->y.resize(size_t(w) * size_t(h));
  p->cb.assign(size_t(w / 2) * size_t(h / 2), 112);
  p->cr.assign(size_t(w / 2) * size_t(h / 2), 144);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t k = uint32_t((y / 16) * 977 + (x / 8)) * 2654435761u;
      k ^= k >> 15;
      p->y[size_t(y * w + x)] = uint8_t(32 + 8 * (k % 24));
    }
  return true;
}

// Macroblock columns that alternately stand still and move: a texture
// scrolling down by `speed` lines a picture in the odd columns.
bool strips(int w, int h, int n, int speed, Picture* p) {
  p->y.resize(size_t(w) * size_t(h));
  p->cb.assign(size_t(w / 2) * size_t(h / 2), 128);
  p->cr.assign(size_t(w / 2) * size_t(h / 2), 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int yy = (x / 16) & 1 ? y - speed * n : y;
      p->y[size_t(y * w + x)] = uint8_t(128 + std::lround(60 * std::sin(yy * 0.45 + x * 0.05) +
                                                          30 * std::cos(yy * 0.11 - x * 0.13)));
    }
  return true;
}

// Skipped macroblocks: in P pictures only those predicted by a zero vector
// from the same-parity field, in B pictures only those that repeat the
// previous macroblock's prediction; never the first or last of a row.
TEST(MveMacroblock, SkipRules) {
  struct Case {
    const char* name;
    bool moving;  // strips, else a still picture
    int M, structure;
    bool mpeg2;
  };
  const Case cases[] = {
      {"still, P pictures", false, 1, 0, true},     {"still, B pictures", false, 3, 0, true},
      {"still, field pictures", false, 3, 1, true}, {"still, MPEG-1", false, 3, 0, false},
      {"strips, B pictures", true, 2, 0, true},     {"strips, field pictures", true, 2, 1, true},
      {"strips, MPEG-1", true, 2, 0, false},
  };
  constexpr int kW = 352, kH = 288, kCount = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [c](int n, Picture* p) {
      return c.moving ? strips(kW, kH, n, 2, p) : still(kW, kH, p);
    };
    Source src;
    src.width = kW;
    src.height = kH;
    src.chroma_format = 1;
    src.next = [make](int n, Picture* p) { return n < kCount && make(n, p); };
    mve_params p = base_params(kW, kH, c.mpeg2 ? 3000000 : 1150000, 3, 7, c.M);
    p.flags = mve_no_scene_cut;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, c.structure == 0, 1);
    m2.structure_mode = c.structure;
    if (c.mpeg2)
      p.ext = reinterpret_cast<ext_node*>(&m2);
    else
      p.aspect_ratio_code = 1;
    RunResult run = encode(p, src, true);
    ASSERT_EQ(run.error, 0);
    const int mb_w = kW / 16, rows = kH / 16 / (c.structure ? 2 : 1);
    std::vector<MbPicture> pics = parse_macroblocks(run.stream);
    ASSERT_EQ(pics.size(), size_t(kCount * (c.structure ? 2 : 1)));
    int predicted = 0;
    for (size_t k = 0; k < pics.size(); ++k) {
      const MbPicture& pic = pics[k];
      EXPECT_TRUE(pic.ok) << k;
      if (pic.type == 1) continue;
      // The second field of an I frame has no same-parity reference.
      const bool second_of_i = c.structure && (k & 1) && pics[k - 1].type == 1;
      for (const ParsedMb& m : pic.mbs) {
        if (c.moving || second_of_i) continue;
        // Still: only the ends of each row are written, with nothing coded.
        const int col = m.address % mb_w;
        EXPECT_TRUE(col == 0 || col == mb_w - 1) << k << " at " << m.address;
        EXPECT_FALSE(m.flags & 0x03) << k << " at " << m.address;
      }
      if (!c.moving && !second_of_i) {
        EXPECT_EQ(pic.skipped, rows * (mb_w - 2)) << k;
        ++predicted;
      }
    }
    if (!c.moving) {
      EXPECT_GE(predicted, 4);
    }
    // What the skipped macroblocks stand for is what the encoder meant:
    // our decoder rebuilds its references exactly, and B pictures stay
    // close to the source in every macroblock.
    mvdtest::decoded d = mvdtest::decode(run.stream);
    ASSERT_EQ(d.error, 0);
    ASSERT_EQ(d.pictures.size(), size_t(kCount));
    for (size_t i = 0; i < d.pictures.size(); ++i) {
      if (d.types[i] != 3) {
        auto it = run.recon.find(int64_t(i) * 1080000);
        ASSERT_NE(it, run.recon.end()) << i;
        EXPECT_TRUE(std::equal(it->second.y.begin(), it->second.y.end(), d.pictures[i].begin()))
            << "picture " << i;
        continue;
      }
      Picture s;
      make(int(i), &s);
      double worst = 1e9;
      for (int my = 0; my < kH / 16; ++my)
        for (int mx = 0; mx < mb_w; ++mx) {
          double se = 0;
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
              const size_t at = size_t((my * 16 + y) * kW + mx * 16 + x);
              const double e = double(s.y[at]) - double(d.pictures[i][at]);
              se += e * e;
            }
          worst = std::min(worst, 10 * std::log10(255.0 * 255.0 * 256 / std::max(se, 1.0)));
        }
      EXPECT_GT(worst, 28.0) << "B picture " << i;
    }
  }
}

}  // namespace
