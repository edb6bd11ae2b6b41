// The arithmetic coder per bin: context-coded bins whose outcomes follow
// their contexts' probabilities (as real residual data mostly does) and
// equiprobable bypass bins. Then the residual writers over the blocks of a
// 1080i picture (8160 macroblocks of 4:2:0, 24 blocks each) with
// run-level lists drawn at mid-range QP densities, in time per picture.
// Last, the macroblock writer over the decisions the encoder made for real
// 1080i frames (see recorded_frame below), and the dry run that counts the
// same macroblocks as the mode decision counts its trials.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "avc_recorded_clip.h"
#include "hdtk_test/byte_digest.h"
#include "avce_api.h"
#include "avce_encoder.h"
#include "cabac/cabac.h"
#include "cabac/cabac_contexts.h"
#include "cabac/cabac_elements.h"
#include "cabac/cabac_macroblock.h"
#include "estimate/cabac_dry_run.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"

// Under callgrind --instr-atstart=no only the replays are instrumented, so
// that counting the writer's instructions skips the minutes of recording.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

constexpr int32_t kBins = 1 << 20;

// The digest of the coded bytes, shown as the label: a change to the coder
// that must keep its output is checked against the previous build's label.
void label_digest(benchmark::State& state, const uint8_t* p, int32_t n) {
  state.SetLabel("bytes " + DigestHex(Fnv1a(p, size_t(n))));
}

struct decision_bin {
  uint8_t slot;
  uint8_t bin;
};

// Bins drawn from each context's current probability, as a decoder would
// see them, so the states wander as in real coding.
std::vector<decision_bin> decision_stream() {
  std::mt19937 rng(3);
  std::vector<uint8_t> ctx(64);
  for (auto& s : ctx) s = uint8_t(rng() % 126);
  std::vector<decision_bin> out(kBins);
  for (auto& d : out) {
    d.slot = uint8_t(rng() % 64);
    const int p = ctx[d.slot] >> 1, mps = ctx[d.slot] & 1;
    const double p_lps = 0.5 * std::pow(0.9492, p);
    d.bin = uint8_t(std::uniform_real_distribution<double>(0, 1)(rng) < p_lps ? 1 - mps : mps);
    ctx[d.slot] =
        uint8_t(d.bin == mps ? std::min(p + 1, 62) * 2 + mps : std::max(p - 2, 0) * 2 + mps);
  }
  return out;
}

void decision(benchmark::State& state) {
  const std::vector<decision_bin> bins = decision_stream();
  std::vector<uint8_t> buf(kBins / 2);
  uint8_t ctx[64];
  int32_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; i++) ctx[i] = uint8_t(i % 63 * 2);
    avce_cabac c{};
    cabac_attach(&c, buf.data(), int32_t(buf.size()));
    cabac_init_engine(&c);
    // As the element writers code: on the interval held in registers.
    avce_cabac_run r = cabac_run_begin(&c);
    for (const decision_bin& d : bins) cabac_encode_decision(&r, d.bin, &ctx[d.slot]);
    cabac_run_end(&c, r);
    cabac_encode_terminate(&c, 1);
    cabac_flush(&c);
    benchmark::DoNotOptimize(c.bw.byte_pos);
    bytes = c.bw.byte_pos;
  }
  label_digest(state, buf.data(), bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kBins);
}
BENCHMARK(decision)->Unit(benchmark::kMillisecond);

void bypass(benchmark::State& state) {
  std::mt19937 rng(4);
  std::vector<uint8_t> bins(kBins);
  for (auto& b : bins) b = uint8_t(rng() & 1);
  std::vector<uint8_t> buf(kBins / 4);
  int32_t bytes = 0;
  for (auto _ : state) {
    avce_cabac c{};
    cabac_attach(&c, buf.data(), int32_t(buf.size()));
    cabac_init_engine(&c);
    avce_cabac_run r = cabac_run_begin(&c);
    for (uint8_t b : bins) cabac_encode_bypass(&r, b);
    cabac_run_end(&c, r);
    cabac_encode_terminate(&c, 1);
    cabac_flush(&c);
    benchmark::DoNotOptimize(c.bw.byte_pos);
    bytes = c.bw.byte_pos;
  }
  label_digest(state, buf.data(), bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * kBins);
}
BENCHMARK(bypass)->Unit(benchmark::kMillisecond);

struct block {
  uint8_t cat;
  uint8_t count;
  uint32_t entries[16];
};

