// Streams of the encoder read back by the engine's own decoder and by a
// small header reader: reconstruction, delivery, group plans, VBV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "enc_util.h"
#include "mve_mb_probe.h"
#include "stream_parse.h"
#include "stream_util.h"
#include "support/sys.h"
#include "vbv_check.h"

namespace {

using namespace mvetest;

Source moving(int w, int h, int cf, int count) {
  Source src;
  src.width = w;
  src.height = h;
  src.chroma_format = cf;
  src.next = [=](int n, Picture* p) { return n < count && synthetic(w, h, cf, n, p); };
  return src;
}

struct Format {
  const char* name;
  int w, h, cf;
  bool mpeg2, progressive;
  int profile, level, frc;
  uint32_t rate;
  int structure_mode = 0;  // 1 field pictures, -1 chosen per picture
  int preset = 1;
  uint32_t flags = 0;
};

// Our decoder's pictures equal the encoder's reconstruction of every I and
// P picture (same inverse DCT and prediction).
TEST(MveStream, ReconstructionEqualsOwnDecoder) {
  const Format formats[] = {
      {"MP@ML progressive", 352, 240, 1, true, true, 4, 8, 4, 3000000},
      {"MP@ML interlaced", 352, 288, 1, true, false, 4, 8, 3, 3000000},
      {"422P@ML interlaced", 352, 288, 2, true, false, 6, 8, 3, 8000000},
      {"MPEG-1 CIF", 352, 288, 1, false, true, 0, 0, 3, 1150000},
      {"odd-sized MPEG-1", 200, 100, 1, false, true, 0, 0, 3, 600000},
      {"odd width and height MPEG-1", 199, 101, 1, false, true, 0, 0, 3, 600000},
      {"field pictures", 352, 288, 1, true, false, 4, 8, 3, 3000000, 1},
      {"field pictures 4:2:2", 352, 288, 2, true, false, 6, 8, 3, 8000000, 1},
      {"structure per picture", 352, 288, 1, true, false, 4, 8, 3, 3000000, -1},
      // Rows with the bit-counting choices (mode, DCT type, intra VLC).
      {"preset 7 interlaced", 352, 288, 1, true, false, 4, 8, 3, 3000000, 0, 7},
      {"preset 10 field pictures", 352, 288, 1, true, false, 4, 8, 3, 3000000, 1, 10},
      {"preset 4 MPEG-1", 352, 288, 1, false, true, 0, 0, 3, 1150000, 0, 4},
      // Closed groups that start with B pictures predicted backward only.
      {"converter flags 368", 352, 288, 1, true, false, 4, 8, 3, 3000000, 0, 1, 368},
  };
  for (const Format& f : formats) {
    Source src = moving(f.w, f.h, f.cf, 10);
    mve_params p = base_params(f.w, f.h, f.rate, f.frc, 6, 3);
    p.preset = f.preset;
    p.flags = f.flags;
    mve_mpeg2_ext m2 = mpeg2_node(f.profile, f.level, f.progressive, f.cf);
    m2.structure_mode = f.structure_mode;
    if (f.mpeg2) p.ext = reinterpret_cast<ext_node*>(&m2);
    if (!f.mpeg2) p.aspect_ratio_code = 1;
    RunResult run = encode(p, src, true);
    if (f.structure_mode == 1) {
      // Two field pictures a frame, one delivery each.
      ASSERT_EQ(run.pictures.size(), 20u) << f.name;
      EXPECT_EQ(run.pictures[0].flags & (mve_io_frame_start | mve_io_frame_end),
                mve_io_frame_start);
      EXPECT_EQ(run.pictures[1].flags & (mve_io_frame_start | mve_io_frame_end), mve_io_frame_end);
      EXPECT_EQ(run.pictures[1].pts - run.pictures[0].pts, 540000);
      EXPECT_EQ(run.pictures[1].dts - run.pictures[0].dts, 540000);
      ParsedStream ps = parse_stream(run.stream);
      ASSERT_EQ(ps.pictures.size(), 20u);
      EXPECT_EQ(ps.pictures[0].structure, 1);  // top field first
      EXPECT_EQ(ps.pictures[1].structure, 2);
      EXPECT_EQ(ps.pictures[0].type, 1);
      EXPECT_EQ(ps.pictures[1].type, 2);  // the second field of an I frame
    }
    ASSERT_EQ(run.error, 0) << f.name;
    mvdtest::decoded d = mvdtest::decode(run.stream);
    ASSERT_EQ(d.error, 0) << f.name;
    ASSERT_EQ(d.pictures.size(), 10u) << f.name;
    const int64_t period = f.frc == 3 ? 1080000 : 900900;
    int compared = 0;
    for (size_t i = 0; i < d.pictures.size(); ++i) {
      if (d.types[i] == 3) continue;
      const std::vector<uint8_t> ours = recon_planes(run, int64_t(i) * period);
      ASSERT_FALSE(ours.empty()) << f.name << " picture " << i;
      EXPECT_EQ(ours, d.pictures[i]) << f.name << " picture " << i;
      ++compared;
      Picture s;
      synthetic(f.w, f.h, f.cf, int(i), &s);
      EXPECT_GT(mvdtest::psnr(s.y.data(), d.pictures[i].data(), s.y.size()), 24.0) << f.name;
      // The chroma planes follow the luma one: each block is coded from its
      // own place in the source (a macroblock's chroma corner taken from
      // the wrong rows would still decode to the reconstruction).
      ASSERT_EQ(d.pictures[i].size(), s.y.size() + s.cb.size() + s.cr.size()) << f.name;
      const uint8_t* cb = d.pictures[i].data() + s.y.size();
      EXPECT_GT(mvdtest::psnr(s.cb.data(), cb, s.cb.size()), 24.0) << f.name << " Cb " << i;
      EXPECT_GT(mvdtest::psnr(s.cr.data(), cb + s.cb.size(), s.cr.size()), 24.0)
          << f.name << " Cr " << i;
    }
    EXPECT_GE(compared, 4) << f.name;
  }
}

TEST(MveStream, OnePictureAStepWithItsTimesAndFlags) {
  Source src = moving(720, 480, 1, 8);
  mve_params p = base_params(720, 480, 8000000, 4, 15, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src);
  ASSERT_EQ(run.error, 0);
  ASSERT_EQ(run.pictures.size(), 8u);
  const uint32_t first = run.pictures[0].flags;
  for (uint32_t bit : {mve_io_seq_header, mve_io_gop_header, mve_io_frame_start, mve_io_frame_end,
                       mve_io_reference, mve_io_ext_area})
    EXPECT_TRUE(first & bit) << std::hex << bit;
  EXPECT_FALSE(first & mve_io_seq_end);
  EXPECT_TRUE(run.pictures.back().flags & mve_io_seq_end);
  EXPECT_TRUE(run.flags & io_failed);
  EXPECT_EQ(run.error, 0);
  // I first: dts one frame before pts; B pictures: pts equals dts.
  EXPECT_EQ(run.pictures[0].pts, 0);
  EXPECT_EQ(run.pictures[0].dts, -900900);
  ParsedStream ps = parse_stream(run.stream);
  ASSERT_EQ(ps.pictures.size(), 8u);
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    const Delivered& d = run.pictures[i];
    const bool b = ps.pictures[i].type == 3;
    if (b) {
      EXPECT_EQ(d.pts, d.dts) << i;
    }
    EXPECT_EQ(b, !(d.flags & mve_io_reference)) << i;
    EXPECT_EQ(d.end_time, d.pts + 900900) << i;
    if (i) {
      EXPECT_EQ(d.dts - run.pictures[i - 1].dts, 900900) << i;
    }
    // The start code of the picture stands where the head says.
    ASSERT_LT(size_t(d.picture_offset) + 4, d.bytes.size());
    EXPECT_EQ(d.bytes[size_t(d.picture_offset) + 3], 0x00) << i;
    EXPECT_EQ(d.bytes[size_t(d.picture_offset) + 2], 0x01) << i;
  }
  // Delivery through the output callback gives the same stream.
  Source again = moving(720, 480, 1, 8);
  RunResult cb = encode(p, again, false, true);
  EXPECT_EQ(cb.stream, run.stream);
}

