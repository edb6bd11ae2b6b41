// deblock_picture on a 1920x1088 frame decoded from a libx264 stream, with
// macroblock records mixing intra, P and B macroblocks at QP 26 to 34, as a
// frame picture and as an MBAFF frame with random field pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "hdtk_test/byte_digest.h"
#include "deblock/deblock.h"
#include "plat/cpu.h"
#include "support/mb_stream.h"

// Under callgrind --instr-atstart=no only the filtering is instrumented, so
// that counting instructions skips the minutes of making the stream.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

constexpr int kW = 1920, kH = 1088, kMbW = kW / 16, kMbH = kH / 16;

// FNV-1a over the filtered samples, shown in the label so that a change
// meant to keep the output can be checked at every level.
constexpr uint64_t kHashStart = kFnv1aPinnedStart;

std::string Label(uint64_t hash) {
  return std::string(plat::cpuLevelName(plat::cpuLevel())) + " out " + DigestHex(hash);
}

std::vector<uint8_t> FrameBytes() {
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/avc_deblock_1920x1088.yuv";
  if (!std::filesystem::exists(path)) {
    const std::string cmd =
        "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1088:rate=25 "
        "-frames:v 13 -c:v libx264 -preset veryfast -qp 30 -f h264 - | "
        "ffmpeg -y -nostdin -loglevel error -f h264 -i - -vf 'select=eq(n\\,12)' -frames:v 1 "
        "-pix_fmt yuv420p -f rawvideo " +
        path + ".tmp && mv " + path + ".tmp " + path;
    if (std::system(cmd.c_str()) != 0) return {};
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

struct Frame {
  std::vector<uint8_t> yuv;
  std::vector<avce_mb_info> mbs;
  std::vector<int16_t> mv[2];
  std::vector<int32_t> ref[2];
};

Frame MakeFrame(bool mbaff) {
  Frame f;
  f.yuv = FrameBytes();
  std::mt19937 rng(5);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Statistics near those of the peer's stream (a fast encoder at QP 30):
  // one macroblock in twenty intra, three in four without residual, motion
  // that is smooth across the picture with a jump now and then.
  f.mbs.resize(kMbW * kMbH);
  const size_t blocks = size_t(16) * f.mbs.size();
  for (int l = 0; l < 2; ++l) {
    f.mv[l].assign(2 * blocks, 0);
    f.ref[l].assign(blocks, l == 0 ? 0 : -1);
  }
  for (size_t i = 0; i < f.mbs.size(); ++i) {
    avce_mb_info& m = f.mbs[i];
    const int kind = rnd(0, 19);
    m.mb_type = kind < 1 ? 0x40 : 0x01;
    m.transform_8x8 = uint8_t(rnd(0, 1));
    m.qp_y = int8_t(rnd(26, 34));
    m.qp_cb = m.qp_cr = int8_t(m.qp_y - 1);
    m.field = mbaff ? ((i & 1) ? f.mbs[i - 1].field : uint8_t(rnd(0, 1))) : 0;
    m.coded_mask = kind < 15 ? 0 : uint16_t(rnd(0, 0xFFFF) & rnd(0, 0xFFFF) & rnd(0, 0xFFFF));
    const int mbx = mbaff ? int(i / 2) % kMbW : int(i) % kMbW;
    const int mby = mbaff ? 2 * (int(i / 2) / kMbW) + int(i & 1) : int(i) / kMbW;
    const bool jump = rnd(0, 7) == 0;
    const int16_t mvx = int16_t(mbx / 8 + (jump ? rnd(-12, 12) : 0));
    const int16_t mvy = int16_t(mby / 8 + (jump ? rnd(-12, 12) : 0));
    const bool bi = rnd(0, 3) == 0;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        const size_t b = size_t(4 * mby + r) * 4 * kMbW + 4 * mbx + c;
        f.mv[0][2 * b] = mvx;
        f.mv[0][2 * b + 1] = mvy;
        if (bi) {
          f.ref[1][b] = 1;
          f.mv[1][2 * b] = int16_t(-mvx);
          f.mv[1][2 * b + 1] = int16_t(-mvy);
        }
      }
  }
  return f;
}

void Run(benchmark::State& state, bool mbaff) {
  Frame f = MakeFrame(mbaff);
  if (f.yuv.size() != size_t(kW) * kH * 3 / 2) {
    state.SkipWithError("ffmpeg could not make the frame");
    return;
  }
  std::vector<uint8_t> work = f.yuv;
  avce_sps sps{};
  sps.chroma_format_idc = 1;
  sps.bit_depth_luma = sps.bit_depth_chroma = 8;
  sps.pic_width_in_mbs = kMbW;
  sps.mb_adaptive_frame_field_flag = mbaff;
  coded_picture pic{};
  pic.width = kW;
  pic.height = kH;
  pic.y = work.data();
  pic.cb = pic.y + kW * kH;
  pic.cr = pic.cb + kW * kH / 4;
  pic.stride_y = kW;
  pic.stride_cb = pic.stride_cr = kW / 2;
  pic.mb_info = f.mbs.data();
  pic.mv_l0 = reinterpret_cast<int16_t(*)[2]>(f.mv[0].data());
  pic.mv_l1 = reinterpret_cast<int16_t(*)[2]>(f.mv[1].data());
  pic.ref_id_l0 = f.ref[0].data();
  pic.ref_id_l1 = f.ref[1].data();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), f.yuv.data(), work.size());
    state.ResumeTiming();
    deblock_picture(&sps, &pic, 1);
    benchmark::ClobberMemory();
  }
  state.SetLabel(Label(Fnv1a(work.data(), work.size(), kHashStart)));
}