// Mostly sparse blocks, as at QP 22..34: a third empty, the rest with a
// few small levels near the start of the scan.
std::vector<block> picture_blocks(int32_t qp) {
  std::mt19937 rng{uint32_t(qp)};
  const int32_t mbs = 120 * 68;
  std::vector<block> out;
  out.reserve(size_t(mbs) * 25);
  const double keep = std::pow(0.89, qp - 22);  // fewer levels at higher QP
  for (int32_t m = 0; m < mbs; m++) {
    for (int32_t b = 0; b < 25; b++) {
      block k{};
      k.cat = uint8_t(b < 16 ? 2 : b < 24 ? 4 : 3);
      const int32_t positions = k.cat == 2 ? 16 : k.cat == 4 ? 15 : 4;
      uint32_t zeros = 0;
      for (int32_t p = 0; p < positions; p++) {
        const double prob = keep * 0.7 * std::exp(-0.25 * p);
        if (std::uniform_real_distribution<double>(0, 1)(rng) >= prob) {
          zeros++;
          continue;
        }
        uint32_t mag = 1;
        while (rng() % 4 == 0) mag++;
        k.entries[k.count++] = mag | ((rng() & 1) << 16) | (zeros << 24);
        zeros = 0;
      }
      out.push_back(k);
    }
  }
  return out;
}

void residual_picture(benchmark::State& state) {
  const std::vector<block> blocks = picture_blocks(int32_t(state.range(0)));
  std::vector<uint8_t> buf(8 << 20);
  std::vector<uint8_t> ctx(avce_cabac_slots);
  uint8_t dc_inc[16];
  int32_t dc_last;
  cabac_chroma_dc_table(1, dc_inc, &dc_last);
  int64_t bytes = 0;
  for (auto _ : state) {
    cabac_init_context_states(ctx.data(), 0, 0, int32_t(state.range(0)));
    avce_cabac c{};
    cabac_attach(&c, buf.data(), int32_t(buf.size()));
    cabac_init_engine(&c);
    int32_t n = 0;
    for (const block& k : blocks)
      cabac_write_residual(&c, ctx.data(), k.cat, 0, k.entries, k.count, n++ & 3, dc_inc, dc_last);
    cabac_encode_terminate(&c, 1);
    cabac_flush(&c);
    bytes = c.bw.byte_pos;
  }
  state.counters["KB"] = double(bytes) / 1024;
}
BENCHMARK(residual_picture)->Arg(22)->Arg(28)->Arg(34)->Unit(benchmark::kMillisecond);

// cabac_write_macroblock over recorded decisions. The encoder codes 15
// 1080i frames, one group of pictures, as field pictures (CABAC, M = 3, two
// references, four slices, the default decision level) at a given bit rate,
// so that the figures per frame are a group's mix of I, P and B pictures;
// the write probe copies every macroblock record and the coder's state just
// before it is written. The benchmark then writes the same macroblocks
// again on the same picture encoder, each slice from its recorded start,
// and checks that the coder reaches every recorded state (the same bins
// were coded). Only the writer calls are timed; the copy into the record is
// not. Clip: raw 1920x1080 4:2:0 frames from HDTK_AVC_CABAC_CLIP, else an
// ffmpeg test pattern.
struct coder_state {
  uint32_t range, low, outstanding, held;
  int32_t bits_left, held_count;
  bool operator==(const coder_state&) const = default;
};
coder_state state_of(const avce_cabac& c) {
  return {c.range, c.low, c.outstanding, c.bw.bit_acc, c.bits_left, c.bw.bit_count};
}

struct recorded_mb {
  size_t offset;        // of the record's bytes in recorded_clip::bytes
  int32_t slice_start;  // index into recorded_clip::slice_ctx, or -1
  int32_t mb_addr, qp, qp_delta, prev_qp_delta;
  int32_t slice_type, field_coded, ref_count[2];
  bool left;
  coder_state before;
  int32_t bits;  // cabac_bit_count added by the write
};

struct recorded_clip {
  int32_t rate = 0;
  avce_encoder* e = nullptr;
  avce_picture_encoder* pe = nullptr;
  size_t record_bytes = 0;
  std::vector<uint8_t> bytes;
  std::vector<recorded_mb> mbs;
  std::vector<std::vector<uint8_t>> slice_ctx;
  int32_t pictures = 0;     // field pictures
  int32_t picture_mbs = 0;  // macroblocks recorded in the current picture
  int32_t last_slice = -1, last_picture = -1;
  std::string error;
  ~recorded_clip() {
    if (pe) avce_deinit_picture_encoder(pe);
    if (e) avce_deinit_encoder(e);
  }
};
recorded_clip* recording = nullptr;