// Picture types in display order and where the groups start.
std::string plan_of(const RunResult& run, const mvdtest::decoded& d) {
  ParsedStream ps = parse_stream(run.stream);
  // Group starts in display order: the I picture after a GOP header and the
  // B pictures before it in the same group (temporal_reference counts them).
  std::vector<bool> starts(d.types.size(), false);
  size_t shown = 0;
  for (size_t i = 0; i < ps.pictures.size(); ++i) {
    if (ps.pictures[i].gop_before) {
      size_t group_size = 0;
      for (size_t k = i; k < ps.pictures.size() && (k == i || !ps.pictures[k].gop_before); ++k)
        ++group_size;
      if (shown < starts.size()) starts[shown] = true;
      shown += group_size;
    }
  }
  std::string out;
  for (size_t i = 0; i < d.types.size(); ++i) {
    if (starts[i] && i) out += '|';
    out += " IPB"[d.types[i]];
  }
  return out;
}

// Near the end of the input the rest is split into two nearly equal groups
// when it is longer than N, as before a cut.
struct PlanCase {
  const char* name;
  int N, M, count;
  uint32_t flags;
  int cut_at;  // source marks this picture as a cut (-1 none)
  const char* plan;
  int group_at = -1;  // source marks this picture as starting a group
  int cut2_at = -1;   // a second cut
};

TEST(MveStream, GroupPlans) {
  const PlanCase cases[] = {
      {"N15 M3", 15, 3, 32, 0, -1, "IBBPBBPBBPBBPBP|BBIBBPBBP|BBIBBPBP"},
      {"N12 M3", 12, 3, 26, 0, -1, "IBBPBBPBBPBP|BBIBBPP|BBIBBPP"},
      {"N12 M3 closed", 12, 3, 26, mve_closed_gop, -1, "IBBPBBPBBPBP|IBBPBBP|IBBPBBP"},
      {"intra only", 5, 0, 12, 0, -1, "IIIII|IIIII|II"},
      {"I and P", 6, 1, 14, 0, -1, "IPPPPP|IPPP|IPPP"},
      {"cut at 20", 15, 3, 30, 0, 20, "IBBPBBPBBP|BBIBBPBBPP|IBBPBBPBBP"},
      {"cut at 19", 15, 3, 30, 0, 19, "IBBPBBPBBP|BBIBBPBBP|IBBPBBPBBPP"},
      {"one picture", 15, 3, 1, 0, -1, "I"},
      {"new group at 9", 15, 3, 20, 0, -1, "IBBPBBPBP|BBIBBPBBPBP", 9},
      {"new group at 9, intra only", 15, 0, 20, 0, -1, "IIIIIIIII|IIIIIIIIIII", 9},
      // A second I picture early in the group: the short runs between
      // I pictures stay in it, up to the first run of 4 or more.
      {"cuts at 2 and 4", 15, 3, 20, 0, 2, "IPIP|IBBPBBPP|BBIBBPBP", -1, 4},
      // Fixed pattern: leading B pictures kept at group starts and cuts
      // (backward only at the first picture and after a cut).
      {"fixed pattern", 15, 3, 32, mve_fixed_pattern, -1, "BBIBBPBBPBBPBBP|BBIBBPBP|BBIBBPBBP"},
      {"fixed pattern, cut at 20", 15, 3, 30, mve_fixed_pattern, 20,
       "BBIBBPBBPP|BBIBBPBBPP|BBIBBPBBPP"},
      {"pattern from cut, cut at 20", 15, 3, 30, mve_pattern_from_cut, 20,
       "IBBPBBPBBP|BBIBBPBBPP|IBBPBBPBBP"},
      // Closed groups keep their leading B pictures, predicted backward only.
      {"converter flags 368, cut at 8", 12, 3, 30, 368, 8, "BBIBBPBP|BBIBBPBBPBP|BBIBBPBBPBP"},
      {"converter flags 352", 12, 3, 30, 352, -1, "BBIBBPBBPBBP|BBIBBPBBP|BBIBBPBBP"},
      // Pattern from cut: the period counts the pictures since the previous
      // reference picture. A cut inside it turns the next anchor into an I
      // picture; a cut where the period is full restarts the B pictures
      // (with 0x20).
      {"pattern from cut, cut at 5", 15, 3, 12, mve_pattern_from_cut, 5, "IBBPBBIBBPBP"},
      {"pattern from cut, cut at 6", 15, 3, 12, mve_pattern_from_cut, 6, "IBBPBBIBBPBP"},
      {"converter flags 352, cut at 5", 15, 3, 12, 352, 5, "BBIBBBBIBBPP"},
      {"converter flags 352, cut at 4", 15, 3, 12, 352, 4, "BBIBBIBBPBBP"},
      // Intra only with the fixed-pattern planner: the source's marks cut
      // the groups.
      {"fixed pattern intra only, cut at 3", 5, 0, 12, mve_fixed_pattern, 3, "III|IIII|IIIII"},
      {"fixed pattern intra only, new group at 4", 5, 0, 12, mve_fixed_pattern, -1,
       "IIII|IIII|IIII", 4},
  };
  for (const PlanCase& c : cases) {
    Source src = moving(176, 144, 1, c.count);
    const int cut = c.cut_at, cut2 = c.cut2_at, group = c.group_at;
    src.tweak = [cut, cut2, group](mve_instance* inst, int n) {
      if (n == cut || n == cut2) inst->picture_control |= mve_pc_scene_cut;
      if (n == group) inst->picture_control |= mve_pc_new_group;
    };
    mve_params p = base_params(176, 144, 1500000, 3, c.N, c.M);
    p.flags = c.flags | mve_no_scene_cut;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    ASSERT_EQ(run.error, 0) << c.name;
    mvdtest::decoded d = mvdtest::decode(run.stream);
    ASSERT_EQ(d.pictures.size(), size_t(c.count)) << c.name;
    EXPECT_EQ(plan_of(run, d), c.plan) << c.name;
    ParsedStream ps = parse_stream(run.stream);
    EXPECT_TRUE(ps.pictures[0].closed_gop) << c.name;
    EXPECT_TRUE(ps.ends_with_sequence_end) << c.name;
  }
}

