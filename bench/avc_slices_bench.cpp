// The slice loop per 1080i frame, with CAVLC and with CABAC: the encoder
// codes an ffmpeg test pattern as field pictures; the slice stage is timed on its own while the
// decision copies one prepared intra 16x16 macroblock (coefficients and all), so the time is the
// loop's set-up, writing, storing and slice handling. Then the CAVLC slice loop over the
// decisions the encoder made for a real 1080i clip (see recorded_frame below).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "avc_recorded_clip.h"
#include "avce_api.h"
#include "avce_encoder.h"
#include "decision/neighbours.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/slice.h"
#include "picture/stages.h"
#include "residual/residual_coders.h"

// Under callgrind --instr-atstart=no only the recorded row's replays are
// instrumented, so that counting the slice stage skips the recording.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 6;
constexpr size_t kFrameBytes = size_t(kW) * kH * 3 / 2;
constexpr int32_t kPreparedQp = 40;

std::vector<uint8_t> clip;
double slice_seconds = 0;
int32_t picture_passes = 0;  // rate control may code a picture more than once

std::vector<uint8_t> LoadClip() {
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/bench-data";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/avc_slices_1080i.yuv";
  if (!std::filesystem::exists(path)) {
    const std::string cmd =
        "ffmpeg -y -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=50 "
        "-vf interlace=scan=tff -frames:v " +
        std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + path + ".tmp && mv " + path +
        ".tmp " + path;
    if (std::system(cmd.c_str()) != 0) return {};
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

int32_t input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  if (index >= kFrames) return 0;
  const uint8_t* f = clip.data() + size_t(index) * kFrameBytes;
  for (int y = 0; y < kH; ++y) std::memcpy(planes[0] + y * e->luma_pitch, f + y * kW, kW);
  const uint8_t* c = f + kW * kH;
  for (int p = 1; p < 3; ++p, c += kW / 2 * kH / 2)
    for (int y = 0; y < kH / 2; ++y)
      std::memcpy(planes[p] + y * e->chroma_pitch, c + y * (kW / 2), kW / 2);
  return 1;
}

// One intra 16x16 macroblock coded against a flat prediction, kept per
// worker and copied in for every macroblock. The first macroblock set up
// is the one prepared.
struct Prepared {
  const avce_picture_encoder* owner = nullptr;
  avce_macroblock mb;
};
thread_local Prepared prepared;

int32_t fixed_decision(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  // The arithmetic-coded writer's contexts come from the neighbour caches.
  if (pe->pps.entropy_coding_mode_flag) {
    md_load_neighbours(pe, pe->slice_type == 2 ? 0 : pe->slice_type == 0 ? 1 : 2);
    md_correct_neighbours_intra(pe);
  }
  if (prepared.owner != pe) {
    // Against the block's own mean: a residual of the texture alone, at
    // a QP that gives about x264's bits per macroblock on this clip.
    mb_set_qp(pe, kPreparedQp);
    int32_t sum = 0;
    for (uint8_t v : pe->src_y) sum += v;
    alignas(16) uint8_t flat[256];
    std::memset(flat, sum / 256, 256);
    tq_code_intra16x16(pe, flat);
    tq_code_chroma(pe);
    mb.intra16x16_mode = 2;
    mb.intra_chroma_mode = 0;
    std::memcpy(&prepared.mb, &mb, sizeof(mb));
    prepared.owner = pe;
  }
  std::memcpy(&mb.mb_shape, &prepared.mb.mb_shape,
              offsetof(avce_macroblock, nb_a_head) - offsetof(avce_macroblock, mb_shape));
  std::memcpy(mb.coeffs, prepared.mb.coeffs, size_t(pe->mb_record_size));
  mb_set_qp(pe, pe->mb_qp_next);
  return 0;
}

// The thread's processor time: other work on a shared machine does not
// count.
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

int32_t timed_slice(avce_picture_encoder* pe, int32_t first_mb) {
  if (first_mb == 0) ++picture_passes;
  const double t0 = thread_seconds();
  const int32_t r = slice_encode(pe, first_mb);
  slice_seconds += thread_seconds() - t0;
  return r;
}

void SliceLoop(benchmark::State& state) {
  clip = LoadClip();
  if (clip.size() < kFrameBytes * kFrames) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  avce_stages.code_slice = timed_slice;
  avce_stages.decide_mb = fixed_decision;
  int64_t frames = 0, bytes = 0, passes = 0;
  // A sum over the coded bytes: a change that must keep the output
  // bit-identical keeps this figure.
  uint32_t checksum = 0;
  for (auto _ : state) {
    avce_encoder_param p{};
    p.version = 1;
    p.profile_idc = 77;
    p.cabac = int32_t(state.range(0));
    p.level_idc = 40;
    p.width = kW;
    p.height = kH;
    p.bit_depth_luma = p.bit_depth_chroma = 8;
    p.chroma_format_idc = 1;
    p.interlace = 1;
    p.field_coding = 1;
    p.frame_rate_num = 25;
    p.frame_rate_den = 1;
    p.anchor_distance = 3;
    p.gop_length = 12;
    p.max_num_ref_frames = 2;
    p.bit_rate = 20000000;
    p.input_picture = input;
    p.preset = 2;
    avce_encoder* e = avce_init_encoder(&p);
    if (!e) {
      state.SkipWithError("the encoder refused the record");
      break;
    }
    avce_picture_encoder* pe = avce_init_picture_encoder(e);
    slice_seconds = 0;
    picture_passes = 0;
    for (int guard = 0; guard < 100; ++guard) {
      avce_encode_picture(pe);
      if (e->output.size == 0) break;
      bytes += e->output.size;
      for (int32_t i = 0; i < e->output.size; ++i)
        checksum = checksum * 31 + e->output.bitstream[i];
    }
    avce_deinit_picture_encoder(pe);
    avce_deinit_encoder(e);
    // Two field pictures a frame.
    state.SetIterationTime(picture_passes ? 2 * slice_seconds / picture_passes : 0);
    passes += picture_passes;
    frames += kFrames;
  }
  avce_stages = avce_default_stages();
  state.counters["passes/picture"] = frames ? double(passes) / double(2 * frames) : 0;
  state.counters["checksum"] = double(checksum & 0xFFFFFF);
  state.counters["kbit/frame"] = frames ? 8.0 * double(bytes) / double(frames) / 1000 : 0;
}

// Argument: the entropy coder, 0 CAVLC, 1 CABAC.
BENCHMARK(SliceLoop)
    ->ArgName("cabac")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The CAVLC slice loop over recorded decisions. The encoder codes the clip
// of avc_recorded_clip.h (HDTK_AVC_SLICES_CLIP names raw frames, else a
// test pattern) at HDTK_AVC_SLICES_KBIT kbit per frame (default 190, about
// what x264 --preset veryfast --no-cabac writes on such a clip) with its own
// decision, while a wrapper around the decision keeps what the loop reads of
// every decided macroblock in the order decided, rate control's repeated
// codings included; the reconstruction stays the decision's, as nothing in
// the loop reads it. The benchmark then codes the clip again with a
// decision that only loads the next kept macroblock, the slice stage timed
// as above, and checks that each replay decides the same macroblocks in the
// same order and gives the recorded stream byte for byte.
//
// A decision of the encoder's own leaves its macroblock in the cache; a
// replay has to bring it in from a log of tens of megabytes. So only what
// the loop (CAVLC writer, store) reads for the macroblock's kind is kept and
// loaded: the decisions (mb_shape up to the QPs) always; the reference and
// vector caches of inter macroblocks (vector prediction, the co-located
// store), list 1 only in B pictures; the coefficient-count and intra-mode
// caches where there is a residual or 4x4/8x8 intra modes; of the
// coefficients the DC lists and the 4x4 blocks of the 8x8 blocks and of the
// chroma AC the coded-block pattern sends, each list as its count and its
// levels alone. What the loop sets itself (neighbour pointers, field flags)
// or what only the arithmetic coder reads (vector differences, coded-block
// flags) is not kept: the replay check shows that nothing else is read.
constexpr size_t kHeadAt = offsetof(avce_macroblock, mb_shape);
constexpr size_t kHeadBytes = offsetof(avce_macroblock, nb_a_head) - kHeadAt;
constexpr size_t kMotionBytes = offsetof(avce_macroblock, mvd_cache);  // from the record's start
// List 0's part of the vector caches: the index caches (list 1's 30 bytes
// ride along), list 0's vectors; then the left column's extra entries.
constexpr size_t kMotionL0Bytes = offsetof(avce_macroblock, mv_cache) + sizeof(int16_t) * 2 * 30;
constexpr size_t kLeftDAt = offsetof(avce_macroblock, left_d_ref);
constexpr size_t kLeftDBytes = kMotionBytes - kLeftDAt;
static_assert(sizeof(avce_macroblock::mv_cache[0]) == sizeof(int16_t) * 2 * 30);
constexpr size_t kCountsAt = offsetof(avce_macroblock, nnz_cache);
constexpr size_t kCountsBytes = offsetof(avce_macroblock, intra_avail) - kCountsAt;
constexpr size_t kChromaAcRecord = 16;  // the first chroma 4x4 record
constexpr size_t kListBytes = 16 * sizeof(uint32_t);
// A list's load moves all 16 entries whatever its count: the log ends in
// this much slack so that the last one stays inside it.
constexpr size_t kLogSlack = kListBytes;

enum : uint16_t {
  kept_motion = 1,
  kept_counts = 2,
  kept_dc = 4,
  kept_chroma_ac = 8,  // bits 4..7: the luma 8x8 blocks
  kept_motion_l1 = 256,
};

struct kept_decision {
  int32_t mb_addr, cost;
  size_t offset;  // into decision_log::bytes
  uint16_t parts;
};

struct decision_log {
  std::vector<kept_decision> mbs;
  std::vector<uint8_t> bytes;
  uint32_t stream_sum = 0;
  int64_t stream_bytes = 0, qp_sum = 0;
  int32_t pictures = 0;  // field pictures in the stream
  size_t next = 0;
  std::string error;
};
decision_log* decisions = nullptr;
// Timestamp ticks in the replayed decision, counted on a pass of its own
// (the counting would slow the timed passes).
bool count_replay_ticks = false;
uint64_t replay_ticks = 0;
int32_t (*encoder_decision)(avce_picture_encoder* pe) = nullptr;

uint16_t kept_parts(const avce_macroblock& mb, int32_t slice_type) {
  const bool intra = (mb.mb_shape & 0xC0) != 0;
  const bool coeffs = mb.mb_shape != avce_shape_pcm && (mb.cbp || mb.mb_shape == avce_shape_i16x16);
  uint16_t parts = intra ? 0 : kept_motion;
  if (!intra && slice_type == 1) parts |= kept_motion_l1;
  if (coeffs || mb.mb_shape == avce_shape_i4x4 || mb.mb_shape == avce_shape_i8x8)
    parts |= kept_counts;
  if (coeffs) {
    if (mb.mb_shape == avce_shape_i16x16 || (mb.cbp & 0x30)) parts |= kept_dc;
    if (mb.cbp & 0x20) parts |= kept_chroma_ac;
    parts |= uint16_t((mb.cbp & 15) << 4);
  }
  return parts;
}

// The chroma AC records of the picture's format.
int32_t chroma_ac_records(const avce_picture_encoder* pe) {
  return int32_t((size_t(pe->mb_record_size) - offsetof(avce_coeffs, block)) /
                 (tq_record_words * sizeof(uint32_t))) -
         int32_t(kChromaAcRecord);
}

// The kept pieces of `mb` in order, appended to the log at `at`; returns
// the bytes.
size_t save_parts(uint8_t* at, const avce_macroblock& mb, uint16_t parts, int32_t chroma_records) {
  uint8_t* const start = at;
  const auto put = [&](const void* from, size_t bytes) {
    std::memcpy(at, from, bytes);
    at += bytes;
  };
  const auto put_list = [&](uint32_t count, const uint32_t* entries) {
    put(&count, sizeof(count));
    put(entries, count * sizeof(uint32_t));
  };
  const auto* base = reinterpret_cast<const uint8_t*>(&mb);
  put(base + kHeadAt, kHeadBytes);
  if (parts & kept_motion_l1) {
    put(base, kMotionBytes);
  } else if (parts & kept_motion) {
    put(base, kMotionL0Bytes);
    put(base + kLeftDAt, kLeftDBytes);
  }
  if (parts & kept_counts) put(base + kCountsAt, kCountsBytes);
  const avce_coeffs* c = tq_mb_coeffs(&mb);
  if (parts & kept_dc)
    for (int32_t p = 0; p < 3; ++p) put_list(c->dc_count[p], c->dc_list[p]);
  for (int32_t b8 = 0; b8 < 4; ++b8)
    if (parts & (16 << b8))
      for (int32_t b = 4 * b8; b < 4 * b8 + 4; ++b) put_list(tq_count(c, b), tq_entries(c, b));
  if (parts & kept_chroma_ac)
    for (int32_t b = 0; b < chroma_records; ++b)
      put_list(tq_count(c, int32_t(kChromaAcRecord) + b),
               tq_entries(c, int32_t(kChromaAcRecord) + b));
  return size_t(at - start);
}

// A kept list back into its count and entries: all 16 entries move (the
// loop reads only the counted ones), so the copy is four fixed moves.
[[gnu::always_inline]] inline const uint8_t* load_list(const uint8_t* at, uint32_t& count,
                                                       uint32_t* entries) {
  std::memcpy(&count, at, sizeof(count));
  std::memcpy(entries, at + sizeof(count), kListBytes);
  return at + sizeof(count) * (1 + count);
}

// The fixed pieces 32 bytes a move where the processor has them (every
// piece is at least 32 bytes; a piece's last move ends at its end); the
// library's copy of pieces this long is a string move, slow to start.
template <size_t N>
__attribute__((target("avx2"))) inline void copy_wide(uint8_t* dst, const uint8_t* src) {
  static_assert(N >= 32);
#pragma GCC unroll 32
  for (size_t i = 0; i + 32 <= N; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
  if constexpr (N % 32 != 0)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + N - 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + N - 32)));
}