void record_probe(avce_picture_encoder* pe, int32_t after) {
  recorded_clip& r = *recording;
  if (after) {
    r.mbs.back().bits = cabac_bit_count(&pe->slice_writer) - r.mbs.back().bits;
    return;
  }
  if (pe->mbaff) {
    r.error = "MBAFF pictures are not recorded";
    return;
  }
  // A picture coded again by rate control, or a macroblock written again
  // after a roll-back, replaces what was recorded of it.
  if (pe->mb_addr == 0 && r.picture_mbs) {
    r.mbs.resize(r.mbs.size() - size_t(r.picture_mbs));
    r.bytes.resize(r.mbs.size() * r.record_bytes);
    r.picture_mbs = 0;
    r.last_slice = -1;
  } else if (r.picture_mbs && r.mbs.back().mb_addr == pe->mb_addr) {
    r.mbs.pop_back();
    r.bytes.resize(r.mbs.size() * r.record_bytes);
    r.picture_mbs--;
  }
  recorded_mb m{};
  m.offset = r.bytes.size();
  r.bytes.insert(r.bytes.end(), reinterpret_cast<const uint8_t*>(&pe->mb),
                 reinterpret_cast<const uint8_t*>(&pe->mb) + r.record_bytes);
  m.slice_start = -1;
  if (pe->mb.slice_num != r.last_slice || r.picture_mbs == 0) {
    m.slice_start = int32_t(r.slice_ctx.size());
    r.slice_ctx.emplace_back(pe->cabac_ctx, pe->cabac_ctx + sizeof(pe->cabac_ctx));
    r.last_slice = pe->mb.slice_num;
  }
  m.mb_addr = pe->mb_addr;
  m.qp = pe->mb.qp;
  const avce_cabac_mb_args a = mb_cabac_args(pe);
  m.qp_delta = a.mb_qp_delta;
  m.prev_qp_delta = a.prev_mb_qp_delta;
  m.slice_type = pe->slice_type;
  m.field_coded = pe->field_coded;
  m.ref_count[0] = pe->mb_ref_count[0];
  m.ref_count[1] = pe->mb_ref_count[1];
  m.left = pe->mb_ctx.left != nullptr;
  m.before = state_of(pe->slice_writer);
  m.bits = cabac_bit_count(&pe->slice_writer);
  r.mbs.push_back(m);
  r.picture_mbs++;
}

// Codes the clip at `rate` Mbit/s and keeps what the write probe saw.
recorded_clip* record_clip(int32_t rate) {
  static recorded_clip* kept = nullptr;
  if (kept && kept->rate == rate) return kept;
  delete kept;
  kept = new recorded_clip;
  recorded_clip& r = *kept;
  r.rate = rate;
  if (!avc_recorded_clip::load("HDTK_AVC_CABAC_CLIP")) {
    r.error = "no clip (ffmpeg, or HDTK_AVC_CABAC_CLIP)";
    return kept;
  }
  avce_encoder_param p = avc_recorded_clip::param(1, rate * 1000000);
  r.e = avce_init_encoder(&p);
  if (!r.e) {
    r.error = "the encoder refused the record";
    return kept;
  }
  r.pe = avce_init_picture_encoder(r.e);
  if (!r.pe) {
    r.error = "no picture encoder";
    return kept;
  }
  r.record_bytes = offsetof(avce_macroblock, coeffs) + size_t(r.pe->mb_record_size);
  recording = &r;
  mb_write_probe = record_probe;
  for (int guard = 0; guard < 100; ++guard) {
    r.picture_mbs = 0;
    avce_encode_picture(r.pe);
    if (r.e->output.size == 0) break;
    r.pictures++;
  }
  mb_write_probe = [](avce_picture_encoder*, int32_t) {};
  recording = nullptr;
  return kept;
}

using mb_writer = void (*)(avce_picture_encoder*, const avce_cabac_mb_args&);

// A writer that writes nothing: what timing each call costs by itself.
[[gnu::noinline]] void no_writer(avce_picture_encoder* pe, const avce_cabac_mb_args&) {
  asm volatile("" : : "r"(pe) : "memory");
}