TEST(MveStream, SceneChangeStartsAGroup) {
  // Two unrelated scenes: the first picture of the second starts a group
  // (frame pictures, and field pictures measured field by field).
  for (int structure : {0, 1}) {
    Source src;
    src.next = [](int n, Picture* p) {
      if (n >= 16) return false;
      synthetic(176, 144, 1, n, p);
      if (n >= 7)
        for (size_t i = 0; i < p->y.size(); ++i)
          p->y[i] = uint8_t(255 - p->y[i] / 2 + (i * 7 % 61));
      return true;
    };
    mve_params p = base_params(176, 144, 1500000, 3, 15, 3);
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, structure == 0);
    m2.structure_mode = structure;
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    ASSERT_EQ(run.error, 0);
    mvdtest::decoded d = mvdtest::decode(run.stream);
    ASSERT_EQ(d.types.size(), 16u);
    EXPECT_EQ(d.types[7], 1) << structure << " " << plan_of(run, d);
  }
}

// The same stream with and without the worker thread, which computes the
// pictures' analysis and their groups' motion fields when it runs, the
// prediction thread, which decides a picture's predictions while the one
// before it codes, and threads lent to the pool, which prepare, analyse
// and search pictures and choose the predictions row by row: fast motion
// through the coarse stages, a brightness ramp through the mean-removed
// pictures, and the right-to-left and smoothing rounds that read the
// neighbours' vectors.
TEST(MveStream, WorkerThreadChangesNothing) {
  struct Case {
    const char* name;
    int preset;
    int dx, brighten;   // pan per picture, brightness step per picture
    int structure = 0;  // 1: field pictures
  };
  const Case cases[] = {
      {"moving", 1, 2, 0},
      {"fast pan", 1, 20, 0},
      {"brightness ramp", 9, 3, 6},
      {"field pictures, brightness ramp", 9, 12, 6, 1},
      {"right-to-left rounds", 2, 5, 0},
      {"smoothing rounds, field pictures", 10, 7, 0, 1},
  };
  for (const Case& c : cases) {
    mve_params p = base_params(352, 288, 3000000, 3, 12, 3);
    p.preset = c.preset;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
    m2.structure_mode = c.structure;
    p.ext = reinterpret_cast<ext_node*>(&m2);
    auto source = [&] {
      Source src;
      src.next = [c](int n, Picture* pic) {
        if (n >= 30) return false;
        synthetic(352, 288, 1, n, pic, c.dx, 1);
        for (uint8_t& v : pic->y) v = uint8_t(std::min(255, v + c.brighten * (n % 12)));
        return true;
      };
      return src;
    };
    sys_set_processor_count_for_test(1);
    Source a = source();
    RunResult inline_run = encode(p, a);
    sys_set_processor_count_for_test(4);
    int32_t released = 0;
    std::vector<std::thread> lent;
    for (int i = 0; i < 3; ++i) lent.emplace_back([&released] { mve_lend_thread(&released); });
    Source b = source();
    RunResult worker_run = encode(p, b);
    mve_release_threads(&released);
    for (std::thread& t : lent) t.join();
    sys_set_processor_count_for_test(0);
    ASSERT_EQ(inline_run.error, 0) << c.name;
    EXPECT_EQ(inline_run.pictures.size(), c.structure ? 60u : 30u) << c.name;
    EXPECT_EQ(inline_run.stream, worker_run.stream) << c.name;
  }
}

struct RateCase {
  const char* name;
  int w, h, cf, profile, level;
  uint32_t rate;
  bool vbr;
  bool slow;
};

