// The loop filter against an outside decoder: small streams of PCM and
// whole-sample inter macroblocks, written by the tests' own writer, decode in
// ffmpeg first without its loop filter to the tests' unfiltered
// reconstruction, then with it to that reconstruction after deblock_picture,
// bit for bit, in every structure and chroma format the engine accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>

#include "hdtk_test/media.h"
#include "support/mb_stream.h"

namespace {

using namespace avce_test;
namespace fs = std::filesystem;

// One parameter set of the test. The name also becomes the test's suffix and part of the stream's
// file name, so it must be unique and hold just letters, digits and underscores. A chroma_format
// of 0 is monochrome, 1 is 4:2:0, 2 is 4:2:2.
struct StreamCase {
  const char* name;
  int chroma_format;
  int structure;  // 0 frames, 1 field pairs, 2 MBAFF
  bool transform_8x8;
  bool b_pictures;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

// Draws a random stream plan for one case: make fixes size and picture order, add_frame turns a
// frame into one picture or two fields, and picture fills in slices and macroblocks. One generator
// serves all choices in call order, so an added or moved draw shifts those after it.
class Maker {
 public:
  Maker(const StreamCase& c, uint32_t seed) : c_(c), rng_(seed) {}

  StreamPlan make() {
    StreamPlan s;
    s.width_mbs = rnd(2, 5);
    // Field pairs and MBAFF pairs need an even number of macroblock rows, so the height is 2 or 4
    // there.
    s.height_mbs = c_.structure ? 2 * rnd(1, 2) : rnd(2, 4);
    s.chroma_format = c_.chroma_format;
    s.mbaff = c_.structure == 2;
    s.fields = c_.structure == 1;
    s.transform_8x8 = c_.transform_8x8;
    s.cb_offset = rnd(-6, 6);
    s.cr_offset = rnd(-6, 6);
    // The helpers read the plan through s_, which points at this local, so they may run only
    // inside make.
    s_ = &s;
    const int frames = 4;
    if (c_.b_pictures) {
      // I0 P2 B1 P4 B3 in decoding order.
      add_frame(2, 0, true, true);
      // Both anchors of a B picture are decoded before it: display 2 comes ahead of display 1, so
      // refs_ is already 2 when B1 is built.
      add_frame(0, 2, false, true);
      add_frame(1, 1, false, false);
      add_frame(0, 4, false, true);
      add_frame(1, 3, false, false);
    } else {
      for (int f = 0; f < frames; ++f) add_frame(f == 0 ? 2 : 0, f, f == 0, true);
    }
    return s;
  }

 private:
  const StreamCase& c_;
  std::mt19937 rng_;
  StreamPlan* s_ = nullptr;
  int refs_ = 0;  // reference frames decoded so far (at most 2 held)

  int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void add_frame(int type, int display, bool idr, bool reference) {
    if (c_.structure == 1) {
      // Structure 1 is the top field and 2 the bottom; just the first of the pair can be IDR.
      for (int parity = 0; parity < 2; ++parity)
        s_->pictures.push_back(picture(type, parity + 1, idr && parity == 0, reference, display));
    } else {
      s_->pictures.push_back(picture(type, 0, idr, reference, display));
    }
    if (reference) ++refs_;
  }

  // Samples of one PCM macroblock, plane after plane: 256 for monochrome, 384 for 4:2:0, 512 for
  // 4:2:2. The gentle slope keeps neighbouring samples close, since the filter leaves steep steps
  // alone. The clamp is needed: 215 + 2 * 15 + 2 * 15 + 2 is 277.
  std::vector<uint8_t> texture(int chroma_format) {
    const int ch = chroma_format == 2 ? 16 : 8;
    std::vector<uint8_t> t;
    const int base = rnd(40, 215), gx = rnd(-2, 2), gy = rnd(-2, 2);
    for (int p = 0; p < (chroma_format ? 3 : 1); ++p) {
      const int w = p ? 8 : 16, h = p ? ch : 16;
      const int b = p ? rnd(60, 195) : base;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          t.push_back(uint8_t(std::clamp(b + gx * x + gy * y + rnd(-2, 2), 0, 255)));
    }
    return t;
  }