// The timestamp ticks of one call. The set-up before it copies a record
// of a few kilobytes from a recording far larger than the caches, and the
// timestamp read does not wait for it: unfenced, the copy's pending loads
// and stores ran on into each timed call (about four fifths of a no-op
// writer's figure). The fences let the set-up finish first; the call
// starts after the start read, and the closing read waits for the call's
// own instructions.
template <class Call>
[[gnu::always_inline]] inline uint64_t fenced_ticks(Call&& call) {
  _mm_mfence();
  _mm_lfence();
  const uint64_t t0 = __rdtsc();
  _mm_lfence();
  call();
  unsigned aux;
  return __rdtscp(&aux) - t0;
}

// Puts recorded macroblock m back into the picture encoder as the writer
// saw it, and returns the writer's arguments for it.
avce_cabac_mb_args load_recorded_mb(avce_picture_encoder* pe, const recorded_clip& r,
                                    const recorded_mb& m) {
  std::memcpy(&pe->mb, r.bytes.data() + m.offset, r.record_bytes);
  pe->mb_addr = m.mb_addr;
  pe->mb_qp_delta = m.qp_delta;
  pe->mb_qp_delta_prev = m.prev_qp_delta;
  pe->slice_type = m.slice_type;
  pe->field_coded = m.field_coded;
  pe->mb_ref_count[0] = m.ref_count[0];
  pe->mb_ref_count[1] = m.ref_count[1];
  pe->mb_ctx.left = m.left ? pe->mb_info : nullptr;
  return mb_cabac_args(pe);
}

// Writes every recorded macroblock once; with `check`, compares the coder
// with the recorded state before each macroblock and the bits each adds,
// and digests the slices' bytes into `*digest`. Returns the time spent in
// the writer calls, in timestamp ticks. The writer is a direct call, as
// in the slice loop.
template <mb_writer write = cabac_write_macroblock>
uint64_t replay(recorded_clip& r, std::vector<uint8_t>& out, bool check, std::string* error,
                uint64_t* digest = nullptr) {
  avce_picture_encoder* pe = r.pe;
  avce_cabac& c = pe->slice_writer;
  uint64_t ticks = 0;
  CALLGRIND_START_INSTRUMENTATION;
  for (size_t i = 0; i < r.mbs.size(); i++) {
    const recorded_mb& m = r.mbs[i];
    if (m.slice_start >= 0) {
      if (i) {
        cabac_encode_terminate(&c, 1);
        cabac_flush(&c);
        if (digest) *digest = Fnv1a(out.data(), size_t(c.bw.byte_pos), *digest);
      }
      cabac_attach(&c, out.data(), int32_t(out.size()));
      c.range = m.before.range;
      c.low = m.before.low;
      c.bits_left = m.before.bits_left;
      c.outstanding = m.before.outstanding;
      c.bw.bit_acc = m.before.held;
      c.bw.bit_count = m.before.held_count;
      std::memcpy(pe->cabac_ctx, r.slice_ctx[size_t(m.slice_start)].data(), sizeof(pe->cabac_ctx));
    } else {
      cabac_encode_terminate(&c, 0);
    }
    if (check && !(state_of(c) == m.before)) {
      *error = "the coder left the recorded states at macroblock " + std::to_string(i);
      return 0;
    }
    const avce_cabac_mb_args args = load_recorded_mb(pe, r, m);
    const int32_t bits = cabac_bit_count(&c);
    ticks += fenced_ticks([&] { write(pe, args); });
    if (check && cabac_bit_count(&c) - bits != m.bits) {
      *error = "macroblock " + std::to_string(i) + " coded a different number of bits";
      return 0;
    }
  }
  cabac_encode_terminate(&c, 1);
  cabac_flush(&c);
  if (digest) *digest = Fnv1a(out.data(), size_t(c.bw.byte_pos), *digest);
  CALLGRIND_STOP_INSTRUMENTATION;
  bs_init(&c.bw, nullptr, 0);  // the buffer is ours, not the engine's
  return ticks;
}