TEST(MveStream, VbvModelHoldsAtSeveralRates) {
  const RateCase cases[] = {
      {"8 Mb/s MP@ML", 720, 480, 1, 4, 8, 8000000, false, false},
      {"15 Mb/s MP@ML", 720, 480, 1, 4, 8, 15000000, false, false},
      {"25 Mb/s 422P@ML", 720, 576, 2, 6, 8, 25000000, false, false},
      {"50 Mb/s 422P@ML", 720, 576, 2, 6, 8, 50000000, false, false},
      {"25 Mb/s peak variable 422P@ML", 720, 576, 2, 6, 8, 25000000, true, false},
      {"50 Mb/s peak variable 422P@ML", 720, 576, 2, 6, 8, 50000000, true, false},
      {"8 Mb/s peak variable", 720, 480, 1, 4, 8, 8000000, true, false},
      {"15 Mb/s peak variable", 720, 480, 1, 4, 8, 15000000, true, false},
  };
  for (const RateCase& c : cases) {
    Source src = moving(c.w, c.h, c.cf, 20);
    mve_params p = base_params(c.w, c.h, c.vbr ? c.rate / 2 : c.rate, c.h == 576 ? 3 : 4, 12, 3);
    mve_mpeg2_ext m2 = mpeg2_node(c.profile, c.level, false, c.cf);
    mve_vbr_ext vbr{mve_tag_vbr, nullptr, 1, 2, c.rate, 0, 0, 0};
    if (c.vbr) m2.next = reinterpret_cast<ext_node*>(&vbr);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    ASSERT_EQ(run.error, 0) << c.name;
    ASSERT_EQ(run.pictures.size(), 20u) << c.name;
    for (const Delivered& d : run.pictures)
      EXPECT_FALSE(d.flags & (mve_io_vbv_underflow | mve_io_vbv_overflow)) << c.name;
    const double units = c.profile == 6 ? 576 : 112;
    if (c.vbr)
      check_vbr_vbv(run, c.rate, units * 16384, c.h == 576 ? 1080000 : 900900, c.name);
    else
      check_cbr_vbv(run.stream, c.rate, std::min(units * 16384, c.rate * 65534.0 / 90000), c.name);
  }
}

int32_t failing_output(mve_instance*) { return 77; }

TEST(MveStream, FailingOutputCallbackEndsTheRun) {
  Source src = moving(176, 144, 1, 5);
  mve_params p = base_params(176, 144, 1500000, 3, 6, 3);
  g_source = &src;
  g_count = 0;
  p.source = source_fn;
  p.output = failing_output;
  mve_instance* inst = mve_initialize(&p);
  ASSERT_NE(inst, nullptr);
  EXPECT_LT(mve_encode(inst), 0);
  EXPECT_TRUE(inst->head.flags & io_failed);
  EXPECT_EQ(inst->head.error, 77);
  mve_deinitialize(inst);
}

// A failing reconstruction callback ends the run in the middle of a
// group's coding, while the worker waits for that group to be coded: the
// run ends with the callback's result, with and without the worker.
thread_local int g_fail_recon_calls = 0;
thread_local int g_fail_recon_at = 0;
int32_t recon_failing_at(mve_instance*, mve_planes*) {
  return ++g_fail_recon_calls == g_fail_recon_at ? 55 : 0;
}

TEST(MveStream, FailingReconstructionEndsTheRunWithOrWithoutTheWorker) {
  for (int processors : {1, 4})
    for (int fail_at : {1, 2, 8}) {  // first picture, inside the first group, a later group
      Source src = moving(176, 144, 1, 20);
      mve_params p = base_params(176, 144, 1500000, 3, 6, 3);
      mve_recon_ext rec{mve_tag_recon, nullptr, recon_failing_at};
      p.ext = reinterpret_cast<ext_node*>(&rec);
      g_source = &src;
      g_count = 0;
      g_fail_recon_calls = 0;
      g_fail_recon_at = fail_at;
      p.source = source_fn;
      sys_set_processor_count_for_test(processors);
      mve_instance* inst = mve_initialize(&p);
      ASSERT_NE(inst, nullptr);
      int steps = 0;
      while (!(inst->head.flags & io_failed) && steps < 100) {
        mve_encode(inst);
        ++steps;
      }
      EXPECT_TRUE(inst->head.flags & io_failed) << processors << " " << fail_at;
      EXPECT_EQ(inst->head.error, 55) << processors << " " << fail_at;
      EXPECT_EQ(g_fail_recon_calls, fail_at) << processors << " " << fail_at;
      mve_deinitialize(inst);
      sys_set_processor_count_for_test(0);
    }
}

// B pictures are not reconstructed: the planes the reconstruction callback
// sees for them hold the predictions alone. A B macroblock without coded
// blocks, skipped or written with an empty pattern, decodes to that
// prediction exactly. A skip whose directions or vectors differ from what a
// decoder carries over from the macroblock before, or vectors coded against
// predictors the decoder does not hold, show there: the I and P pictures,
// which other tests compare, do not read them.
struct BProbe {
  std::vector<int> cbp;  // per macroblock of the last try; -1 not written (skipped)
  std::map<int64_t, std::vector<int>> by_pts;
} g_bprobe;

void on_b_macroblock(const mve::MbProbe& m, void*) {
  // Every try of a picture writes its first macroblock: a new try starts.
  if (m.mb == 0) std::fill(g_bprobe.cbp.begin(), g_bprobe.cbp.end(), -1);
  if (m.mb >= 0 && size_t(m.mb) < g_bprobe.cbp.size()) g_bprobe.cbp[size_t(m.mb)] = m.cbp;
}

int32_t b_recon(mve_instance* inst, mve_planes* planes) {
  recon_fn(inst, planes);
  g_bprobe.by_pts[inst->pts] = g_bprobe.cbp;
  return 0;
}