  PicturePlan picture(int type, int structure, bool idr, bool reference, int display) {
    PicturePlan p;
    p.type = type;
    p.structure = structure;
    p.idr = idr;
    p.reference = reference;
    p.display = display;
    const int count = s_->width_mbs * s_->height_mbs / (structure ? 2 : 1);
    p.mbs.resize(count);
    p.pcm.resize(count);
    // Slices at random macroblock (pair) boundaries.
    const int step = s_->mbaff ? 2 : 1;
    p.slices.push_back(slice(0));
    for (int mb = step; mb < count; mb += step)
      if (rnd(0, 5) == 0) p.slices.push_back(slice(mb));
    // Follows the decoder's running QP: it restarts at each slice's own value and moves by the
    // deltas sent, which lets the clamps below keep it within 0 to 51.
    int qp = p.slices[0].qp;
    size_t next = 1;
    for (int mb = 0; mb < count; ++mb) {
      if (next < p.slices.size() && p.slices[next].first_mb == mb) qp = p.slices[next++].qp;
      MbPlan& m = p.mbs[mb];
      // Both macroblocks of an MBAFF pair share one field flag, so the odd one copies the even one
      // before it.
      if (s_->mbaff) m.field = (mb & 1) ? p.mbs[mb - 1].field : rnd(0, 1);
      const bool field_mb = structure || m.field;
      const bool intra = type == 2 || rnd(0, 5) == 0;
      if (intra && !s_->mbaff && rnd(0, 1)) {
        // I_16x16 from the neighbours of its own slice.
        const int W = s_->width_mbs;
        // An address belongs to the last slice starting at or before it. With slices at 0 and 5,
        // width 4 and mb 6, the left neighbour 5 shares the slice but the top neighbour 2 does
        // not, and prediction may not cross that boundary.
        auto same_slice = [&](int a) {
          int sa = 0, sb = 0;
          for (size_t i = 0; i < p.slices.size(); ++i) {
            if (p.slices[i].first_mb <= a) sa = int(i);
            if (p.slices[i].first_mb <= mb) sb = int(i);
          }
          return sa == sb;
        };
        const bool left = mb % W > 0 && same_slice(mb - 1);
        const bool top = mb >= W && same_slice(mb - W);
        // DC prediction (luma 2, chroma 0) works without neighbours, so the lists are never empty.
        // Vertical (0 and 2) needs the row above, horizontal (1 and 1) the column to the left.
        std::vector<uint8_t> luma = {2}, chroma = {0};
        if (top) luma.push_back(0), chroma.push_back(2);
        if (left) luma.push_back(1), chroma.push_back(1);
        m.kind = MbPlan::kI16;
        m.luma_pred = luma[size_t(rnd(0, int(luma.size()) - 1))];
        m.chroma_pred = chroma[size_t(rnd(0, int(chroma.size()) - 1))];
        // Intra 16x16 sends a QP delta even without residual. At qp 48 the clamp leaves -8 to 3.
        m.qp_delta = std::clamp(rnd(-8, 8), -qp, 51 - qp);
        qp += m.qp_delta;
        continue;
      }
      if (intra) {
        m.kind = MbPlan::kPcm;
        p.pcm[mb] = texture(s_->chroma_format);
        continue;
      }
      // Two held frames give a frame macroblock indices 0 and 1, but a field macroblock 0 to 3,
      // because it counts fields.
      const int held = std::min(refs_, 2);
      if (type == 0) {
        m.kind = MbPlan::kP16;
      } else {
        m.kind = MbPlan::Kind(MbPlan::kBL0 + rnd(0, 2));
      }
      for (int l = 0; l < 2; ++l) {
        if (s_->mbaff) {
          // Zero vectors; field macroblocks take either field of either
          // frame, the other parity included.
          m.ref[l] = int8_t(l == 0 ? (field_mb ? rnd(0, 2 * held - 1) : rnd(0, held - 1)) : 0);
          continue;
        }
        // Field pictures: the newest field of each parity.
        m.ref[l] = int8_t(l == 0 ? (structure ? rnd(0, 1) : rnd(0, held - 1)) : 0);
        // Vectors count quarter samples, so a multiple of 8 moves luma by an even number of whole
        // samples, at most 8, and needs no interpolation there.
        m.mv[l][0] = int16_t(8 * rnd(-4, 4));
        m.mv[l][1] = int16_t(8 * rnd(-4, 4));
      }
      // Residual: MBAFF keeps it in the last 8x8 block, whose neighbours lie
      // inside the macroblock.
      m.t8x8 = s_->transform_8x8 && rnd(0, 1);
      // One bit per 4x4 block in raster order: 0xCC00 is blocks 10, 11, 14 and 15, the last 8x8
      // block. With the 8x8 transform the top-left 4x4 block stands for the whole, so 0x0505 is
      // blocks 0, 2, 8 and 10.
      const uint16_t allowed = s_->mbaff ? (m.t8x8 ? 0x0400 : 0xCC00) : (m.t8x8 ? 0x0505 : 0xFFFF);
      // Combining two draws leaves each allowed bit set one time in four, which mixes coded and
      // uncoded blocks.
      m.coded = uint16_t(rnd(0, 0xFFFF) & rnd(0, 0xFFFF) & allowed);
      m.negative = uint16_t(rnd(0, 0xFFFF));
      // An inter macroblock without residual sends no delta; moving qp here regardless would put
      // it out of step with the decoder.
      if (m.coded) {
        m.qp_delta = std::clamp(rnd(-8, 8), -qp, 51 - qp);
        qp += m.qp_delta;
      }
    }
    return p;
  }