template <size_t N>
inline void copy_plain(uint8_t* dst, const uint8_t* src) {
  std::memcpy(dst, src, N);
}

// The kept pieces from the log at `at` into `mb`.
template <bool Wide>
[[gnu::always_inline]] inline void load_parts(const uint8_t* at, avce_macroblock& mb,
                                              uint16_t parts, int32_t chroma_records) {
  uint8_t* const base = reinterpret_cast<uint8_t*>(&mb);
  const auto piece = [&]<size_t N>(uint8_t * dst) __attribute__((always_inline)) {
    if constexpr (Wide)
      copy_wide<N>(dst, at);
    else
      copy_plain<N>(dst, at);
    at += N;
  };
  piece.template operator()<kHeadBytes>(base + kHeadAt);
  if (parts & kept_motion_l1) {
    piece.template operator()<kMotionBytes>(base);
  } else if (parts & kept_motion) {
    piece.template operator()<kMotionL0Bytes>(base);
    piece.template operator()<kLeftDBytes>(base + kLeftDAt);
  }
  if (parts & kept_counts) piece.template operator()<kCountsBytes>(base + kCountsAt);
  avce_coeffs* c = tq_mb_coeffs(&mb);
  if (parts & kept_dc) {
#pragma GCC unroll 3
    for (int32_t p = 0; p < 3; ++p) at = load_list(at, c->dc_count[p], c->dc_list[p]);
  }
#pragma GCC unroll 4
  for (int32_t b8 = 0; b8 < 4; ++b8)
    if (parts & (16 << b8))
#pragma GCC unroll 4
      for (int32_t b = 4 * b8; b < 4 * b8 + 4; ++b)
        at = load_list(at, c->block[tq_record_words * b], tq_entries(c, b));
  if (parts & kept_chroma_ac)
    for (int32_t b = int32_t(kChromaAcRecord); b < int32_t(kChromaAcRecord) + chroma_records; ++b)
      at = load_list(at, c->block[tq_record_words * b], tq_entries(c, b));
}