TEST(MveStream, UncodedBMacroblocksDecodeToTheirPrediction) {
  struct Case {
    const char* name;
    int w, h;
    bool progressive;
    int preset;
    uint32_t flags;
  };
  for (const Case& c :
       {Case{"interlaced", 352, 288, false, 1, 0}, Case{"progressive", 352, 240, true, 1, 0},
        Case{"converter words", 352, 288, false, 2, 256}}) {
    SCOPED_TRACE(c.name);
    const int mw = c.w / 16, mh = c.h / 16;
    Source src = moving(c.w, c.h, 1, 12);
    mve_params p = base_params(c.w, c.h, 3000000, 3, 12, 3);
    p.preset = c.preset;
    p.flags = c.flags;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, c.progressive);
    mve_recon_ext rec{mve_tag_recon, reinterpret_cast<ext_node*>(&m2), b_recon};
    p.ext = reinterpret_cast<ext_node*>(&rec);
    g_bprobe.cbp.assign(size_t(mw * mh), -1);
    g_bprobe.by_pts.clear();
    mve::mb_probe = on_b_macroblock;
    RunResult run = encode(p, src);
    mve::mb_probe = nullptr;
    ASSERT_EQ(run.error, 0);
    mvdtest::decoded d = mvdtest::decode(run.stream);
    ASSERT_EQ(d.error, 0);
    ASSERT_EQ(d.pictures.size(), 12u);
    int pictures = 0, skipped = 0, empty = 0;
    for (size_t i = 0; i < d.pictures.size(); ++i) {
      if (d.types[i] != 3) continue;
      const int64_t pts = int64_t(i) * 1080000;
      const std::vector<uint8_t> pred = recon_planes(run, pts);
      ASSERT_EQ(pred.size(), d.pictures[i].size()) << i;
      const std::vector<int>& cbp = g_bprobe.by_pts[pts];
      ASSERT_EQ(cbp.size(), size_t(mw * mh));
      ++pictures;
      const size_t luma = size_t(c.w) * c.h, chroma = luma / 4;
      for (int m = 0; m < mw * mh; ++m) {
        if (cbp[size_t(m)] > 0) continue;
        ++(cbp[size_t(m)] < 0 ? skipped : empty);
        const int x0 = (m % mw) * 16, y0 = (m / mw) * 16;
        int differing = 0;
        for (int y = y0; y < y0 + 16; ++y)
          for (int x = x0; x < x0 + 16; ++x)
            differing += pred[size_t(y * c.w + x)] != d.pictures[i][size_t(y * c.w + x)];
        for (size_t base : {luma, luma + chroma})
          for (int y = y0 / 2; y < y0 / 2 + 8; ++y)
            for (int x = x0 / 2; x < x0 / 2 + 8; ++x) {
              const size_t at = base + size_t(y * (c.w / 2) + x);
              differing += pred[at] != d.pictures[i][at];
            }
        EXPECT_EQ(differing, 0) << "picture " << i << " macroblock " << m
                                << (cbp[size_t(m)] < 0 ? " (skipped)" : " (empty pattern)");
      }
    }
    EXPECT_GE(pictures, 6);
    // The drifting texture is predicted exactly: many skips in every case.
    EXPECT_GT(skipped, 10 * pictures);
    EXPECT_GT(empty, pictures);
  }
}

int g_recon_calls = 0;
int32_t failing_recon(mve_instance*, mve_planes*) { return ++g_recon_calls == 1 ? 55 : 0; }
int32_t counting_recon(mve_instance*, mve_planes*) { return ++g_recon_calls, 0; }

// The reconstruction callback is called after every coded picture of every
// pass (each field of field-coded frames); a non-zero result fails the run
// with that code, also in the analysis pass of a multi-pass run.
TEST(MveStream, ReconstructionCallbackRunsAfterEveryCodedPicture) {
  struct Case {
    const char* name;
    int passes;     // 0: constant rate
    int structure;  // 1: field pictures
  };
  for (const Case& c :
       {Case{"one pass", 0, 0}, Case{"field pictures", 0, 1}, Case{"two passes", 2, 0}}) {
    SCOPED_TRACE(c.name);
    mve_params p = base_params(176, 144, 1500000, 3, 6, 3);
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, c.structure == 0);
    m2.structure_mode = c.structure;
    mve_vbr_ext vbr{mve_tag_vbr, nullptr, c.passes, 2, 3000000, 0, 0, 0};
    mve_recon_ext rec{mve_tag_recon, nullptr, counting_recon};
    m2.next = reinterpret_cast<ext_node*>(&rec);
    if (c.passes) rec.next = reinterpret_cast<ext_node*>(&vbr);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    const int frames = 30;  // more than the window of 2N + 1 pictures
    const int coded = frames * (c.structure ? 2 : 1) * std::max(1, c.passes);
    Source src = moving(176, 144, 1, frames);
    g_recon_calls = 0;
    RunResult run = encode(p, src);
    ASSERT_EQ(run.error, 0);
    EXPECT_GE(g_recon_calls, coded);

    Source again = moving(176, 144, 1, frames);
    g_source = &again;
    g_count = 0;
    p.source = source_fn;
    rec.recon = failing_recon;
    g_recon_calls = 0;
    mve_instance* inst = mve_initialize(&p);
    ASSERT_NE(inst, nullptr);
    EXPECT_LT(mve_encode(inst), 0);
    EXPECT_TRUE(inst->head.flags & io_failed);
    EXPECT_EQ(inst->head.error, 55);
    EXPECT_EQ(inst->head.length, 0);
    EXPECT_EQ(g_recon_calls, 1);
    EXPECT_LT(g_count, frames) << "the run went on after the failure";
    // The failed run stays failed.
    EXPECT_LT(mve_encode(inst), 0);
    EXPECT_EQ(g_recon_calls, 1);
    mve_deinitialize(inst);
    g_source = nullptr;
  }
}

TEST(MveStream, DeinitializeWhileAPictureIsHeld) {
  // The step is suspended inside a delivery (the output lock held).
  Source src = moving(176, 144, 1, 40);
  mve_params p = base_params(176, 144, 1500000, 3, 6, 3);
  g_source = &src;
  g_count = 0;
  p.source = source_fn;
  sys_set_processor_count_for_test(4);
  mve_instance* inst = mve_initialize(&p);
  ASSERT_NE(inst, nullptr);
  EXPECT_GT(mve_encode(inst), 0);
  EXPECT_GT(inst->head.length, 0);
  mve_deinitialize(inst);
  sys_set_processor_count_for_test(0);
}

}  // namespace

namespace {

// A group larger than the output buffer's nominal size (VBV size plus 2N
// frames at the bit rate): the buffer grows, the stream stays whole.
TEST(MveStream, GroupLargerThanTheNominalOutputBuffer) {
  Source src;
  src.next = [](int n, Picture* p) {
    if (n >= 15) return false;
    synthetic(720, 480, 1, n, p);
    uint32_t x = 12345u + uint32_t(n);
    for (auto& v : p->y) v = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    return true;
  };
  mve_params p = base_params(720, 480, 400000, 4, 15, 0);
  p.vbv_buffer_bytes = 2048 * 4;
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src);
  ASSERT_EQ(run.error, 0);
  ASSERT_EQ(run.pictures.size(), 15u);
  const double nominal = 400000.0 / 8 * 2 * 15 * 900900 / 27e6 + 4 * 2048;
  EXPECT_GT(double(run.stream.size()), nominal);
  mvdtest::decoded d = mvdtest::decode(run.stream);
  EXPECT_EQ(d.error, 0);
  EXPECT_EQ(d.pictures.size(), 15u);
}

}  // namespace