void BM_deblock_1080p(benchmark::State& state) { Run(state, false); }
void BM_deblock_1080i_mbaff(benchmark::State& state) { Run(state, true); }

// A 1920x1088 stream like a camcorder's at QP 26..34: intra pictures of
// I_16x16 macroblocks, then P pictures moving smoothly with a jump now and
// then, a third of the macroblocks with residual and one in twenty intra.
avce_test::StreamResult MakeStream() {
  using namespace avce_test;
  std::mt19937 rng(9);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  StreamPlan s;
  s.width_mbs = kMbW;
  s.height_mbs = kMbH;
  s.chroma_format = 1;
  s.transform_8x8 = true;
  s.cb_offset = s.cr_offset = 0;
  s.keep_filter_inputs = true;
  const int frames = 40;
  for (int f = 0; f < frames; ++f) {
    PicturePlan p;
    p.type = f == 0 ? 2 : 0;
    p.idr = f == 0;
    p.display = f;
    SlicePlan sl;
    sl.qp = 30;
    p.slices.push_back(sl);
    p.mbs.resize(kMbW * kMbH);
    p.pcm.resize(p.mbs.size());
    int qp = sl.qp;
    const int pan_x = 8 * rnd(-2, 2), pan_y = 8 * rnd(-1, 1);
    for (int mb = 0; mb < kMbW * kMbH; ++mb) {
      MbPlan& m = p.mbs[mb];
      const int delta = std::clamp(rnd(-2, 2), 26 - qp, 34 - qp);
      if (p.type == 2 || rnd(0, 19) == 0) {
        m.kind = MbPlan::kI16;
        const bool top = mb >= kMbW, left = mb % kMbW > 0;
        m.luma_pred = uint8_t(top && rnd(0, 2) == 0 ? 0 : (left && rnd(0, 1) ? 1 : 2));
        m.chroma_pred = uint8_t(left && rnd(0, 1) ? 1 : 0);
        m.qp_delta = delta;
        qp += delta;
        continue;
      }
      m.kind = MbPlan::kP16;
      m.ref[0] = int8_t(f > 1 && rnd(0, 9) == 0 ? 1 : 0);
      const bool jump = rnd(0, 9) == 0;
      m.mv[0][0] = int16_t(pan_x + (jump ? 8 * rnd(-4, 4) : 0));
      m.mv[0][1] = int16_t(pan_y + (jump ? 8 * rnd(-4, 4) : 0));
      if (rnd(0, 2) == 0) {
        m.t8x8 = rnd(0, 1);
        m.coded = uint16_t(rnd(0, 0xFFFF) & rnd(0, 0xFFFF) & (m.t8x8 ? 0x0505 : 0xFFFF));
        m.negative = uint16_t(rnd(0, 0xFFFF));
        if (m.coded) {
          m.qp_delta = delta;
          qp += delta;
        }
      }
    }
    s.pictures.push_back(std::move(p));
  }
  StreamResult r = build_stream(s);
  const std::string path = std::string(HDTK_BINARY_DIR) + "/bench-data/avc_deblock_stream.264";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(r.bytes.data()), std::streamsize(r.bytes.size()));
  return r;
}