// The same macroblocks counted by the dry run (cabac_count_macroblock) as
// the mode decision counts its trials: the slice's context states and the
// range move as in the write, and every macroblock must count the bits its
// write added. Returns the time in the count calls, in timestamp ticks.
uint64_t replay_counts(recorded_clip& r, std::string* error) {
  avce_picture_encoder* pe = r.pe;
  avce_cabac& c = pe->slice_writer;
  avce_cabac_dry d{&c};
  uint64_t ticks = 0;
  CALLGRIND_START_INSTRUMENTATION;
  for (size_t i = 0; i < r.mbs.size(); i++) {
    const recorded_mb& m = r.mbs[i];
    if (m.slice_start >= 0) {
      c.range = m.before.range;
      c.bits_left = m.before.bits_left;
      c.bw.byte_pos = 0;
      c.outstanding = 0;
      c.bw.bit_count = 0;
      std::memcpy(pe->cabac_ctx, r.slice_ctx[size_t(m.slice_start)].data(), sizeof(pe->cabac_ctx));
    } else {
      cabac_encode_terminate(&d, 0);
    }
    if (error && c.range != m.before.range) {
      *error = "the count left the recorded range at macroblock " + std::to_string(i);
      return 0;
    }
    const avce_cabac_mb_args args = load_recorded_mb(pe, r, m);
    const int32_t bits = cabac_bit_count(&c);
    ticks += fenced_ticks([&] { cabac_count_macroblock(pe, args); });
    // I_PCM's samples are counted outside the coder.
    const int32_t counted = cabac_bit_count(&c) - bits + pe->est_bits;
    pe->est_bits = 0;
    if (error && counted != m.bits) {
      *error = "macroblock " + std::to_string(i) + " counted other than it wrote";
      return 0;
    }
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  return ticks;
}

// Per 1080i frame at Arg(0) Mbit/s: the dry run's time over the written
// decisions (the winners' mix; the decision also counts trials that lose).
void recorded_frame_counted(benchmark::State& state) {
  recorded_clip& r = *record_clip(int32_t(state.range(0)));
  if (!r.error.empty() || r.mbs.empty()) {
    state.SkipWithError(r.error.empty() ? "nothing recorded" : r.error.c_str());
    return;
  }
  std::string error;
  if (!replay_counts(r, &error) && !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double frames = r.pictures / 2.0, rate = avc_recorded_clip::tick_rate();
  for (auto _ : state) state.SetIterationTime(double(replay_counts(r, nullptr)) / rate / frames);
  state.counters["mb/frame"] = double(r.mbs.size()) / frames;
}

// Per 1080i frame (two field pictures) at Arg(0) Mbit/s: the writer's time,
// the mean QP, the frame's bits and the time per macroblock.
void recorded_frame(benchmark::State& state) {
  recorded_clip& r = *record_clip(int32_t(state.range(0)));
  if (!r.error.empty() || r.mbs.empty()) {
    state.SkipWithError(r.error.empty() ? "nothing recorded" : r.error.c_str());
    return;
  }
  std::vector<uint8_t> out(16 << 20);
  std::string error;
  uint64_t digest = kFnv1aBasis;
  if (!replay(r, out, true, &error, &digest)) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.SetLabel("bytes " + DigestHex(digest));
  const double frames = r.pictures / 2.0, rate = avc_recorded_clip::tick_rate();
  for (auto _ : state)
    state.SetIterationTime(double(replay(r, out, false, nullptr)) / rate / frames);
  int64_t bits = 0, qp = 0;
  for (const recorded_mb& m : r.mbs) {
    bits += m.bits;
    qp += m.qp;
  }
  state.counters["QP"] = double(qp) / double(r.mbs.size());
  state.counters["kbit/frame"] = double(bits) / frames / 1000;
  state.counters["mb/frame"] = double(r.mbs.size()) / frames;
}
BENCHMARK(recorded_frame)
    ->Arg(9)
    ->Arg(6)
    ->Arg(5)
    ->Arg(4)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same replay at Arg(0) Mbit/s with a writer that writes nothing: the
// part of recorded_frame that is the timing of each call itself (the
// timestamp reads and the call), to take off its figure when it is set
// beside the peer's time.
void recorded_frame_floor(benchmark::State& state) {
  recorded_clip& r = *record_clip(int32_t(state.range(0)));
  if (!r.error.empty() || r.mbs.empty()) {
    state.SkipWithError(r.error.empty() ? "nothing recorded" : r.error.c_str());
    return;
  }
  std::vector<uint8_t> out(16 << 20);
  const double frames = r.pictures / 2.0, rate = avc_recorded_clip::tick_rate();
  for (auto _ : state)
    state.SetIterationTime(double(replay<no_writer>(r, out, false, nullptr)) / rate / frames);
  state.counters["mb/frame"] = double(r.mbs.size()) / frames;
}
BENCHMARK(recorded_frame_floor)->Arg(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(recorded_frame_counted)->Arg(6)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