namespace {

TEST(MveStream, MultiPassRunDeliversOnlyItsLastPass) {
  Source src = moving(352, 288, 1, 24);
  mve_params p = base_params(352, 288, 2000000, 3, 12, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  mve_vbr_ext vbr{mve_tag_vbr, nullptr, 2, 2, 6000000, 500000, 0, 0};
  m2.next = reinterpret_cast<ext_node*>(&vbr);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src);
  ASSERT_EQ(run.error, 0);
  EXPECT_EQ(run.result, 1);  // passes - 1
  ASSERT_EQ(run.pictures.size(), 24u);
  mvdtest::decoded d = mvdtest::decode(run.stream);
  EXPECT_EQ(d.pictures.size(), 24u);
  // Near the average rate over the run (the budget is shared out from the
  // analysis pass), well below the peak.
  const double seconds = 24 / 25.0;
  const double rate = double(run.stream.size()) * 8 / seconds;
  EXPECT_LT(rate, 2000000 * 1.3);
  EXPECT_GT(rate, 2000000 * 0.5);
  check_vbr_vbv(run, 6000000, 112 * 16384, 1080000, "two passes");
}

}  // namespace

namespace {

// A final VBV occupancy for streams joined later: the last group is coded
// to a size window, no sequence_end_code is written, and the head's ext
// word shows the encoder's copy of the node.
TEST(MveStream, FinalOccupancyForSplicing) {
  Source src = moving(352, 288, 1, 20);
  mve_params p = base_params(352, 288, 3000000, 3, 12, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  mve_splice_ext splice{mve_tag_splice, nullptr, 0, 1000000};
  m2.next = reinterpret_cast<ext_node*>(&splice);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  g_source = &src;
  p.source = source_fn;
  mve_instance* inst = mve_initialize(&p);
  ASSERT_NE(inst, nullptr);
  ASSERT_NE(inst->head.ext, nullptr);
  EXPECT_EQ(inst->head.ext->tag, mve_tag_splice);
  EXPECT_EQ(inst->head.ext->next, nullptr);
  EXPECT_EQ(reinterpret_cast<mve_splice_ext*>(inst->head.ext)->final_vbv_bits, 1000000);
  std::vector<uint8_t> stream;
  std::vector<uint32_t> flags;
  while (!(inst->head.flags & io_failed)) {
    mve_encode(inst);
    if (inst->head.flags & io_failed) break;
    stream.insert(stream.end(), inst->head.data, inst->head.data + inst->head.length);
    flags.push_back(inst->head.flags);
  }
  EXPECT_EQ(inst->head.error, 0);
  EXPECT_FALSE(inst->head.flags & mve_io_size_missed);
  mve_deinitialize(inst);
  ASSERT_EQ(flags.size(), 20u);
  for (uint32_t f : flags) EXPECT_FALSE(f & mve_io_seq_end);
  ParsedStream ps = parse_stream(stream);
  EXPECT_FALSE(ps.ends_with_sequence_end);
  // The occupancy after the last picture, from the first vbv_delay and the
  // sizes: start + arrivals over all fields - all bits.
  const double R = 3000000;
  const ParsedPicture& first = ps.pictures[0];
  const double start = first.vbv_delay / 90000.0 * R + double(first.code + 4) * 8;
  const double end = start + R * 20 / 25.0 - double(stream.size()) * 8;
  EXPECT_GE(end, 1000000 - R / 90000 - 64);
  EXPECT_LE(end, 1000000 + 0.02 * R);
  check_cbr_vbv(stream, R, 112 * 16384, "splice");
}

}  // namespace

namespace {

// An I frame's second field is a P field, unless its fields are unrelated
// pictures; then both are I fields, also in the delivered pass of a
// two-pass run.
TEST(MveStream, SecondFieldOfAnIFrame) {
  enum Fields { kRelated, kUnrelated, kFastBetweenFields };
  struct Case {
    const char* name;
    Fields fields;
    int second_type;  // of the first picture's second field
    int passes = 1;
  };
  const Case cases[] = {
      {"related fields", kRelated, 2},
      {"unrelated fields", kUnrelated, 1},
      // The second field shows the scene 24 samples further on: found
      // through the fields' own likely vectors, it is predicted.
      {"fast motion between the fields", kFastBetweenFields, 2},
      // The delivered pass decides as the analysis pass did.
      {"unrelated fields, two passes", kUnrelated, 1, 2},
      {"related fields, two passes", kRelated, 2, 2},
  };
  for (const Case& c : cases) {
    Source src;
    src.next = [&c](int n, Picture* p) {
      if (n >= 4) return false;
      synthetic(176, 144, 1, n, p);
      for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 176; ++x) {
          uint8_t& v = p->y[size_t(y * 176 + x)];
          if (c.fields == kUnrelated && (y & 1)) v = uint8_t((x * 37 + y * 91) * 13);
          if (c.fields == kFastBetweenFields)
            v = uint8_t(smooth_texture(x + 48 * n + 24 * (y & 1), y / 2));
        }
      return true;
    };
    mve_params p = base_params(176, 144, 1500000, 3, 6, 3);
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
    m2.structure_mode = 1;
    mve_vbr_ext vbr{mve_tag_vbr, nullptr, c.passes, 2, 3000000, 500000, 0, 0};
    if (c.passes > 1) m2.next = reinterpret_cast<ext_node*>(&vbr);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    ASSERT_EQ(run.error, 0) << c.name;
    EXPECT_EQ(run.result, c.passes - 1) << c.name;
    ParsedStream ps = parse_stream(run.stream);
    ASSERT_EQ(ps.pictures.size(), 8u) << c.name;
    EXPECT_EQ(ps.pictures[0].type, 1) << c.name;
    EXPECT_EQ(ps.pictures[1].type, c.second_type) << c.name;
    EXPECT_EQ(mvdtest::decode(run.stream).pictures.size(), 4u) << c.name;
  }
}

}  // namespace