__attribute__((target("avx2"))) void load_parts_wide(const uint8_t* at, avce_macroblock& mb,
                                                     uint16_t parts, int32_t chroma_records) {
  load_parts<true>(at, mb, parts, chroma_records);
}

void load_parts_plain(const uint8_t* at, avce_macroblock& mb, uint16_t parts,
                      int32_t chroma_records) {
  load_parts<false>(at, mb, parts, chroma_records);
}

const bool wide_loads = __builtin_cpu_supports("avx2");

int32_t recording_decision(avce_picture_encoder* pe) {
  const int32_t cost = encoder_decision(pe);
  decision_log& d = *decisions;
  const avce_macroblock& mb = pe->mb;
  kept_decision k{pe->mb_addr, cost, d.bytes.size(), kept_parts(mb, pe->slice_type)};
  d.bytes.resize(k.offset + avce_mb_trial_bytes + size_t(pe->mb_record_size) + kLogSlack);
  d.bytes.resize(k.offset +
                 save_parts(d.bytes.data() + k.offset, mb, k.parts, chroma_ac_records(pe)));
  d.mbs.push_back(k);
  d.qp_sum += mb.qp;
  return cost;
}

// The replay asks for the log this far ahead of the macroblock it loads
// (about three macroblocks), a fixed run of lines a macroblock a little
// longer than a macroblock's mean share (329 bytes).
constexpr uintptr_t kAheadBytes = 1024;
constexpr int32_t kAheadLines = 6;