// Per picture of that stream, as ffmpeg's decode filters it. Cold: every
// picture and its motion come from memory, as after coding a whole stream.
// Warm: each picture's samples and motion are copied just before it is
// filtered, as in an encoder that filters the picture it has just coded
// (and as the peer's decoder filters each row it has just decoded).
void RunStream(benchmark::State& state, bool warm) {
  static const avce_test::StreamResult stream = MakeStream();
  if (!stream.error.empty() || stream.filter_inputs.empty()) {
    state.SkipWithError("the stream could not be made");
    return;
  }
  struct Work {
    avce_test::Frame picture;
    std::vector<avce_mb_info> mbs;
    std::vector<int16_t> mv[2];
    std::vector<int32_t> ref[2];
  };
  std::vector<Work> work(stream.filter_inputs.size());
  auto refresh = [&](size_t i) {
    const auto& in = stream.filter_inputs[i];
    Work& w = work[i];
    w.picture = in.picture;
    w.mbs = in.mbs;
    for (int l = 0; l < 2; ++l) {
      w.mv[l] = in.mv[l];
      w.ref[l] = in.ref[l];
    }
  };
  for (size_t i = 0; i < work.size(); ++i) refresh(i);
  CALLGRIND_START_INSTRUMENTATION;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      for (size_t i = 0; i < work.size(); ++i) work[i].picture = stream.filter_inputs[i].picture;
      state.ResumeTiming();
    }
    for (size_t i = 0; i < work.size(); ++i) {
      if (warm) {
        state.PauseTiming();
        refresh(i);
        state.ResumeTiming();
      }
      Work& w = work[i];
      coded_picture pic{};
      pic.width = kW;
      pic.height = kH;
      pic.y = w.picture.plane[0].data();
      pic.cb = w.picture.plane[1].data();
      pic.cr = w.picture.plane[2].data();
      pic.stride_y = kW;
      pic.stride_cb = pic.stride_cr = kW / 2;
      pic.mb_info = w.mbs.data();
      pic.mv_l0 = reinterpret_cast<int16_t(*)[2]>(w.mv[0].data());
      pic.mv_l1 = reinterpret_cast<int16_t(*)[2]>(w.mv[1].data());
      pic.ref_id_l0 = w.ref[0].data();
      pic.ref_id_l1 = w.ref[1].data();
      deblock_picture(&stream.filter_inputs[i].sps, &pic, stream.filter_inputs[i].slice_type);
    }
    benchmark::ClobberMemory();
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  state.counters["ms_per_picture"] =
      benchmark::Counter(double(work.size()) * 1e-3, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  uint64_t hash = kHashStart;
  for (const Work& w : work)
    for (const auto& plane : w.picture.plane) hash = Fnv1a(plane.data(), plane.size(), hash);
  state.SetLabel(Label(hash));
}

void BM_deblock_stream_1080p(benchmark::State& state) { RunStream(state, false); }
void BM_deblock_stream_1080p_warm(benchmark::State& state) { RunStream(state, true); }

BENCHMARK(BM_deblock_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deblock_stream_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deblock_stream_1080p_warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deblock_1080i_mbaff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