namespace {

// Interlaced motion (each field a moment of its own) with a preset that
// allows field prediction in frame pictures: our decoder still rebuilds
// the encoder's references exactly, and ffmpeg-independent reading holds.
TEST(MveStream, FieldPredictionInFramePictures) {
  // Presets with and without field prediction; M = 1 also allows dual
  // prime (the reference is the picture just before), frame and field
  // pictures.
  struct Run {
    int preset, m, structure;
  };
  for (const Run& r :
       {Run{1, 3, 0}, Run{6, 3, 0}, Run{9, 3, 0}, Run{6, 1, 0}, Run{6, 1, 1}, Run{10, 1, 1}}) {
    const int preset = r.preset, m = r.m, structure = r.structure;
    Source src;
    src.next = [](int n, Picture* p) {
      if (n >= 10) return false;
      interlaced_synthetic(352, 288, 1, n, p);
      return true;
    };
    mve_params p = base_params(352, 288, 2500000, 3, 9, m);
    p.preset = preset;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
    m2.structure_mode = structure;
    mve_coding_ext coding{mve_tag_coding, nullptr, 0, -1, -1, -1, nullptr, nullptr};
    m2.next = reinterpret_cast<ext_node*>(&coding);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src, true);
    ASSERT_EQ(run.error, 0) << preset;
    mvdtest::decoded d = mvdtest::decode(run.stream);
    ASSERT_EQ(d.pictures.size(), 10u) << preset;
    for (size_t i = 0; i < 10; ++i) {
      if (d.types[i] == 3) continue;
      auto it = run.recon.find(int64_t(i) * 1080000);
      ASSERT_NE(it, run.recon.end());
      EXPECT_TRUE(std::equal(it->second.y.begin(), it->second.y.end(), d.pictures[i].begin()))
          << "preset " << preset << " M " << m << " structure " << structure << " picture " << i;
    }
  }
}

// frame_pred_frame_dct of P and B frame pictures follows the analysis, not
// the picture's own look: a combed picture panning as a whole (each frame
// looks interlaced, own choice 0) gains nothing from field prediction, and
// its P and B pictures take frame prediction only (1); pictures whose
// fields move apart (too little texture to look interlaced, own choice 1)
// gain from field prediction (0). I pictures keep their own choice.
TEST(MveStream, FramePredictionFollowsTheAnalysis) {
  constexpr int kW = 352, kH = 288, kCount = 10, kMargin = 64;
  const std::vector<uint8_t> tex = texture(kW + 2 * kMargin, kH + 2 * kMargin, 11);
  // Combed: odd lines 40 brighter; independent noise in every picture.
  auto combed_pan = [&](int n, Picture* p) {
    if (n >= kCount) return false;
    synthetic(kW, kH, 1, n, p);
    std::mt19937 rng(unsigned(n) + 1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int v = tex[size_t((kMargin + y) * (kW + 2 * kMargin) + kMargin + x + 4 * n)] +
                      40 * (y & 1) + int(rng() % 11) - 5;
        p->y[size_t(y * kW + x)] = uint8_t(std::clamp(v, 0, 255));
      }
    return true;
  };
  auto fields_apart = [](int n, Picture* p) {
    if (n >= kCount) return false;
    interlaced_synthetic(kW, kH, 1, n, p);
    return true;
  };
  struct Case {
    const char* name;
    std::function<bool(int, Picture*)> next;
    int preset;
    int intra_fpfd, predicted_fpfd;
  };
  // Without field blocks (option 0x4 of preset 1) there is no vote: P and B
  // pictures keep their own choice and with it field DCT.
  const Case cases[] = {{"combed pan", combed_pan, 6, 0, 1},
                        {"fields apart", fields_apart, 6, 1, 0},
                        {"combed pan, no field blocks", combed_pan, 1, 0, 0}};
  for (const Case& c : cases) {
    Source src;
    src.next = c.next;
    mve_params p = base_params(kW, kH, 4000000, 3, 9, 3);
    p.preset = c.preset;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    ASSERT_EQ(run.error, 0) << c.name;
    const ParsedStream ps = parse_stream(run.stream);
    ASSERT_EQ(ps.pictures.size(), size_t(kCount)) << c.name;
    for (size_t i = 0; i < ps.pictures.size(); ++i) {
      const ParsedPicture& pic = ps.pictures[i];
      EXPECT_EQ(pic.fpfd, pic.type == 1 ? c.intra_fpfd : c.predicted_fpfd)
          << c.name << " picture " << i << " type " << pic.type;
    }
  }
}

// The two fields of each frame pan 20 samples a picture in opposite
// directions: no frame vector fits and a field vector starting from the
// frame vector lies 40 samples from the other field's motion. The field
// vectors of the analysis (through the coarse stages on the fields) find
// both, and field prediction beats frame prediction alone by far.
TEST(MveStream, FieldVectorsOfTheAnalysisFollowFieldsMovingApart) {
  constexpr int kW = 352, kH = 288, kCount = 8, kMargin = 192;
  const int cw = kW + 2 * kMargin;
  const std::vector<uint8_t> tex = texture(cw, kH, 13);
  auto source = [&](int n, Picture* p) {
    if (n >= kCount) return false;
    synthetic(kW, kH, 1, n, p);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        p->y[size_t(y * kW + x)] = tex[size_t(y * cw + kMargin + x + (y & 1 ? -20 : 20) * n)];
    return true;
  };
  auto psnr_with = [&](uint32_t extra_options) {
    Source src;
    src.next = source;
    mve_params p = base_params(kW, kH, 3000000, 3, kCount, 1);
    mve_preset row = mve_builtin_presets[6];
    row.option_bits |= extra_options;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
    m2.next = reinterpret_cast<ext_node*>(&row);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    EXPECT_EQ(run.error, 0);
    mvdtest::decoded d = mvdtest::decode(run.stream);
    if (d.pictures.size() != size_t(kCount)) return 0.0;
    double sum = 0;
    for (int i = 1; i < kCount; ++i) {
      Picture s;
      source(i, &s);
      sum += mvdtest::psnr(s.y.data(), d.pictures[size_t(i)].data(), s.y.size());
    }
    return sum / (kCount - 1);
  };
  const double fields = psnr_with(0), frames = psnr_with(mve_opt_no_16x8);
  EXPECT_GT(fields, frames + 2) << fields << " " << frames;
}

}  // namespace