int32_t replayed_decision(avce_picture_encoder* pe) {
  const uint64_t t0 = count_replay_ticks ? __rdtsc() : 0;
  decision_log& d = *decisions;
  const size_t n = d.mbs.size();
  size_t i = d.next++;
  if (i >= n || d.mbs[i].mb_addr != pe->mb_addr) [[unlikely]] {
    if (d.error.empty())
      d.error = "the replay left the recorded decisions at decision " + std::to_string(i);
    // Off the record, the last kept macroblock keeps the encoder going.
    if (i >= n) i = n - 1;
  }
  const kept_decision& k = d.mbs[i];
  // The log is read once, front to back, between the loop's own streams:
  // the lines ahead are asked for now, without a loop or a test, so that
  // they are in the cache by the time they are loaded, as a decision's own
  // results would be (asking past the log's end is harmless).
  const uintptr_t ahead = (uintptr_t(d.bytes.data() + k.offset) + kAheadBytes) & ~uintptr_t(63);
#pragma GCC unroll 8
  for (int32_t line = 0; line < kAheadLines; ++line)
    _mm_prefetch(reinterpret_cast<const char*>(ahead + 64 * uintptr_t(line)), _MM_HINT_T0);
  if (wide_loads)
    load_parts_wide(d.bytes.data() + k.offset, pe->mb, k.parts, chroma_ac_records(pe));
  else
    load_parts_plain(d.bytes.data() + k.offset, pe->mb, k.parts, chroma_ac_records(pe));
  if (count_replay_ticks) replay_ticks += __rdtsc() - t0;
  return k.cost;
}