  // Of ten slices about six filter all edges (idc 0), two spare the slice boundaries (2) and two
  // switch the filter off (1). QP is mostly 20 to 51, with a tenth of the slices at 0 to 15, where
  // the filter does little, and a tenth at 51.
  SlicePlan slice(int first) {
    SlicePlan s;
    s.first_mb = first;
    const int k = rnd(0, 9);
    s.idc = k < 6 ? 0 : (k < 8 ? 2 : 1);
    s.alpha_div2 = rnd(-6, 6);
    s.beta_div2 = rnd(-6, 6);
    const int q = rnd(0, 9);
    s.qp = q == 0 ? rnd(0, 15) : (q == 1 ? 51 : rnd(20, 51));
    return s;
  }
};

// ffmpeg's frames of a stream, in display order.
std::vector<Frame> decode(const fs::path& file, const StreamPlan& s, bool loop_filter,
                          std::string* log) {
  // Monochrome comes out as 4:2:0 with grey chroma: asking for "gray" would
  // convert the range.
  const char* fmt = s.chroma_format == 2 ? "yuv422p" : "yuv420p";
  fs::path raw = file;
  raw.replace_extension(loop_filter ? ".filtered.yuv" : ".unfiltered.yuv");
  const std::string cmd = "ffmpeg -hide_banner -nostdin -v error -xerror -threads 1 " +
                          std::string(loop_filter ? "" : "-skip_loop_filter all ") + "-i " +
                          hdtk_test::shellQuote(file.string()) + " -f rawvideo -pix_fmt " + fmt +
                          " -y " + hdtk_test::shellQuote(raw.string()) + " 2>&1";
  std::string out;
  // The command sends stderr to out as well, so a decode that exits with 0 but reports something
  // also counts as failed.
  if (hdtk_test::runCommand(cmd, &out) != 0 || !out.empty()) {
    *log = out.empty() ? "ffmpeg failed" : out;
    return {};
  }
  const std::vector<uint8_t> bytes = hdtk_test::readFile(raw);
  fs::remove(raw);
  const size_t w = 16 * s.width_mbs, h = 16 * s.height_mbs;
  const size_t cw = w / 2;
  const size_t ch = s.chroma_format == 2 ? h : h / 2;
  const size_t frame = w * h + 2 * cw * ch;
  std::vector<Frame> frames(bytes.size() / frame);
  for (size_t f = 0; f < frames.size(); ++f) {
    const uint8_t* b = bytes.data() + f * frame;
    frames[f].plane[0].assign(b, b + w * h);
    // The grey chroma ffmpeg adds to monochrome is left out, so those planes stay empty.
    if (s.chroma_format) {
      frames[f].plane[1].assign(b + w * h, b + w * h + cw * ch);
      frames[f].plane[2].assign(b + w * h + cw * ch, b + frame);
    }
  }
  return frames;
}

// Where two frame lists first differ, as text; empty when equal.
std::string first_difference(const std::vector<Frame>& want, const std::vector<Frame>& got,
                             const StreamPlan& s) {
  if (want.size() != got.size())
    return "frames " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
  for (size_t f = 0; f < want.size(); ++f)
    for (int p = 0; p < 3; ++p) {
      const std::vector<uint8_t>& a = want[f].plane[p];
      const std::vector<uint8_t>& b = got[f].plane[p];
      if (a.size() != b.size()) return "plane size";
      // Both chroma formats halve the width, so 8 samples a macroblock turn an index into x and y.
      const int w = p == 0 ? 16 * s.width_mbs : 8 * s.width_mbs;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
          return "frame " + std::to_string(f) + " plane " + std::to_string(p) + " at " +
                 std::to_string(i % w) + "," + std::to_string(i / w) + ": ours " +
                 std::to_string(a[i]) + ", ffmpeg " + std::to_string(b[i]);
    }
  return "";
}

const StreamCase kCases[] = {
    {"frames_420", 1, 0, false, false},  {"frames_420_8x8", 1, 0, true, false},
    {"frames_422", 2, 0, true, false},   {"frames_mono", 0, 0, true, false},
    {"frames_420_b", 1, 0, true, true},  {"frames_422_b", 2, 0, false, true},
    {"fields_420", 1, 1, true, false},   {"fields_422", 2, 1, false, false},
    {"fields_mono", 0, 1, false, false}, {"mbaff_420", 1, 2, true, false},
    {"mbaff_422", 2, 2, false, false},   {"mbaff_mono", 0, 2, true, false},
};

class DeblockFfmpeg : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DeblockFfmpeg, EqualsTheOutsideDecoder) {
  const StreamCase& c = GetParam();
  const fs::path dir = hdtk_test::mediaDir() / "avce_deblock";
  fs::create_directories(dir);
  // Totals over all twelve seeds; the closing check wants more than one sample in twenty changed
  // by our filter.
  size_t changed = 0, samples = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
    const StreamPlan plan = Maker(c, seed).make();
    const StreamResult r = build_stream(plan);
    ASSERT_EQ("", r.error);
    const fs::path file = dir / (std::string(c.name) + "_" + std::to_string(seed) + ".264");
    hdtk_test::writeFileAtomic(file, r.bytes);
    std::string log;
    // The writer first: without the loop filter ffmpeg gives our
    // unfiltered reconstruction.
    const std::vector<Frame> plain = decode(file, plan, false, &log);
    // A failed ASSERT leaves the test at once, so this seed's stream stays in dir for inspection;
    // the EXPECT on the filtered frames lets the remaining seeds run.
    ASSERT_EQ("", log);
    ASSERT_EQ("", first_difference(r.unfiltered, plain, plan)) << "the writer, not the filter";
    const std::vector<Frame> filtered = decode(file, plan, true, &log);
    ASSERT_EQ("", log);
    EXPECT_EQ("", first_difference(r.filtered, filtered, plan));
    fs::remove(file);
    for (size_t f = 0; f < r.filtered.size(); ++f)
      for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < r.filtered[f].plane[p].size(); ++i) {
          ++samples;
          changed += r.filtered[f].plane[p][i] != r.unfiltered[f].plane[p][i];
        }
  }
  // The streams must give the filter work, or their agreement says little.
  EXPECT_GT(changed * 20, samples) << changed << " of " << samples << " samples filtered";
}

INSTANTIATE_TEST_SUITE_P(Streams, DeblockFfmpeg, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