namespace {

// A fast pan (12 samples a picture, 36 between P pictures): vectors taken
// over from earlier pictures as starting points find it where the search
// window around the spatial ones does not.
TEST(MveStream, TemporalStartingVectorsFollowAFastPan) {
  auto run_with = [](uint32_t extra_options) {
    Source src;
    src.next = [](int n, Picture* p) { return n < 13 && synthetic(352, 288, 1, n, p, 12, 0); };
    mve_params p = base_params(352, 288, 4000000, 3, 13, 3);
    // Without the coarse stages the starting vectors are all that can
    // reach a pan this fast.
    mve_preset row = mve_builtin_presets[1];
    row.half_radius = row.full_radius = 0;
    row.option_bits |= extra_options;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
    m2.next = reinterpret_cast<ext_node*>(&row);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    EXPECT_EQ(run.error, 0);
    mvdtest::decoded d = mvdtest::decode(run.stream);
    double sum = 0;
    for (int i = 0; i < 13; ++i) {
      Picture s;
      synthetic(352, 288, 1, i, &s, 12, 0);
      sum += mvdtest::psnr(s.y.data(), d.pictures[size_t(i)].data(), s.y.size());
    }
    return sum / 13;
  };
  const double with = run_with(0), without = run_with(mve_opt_no_temporal);
  EXPECT_GT(with, without + 0.5) << with << " " << without;
}

}  // namespace

namespace {

// 24 pictures a second in a progressive 59.94 sequence: each picture is
// shown twice or three times (4 or 6 fields), with repeat_first_field set
// and top_field_first telling which.
TEST(MveStream, ProgressivePulldownRepeatsFrames) {
  Source src = moving(320, 176, 1, 8);
  mve_params p = base_params(320, 176, 4000000, 7, 12, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 4, true);
  mve_pulldown_ext pd{mve_tag_pulldown, nullptr, 1126125};
  m2.next = reinterpret_cast<ext_node*>(&pd);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src);
  ASSERT_EQ(run.error, 0);
  ASSERT_EQ(run.pictures.size(), 8u);
  ParsedStream ps = parse_stream(run.stream);
  std::map<int64_t, int> fields_by_pts;
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    const int fields = int((run.pictures[i].end_time - run.pictures[i].pts) / 225225);
    EXPECT_EQ(ps.pictures[i].rff, 1) << i;
    EXPECT_EQ(ps.pictures[i].tff, fields == 6 ? 1 : 0) << i;
    fields_by_pts[run.pictures[i].pts] = fields;
  }
  // In display order: 4, 6, 4, 6, ... fields (2.5 frames a picture).
  std::string pattern;
  for (const auto& [pts, fields] : fields_by_pts) pattern += char('0' + fields);
  EXPECT_EQ(pattern, "46464646");
  EXPECT_EQ(mvdtest::decode(run.stream).pictures.size(), 8u);
}

}  // namespace

namespace {

// Pictures the source marks as progressive frames in an interlaced
// sequence have frame prediction and frame DCT in every picture type, even
// when the coding node asks for field modes; the others follow the node.
TEST(MveStream, ProgressiveFramesOfAnInterlacedSequence) {
  Source src = moving(352, 288, 1, 10);
  src.tweak = [](mve_instance* inst, int n) { inst->progressive_frame_in = n % 2 == 0 ? 1 : 0; };
  mve_params p = base_params(352, 288, 3000000, 3, 6, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  mve_coding_ext coding{mve_tag_coding, nullptr, 0, -1, -1, -1, nullptr, nullptr};
  m2.next = reinterpret_cast<ext_node*>(&coding);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src, true);
  ASSERT_EQ(run.error, 0);
  ParsedStream ps = parse_stream(run.stream);
  ASSERT_EQ(ps.pictures.size(), 10u);
  std::set<int> progressive_types;
  for (const ParsedPicture& pic : ps.pictures) {
    EXPECT_EQ(pic.fpfd, pic.progressive_frame) << pic.temporal_reference << " type " << pic.type;
    if (pic.progressive_frame == 1) progressive_types.insert(pic.type);
  }
  EXPECT_EQ(progressive_types, (std::set<int>{1, 2, 3}));
  mvdtest::decoded d = mvdtest::decode(run.stream);
  ASSERT_EQ(d.error, 0);
  ASSERT_EQ(d.pictures.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    if (d.types[i] == 3) continue;
    auto it = run.recon.find(int64_t(i) * 1080000);
    ASSERT_NE(it, run.recon.end()) << i;
    EXPECT_TRUE(std::equal(it->second.y.begin(), it->second.y.end(), d.pictures[i].begin())) << i;
  }
}

// A progressive sequence says top_field_first only for a frame shown three
// times: every picture without repeat_first_field has it clear, whatever
// the field order of the node; the display times keep their fields.
TEST(MveStream, ProgressiveSequenceTopFieldFirst) {
  struct Case {
    const char* name;
    int frc, count;
    int32_t source_period;  // 0: no pulldown
    const char* fields;     // fields of each picture in display order
  };
  const Case cases[] = {
      {"720p at 59.94", 7, 6, 0, "222222"},
      {"24p coded at 29.97", 4, 8, 1126125, "22242224"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source src = moving(1280, 720, 1, c.count);
    mve_params p = base_params(1280, 720, 18000000, c.frc, 12, 3);
    mve_mpeg2_ext m2 = mpeg2_node(4, 6, true);
    m2.field_order = 1;
    mve_pulldown_ext pd{mve_tag_pulldown, nullptr, c.source_period};
    if (c.source_period) m2.next = reinterpret_cast<ext_node*>(&pd);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    ASSERT_EQ(run.error, 0);
    ASSERT_EQ(run.pictures.size(), size_t(c.count));
    ParsedStream ps = parse_stream(run.stream);
    ASSERT_EQ(ps.pictures.size(), size_t(c.count));
    const int64_t half = (c.frc == 7 ? 450450 : 900900) / 2;  // one field
    std::map<int64_t, int> fields_by_pts;
    for (size_t i = 0; i < ps.pictures.size(); ++i) {
      const int fields = int((run.pictures[i].end_time - run.pictures[i].pts) / half);
      EXPECT_EQ(ps.pictures[i].rff, fields > 2 ? 1 : 0) << i;
      EXPECT_EQ(ps.pictures[i].tff, fields == 6 ? 1 : 0) << i;
      fields_by_pts[run.pictures[i].pts] = fields;
    }
    std::string pattern;
    int64_t next_pts = 0;
    for (const auto& [pts, fields] : fields_by_pts) {
      EXPECT_EQ(pts, next_pts);
      next_pts = pts + fields * half;
      pattern += char('0' + fields);
    }
    EXPECT_EQ(pattern, c.fields);
    EXPECT_EQ(mvdtest::decode(run.stream).pictures.size(), size_t(c.count));
  }
}

}  // namespace