// Codes the clip once with the stages as set; the stream's sum, bytes and
// field pictures into `d`.
bool code_clip(int32_t bit_rate, decision_log& d) {
  avce_encoder_param p = avc_recorded_clip::param(0, bit_rate);
  avce_encoder* e = avce_init_encoder(&p);
  if (!e) {
    d.error = "the encoder refused the record";
    return false;
  }
  avce_picture_encoder* pe = avce_init_picture_encoder(e);
  if (!pe) {
    avce_deinit_encoder(e);
    d.error = "no picture encoder";
    return false;
  }
  d.stream_sum = 0;
  d.stream_bytes = 0;
  d.pictures = 0;
  for (int guard = 0; guard < 200; ++guard) {
    avce_encode_picture(pe);
    if (e->output.size == 0) break;
    d.stream_bytes += e->output.size;
    d.pictures++;
    for (int32_t i = 0; i < e->output.size; ++i)
      d.stream_sum = d.stream_sum * 31 + e->output.bitstream[i];
  }
  avce_deinit_picture_encoder(pe);
  avce_deinit_encoder(e);
  return true;
}

int32_t recorded_bit_rate() {
  const char* kbit = std::getenv("HDTK_AVC_SLICES_KBIT");
  const double per_frame = kbit ? std::atof(kbit) : 190.0;
  return int32_t(per_frame * 1000 * avc_recorded_clip::kRateNum / avc_recorded_clip::kRateDen);
}

decision_log* record_decisions() {
  static decision_log* kept = nullptr;
  if (kept) return kept;
  kept = new decision_log;
  if (!avc_recorded_clip::load("HDTK_AVC_SLICES_CLIP")) {
    kept->error = "no clip (ffmpeg, or HDTK_AVC_SLICES_CLIP)";
    return kept;
  }
  encoder_decision = avce_stages.decide_mb;
  decisions = kept;
  avce_stages.decide_mb = recording_decision;
  code_clip(recorded_bit_rate(), *kept);
  kept->bytes.resize(kept->bytes.size() + kLogSlack);
  avce_stages.decide_mb = encoder_decision;
  decisions = nullptr;
  return kept;
}

// The ticks between two timestamp reads with nothing between them: the
// smallest of many tries (the reads' own cost, without interruptions).
double timestamp_pair_ticks() {
  uint64_t best = UINT64_MAX;
  for (int32_t k = 0; k < 100000; ++k) {
    const uint64_t t0 = __rdtsc();
    const uint64_t t1 = __rdtsc();
    if (t1 - t0 < best) best = t1 - t0;
  }
  return double(best);
}

// Runs `replay` (which leaves its error in d.error) in a child process
// under a time limit; the error, or why the child ended, else empty.
template <class F>
std::string replay_in_child(const F& replay, const decision_log& d) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe for the replay check";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return "no process for the replay check";
  }
  if (child == 0) {
    close(fds[0]);
    alarm(600);  // a loop sent astray may never end
    const bool ok = replay();
    const std::string& e = d.error;
    if (!ok && !e.empty()) (void)!write(fds[1], e.data(), e.size());
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::string message;
  char buffer[256];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof(buffer))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    message.append(buffer, size_t(got));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    return "the replay check ended on signal " + std::to_string(WTERMSIG(status)) +
           ": the kept pieces miss something the slice loop reads";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return message.empty() ? "the replay check failed" : message;
  return {};
}

// Per 1080i frame (two field picture passes): the slice stage's time, with
// the mean QP, the stream's bits per frame and rate control's passes.
void recorded_frame(benchmark::State& state) {
  decision_log& d = *record_decisions();
  if (!d.error.empty() || d.mbs.empty()) {
    state.SkipWithError(d.error.empty() ? "nothing recorded" : d.error.c_str());
    return;
  }
  const avce_picture_stages stages = avce_stages;
  avce_stages.decide_mb = replayed_decision;
  avce_stages.code_slice = timed_slice;
  decisions = &d;
  decision_log replay;
  int32_t passes = 0;
  // Codes the clip on the recorded decisions; false (and the error in d)
  // when the replay left them or wrote another stream.
  const auto replay_clip = [&] {
    d.next = 0;
    slice_seconds = 0;
    picture_passes = 0;
    code_clip(recorded_bit_rate(), replay);
    if (d.error.empty() && d.next != d.mbs.size()) d.error = "the replay made fewer decisions";
    if (d.error.empty() &&
        (replay.stream_sum != d.stream_sum || replay.stream_bytes != d.stream_bytes))
      d.error = "the replay wrote another stream";
    passes = picture_passes;
    return d.error.empty();
  };
  // The first replay runs in a child process: kept pieces that miss
  // something the loop reads leave it stale or foreign values, which may
  // send the loop off the end of a table rather than to another stream, and
  // the check has to fail then too, not take the benchmark down.
  if (const std::string failed = replay_in_child(replay_clip, d); !failed.empty()) {
    avce_stages = stages;
    decisions = nullptr;
    state.SkipWithError(failed.c_str());
    return;
  }
  const double rate = avc_recorded_clip::tick_rate();
  CALLGRIND_START_INSTRUMENTATION;
  count_replay_ticks = true;
  replay_ticks = 0;
  const bool replayed = replay_clip();
  count_replay_ticks = false;
  // Less the ticks the timestamp reads themselves take, once a decision:
  // at tens of ticks a pair they would be a good part of the figure.
  const double own_ticks = double(d.mbs.size()) * timestamp_pair_ticks();
  const double net_ticks = double(replay_ticks) > own_ticks ? double(replay_ticks) - own_ticks : 0;
  const double replay_ms = passes ? 2000 * net_ticks / rate / passes : 0;
  for (auto _ : state) {
    if (!replayed || !replay_clip()) break;
    state.SetIterationTime(picture_passes ? 2 * slice_seconds / picture_passes : 0);
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  avce_stages = stages;
  decisions = nullptr;
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  const double frames = d.pictures / 2.0;
  state.counters["QP"] = double(d.qp_sum) / double(d.mbs.size());
  state.counters["kbit/frame"] = 8.0 * double(d.stream_bytes) / frames / 1000;
  state.counters["passes/picture"] = double(passes) / double(d.pictures);
  state.counters["checksum"] = double(d.stream_sum & 0xFFFFFF);
  // The replayed decision's own time, on the untimed pass (a decision of the
  // encoder's own would leave its macroblock in the cache), less the
  // timestamps'.
  state.counters["replay_ms"] = replay_ms;
  state.counters["kept B/mb"] = double(d.bytes.size()) / double(d.mbs.size());
}
BENCHMARK(recorded_frame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
