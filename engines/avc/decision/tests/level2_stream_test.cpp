// Level-2 streams through the engine: the same bytes on every run, with
// 1, 2 and 4 workers, and for two encoders coding at once on two threads;
// the committed macroblock is the last trial that drew the least; and
// equal draws keep the earlier sub-shape and intra 4x4 mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <thread>
#include <vector>

#include "avce_api.h"
#include "decision/direct.h"
#include "decision/md_decide.h"
#include "decision/rd_compare.h"
#include "level2_config.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/random.h"
#include "support/test_event.h"
#include "threaded_coding.h"

namespace {

using namespace avce_picture_test;
using namespace avce_level2_test;

std::vector<uint8_t> bytes_of(const std::vector<Unit>& units) {
  std::vector<uint8_t> b;
  for (const Unit& u : units) b.insert(b.end(), u.bytes.begin(), u.bytes.end());
  return b;
}

// The stream of a configuration, coded on this thread or by `workers`
// picture encoders on worker threads.
std::vector<uint8_t> code(const Config& c, int workers) {
  avce_preset preset;
  avce_encoder_param p = level2_record(c, &preset);
  preset.recon_picture = nullptr;
  if (workers) p.events = avce_test::test_events();
  Config copy = c;
  Encoder enc(p, nullptr);
  EXPECT_TRUE(enc.e) << enc.result;
  if (!enc.e) return {};
  enc.e->user = &copy;
  return bytes_of(workers ? code_threaded(enc.e, workers) : code_single(enc.e));
}

TEST(Level2Streams, RepeatedRunsAndWorkerCountsGiveTheSameBytes) {
  Watchdog guard(120);
  for (uint32_t seed : {2u, 5u, 7u, 11u}) {
    const Config c = configure(seed);
    const std::vector<uint8_t> first = code(c, 0);
    ASSERT_FALSE(first.empty()) << describe(c);
    EXPECT_EQ(first, code(c, 0)) << describe(c);
    for (int workers : {1, 2, 4}) EXPECT_EQ(first, code(c, workers)) << describe(c) << workers;
  }
}

// The random table is the process's; encoders that start while others draw
// from it code what they code alone.
TEST(Level2Streams, TwoEncodersAtOnceCodeWhatEachCodesAlone) {
  Watchdog guard(120);
  const Config a = configure(21), b = configure(22);
  const std::vector<uint8_t> alone[2] = {code(a, 0), code(b, 0)};
  for (int round = 0; round < 3; ++round) {
    std::vector<uint8_t> together[2];
    std::thread t([&] { together[1] = code(b, 0); });
    together[0] = code(a, 0);
    t.join();
    EXPECT_EQ(alone[0], together[0]);
    EXPECT_EQ(alone[1], together[1]);
  }
}

// What the decisions compared and committed, seen through the comparison
// hook and the write probe.
struct Watch {
  int32_t target = -1;  // the macroblock whose streams are set
  int32_t stream = -1;  // the stream set there, and its position
  uint32_t position = 0;
  std::vector<int32_t> costs;  // of the current macroblock
  std::vector<uint8_t> shapes;
  int32_t least_last = 0;  // shape of the last trial that drew the least
  int32_t wrong_commits = 0, commits = 0;
  int32_t direct0 = 0;                 // block 0 of the macroblock can be direct
  std::vector<uint8_t> block0_codes;   // 8x8 trials: block 0's sub_mb_code
  std::vector<int32_t> block0_direct;  // and whether it could be direct
  std::vector<int8_t> block0_modes;    // intra 4x4 trials: block 0's mode
};
Watch watch;

int32_t decide(avce_picture_encoder* pe) {
  watch.costs.clear();
  watch.shapes.clear();
  watch.direct0 = 0;
  if (watch.stream >= 0 && (watch.target < 0 || pe->mb_addr == watch.target))
    pe->random_counter[watch.stream] = watch.position;
  return md_full_search_stage(pe);
}

void on_compare(const avce_picture_encoder* pe, int32_t cost, int32_t) {
  const avce_macroblock& mb = pe->mb;
  watch.costs.push_back(cost);
  watch.shapes.push_back(mb.mb_shape);
  if (mb.mb_shape == avce_shape_8x8) {
    watch.block0_codes.push_back(mb.sub_mb_code[0]);
    watch.block0_direct.push_back(watch.direct0);
  }
  if (mb.mb_shape == avce_shape_i4x4) watch.block0_modes.push_back(mb.intra4x4_mode_cache[7]);
}

int32_t load_direct(avce_picture_encoder* pe, int32_t k) {
  const int32_t usable = direct_load_derived_8x8(pe, k);
  if (k == 0) watch.direct0 = usable;
  return usable;
}

void on_write(avce_picture_encoder* pe, int32_t after) {
  if (after || watch.costs.empty() || pe->force_pcm) return;
  int32_t least = INT_MAX;
  uint8_t shape = 0;
  for (size_t i = 0; i < watch.costs.size(); ++i)
    if (watch.costs[i] <= least) least = watch.costs[i], shape = watch.shapes[i];
  ++watch.commits;
  // mb_qp_delta_fix may clear the transform flag but never the shape; a
  // P_8x8 with all references 0 is written as such.
  if ((pe->mb.mb_shape & ~0x20) != (shape & ~0x20)) ++watch.wrong_commits;
  // A macroblock over the size limit is written again as I_PCM.
  watch.costs.clear();
}

struct Watched {
  Watched() {
    watch = Watch{};
    avce_stages.decide_mb = decide;
    avce_stages.direct_load_8x8 = load_direct;
    md_compare_hook = on_compare;
    mb_write_probe = on_write;
  }
  ~Watched() {
    md_compare_hook = nullptr;
    mb_write_probe = [](avce_picture_encoder*, int32_t) {};
    avce_stages = avce_default_stages();
  }
};

// The position of stream s whose next two draws in [lo, hi] are equal.
uint32_t tie_position(int32_t s, int32_t lo, int32_t hi) {
  avce_random_fill();
  avce_picture_encoder pe{};
  for (uint32_t k = 0; k + 1 < avce_random_table_size; ++k) {
    pe.random_counter[s] = k;
    const int32_t a = avce_random(&pe, s, lo, hi);
    if (a == avce_random(&pe, s, lo, hi)) return k;
  }
  return 0;
}

TEST(Level2Streams, TheCommittedMacroblockIsTheLastLeastDraw) {
  for (uint32_t seed : {1u, 6u, 8u}) {
    Watched w;
    const Config c = configure(seed);
    EXPECT_FALSE(code(c, 0).empty());
    EXPECT_GT(watch.commits, 0);
    EXPECT_EQ(0, watch.wrong_commits) << describe(c);
  }
}

// B pictures with direct 8x8 blocks and no sub-partitions: every 8x8 trial
// starts its stream 2 where direct and 8x8 draw the same, so every block
// 0 that can be direct stays direct.
TEST(Level2Streams, EqualDrawsKeepTheEarlierSubShape) {
  Watched w;
  Config c;
  c.seed = 30;
  c.width = 64;
  c.height = 48;
  c.sub8x8 = 0;
  c.frames = 4;
  watch.stream = 2;
  watch.position = tie_position(2, 0, 5000);
  EXPECT_FALSE(code(c, 0).empty());
  int32_t direct = 0;
  ASSERT_EQ(watch.block0_codes.size(), watch.block0_direct.size());
  for (size_t i = 0; i < watch.block0_codes.size(); ++i) {
    const uint8_t code = watch.block0_codes[i];
    direct += watch.block0_direct[i];
    // Direct drew first; the 8x8 shape drew the same and does not replace it.
    if (watch.block0_direct[i])
      EXPECT_TRUE(code & 0x80) << int(code);
    else
      EXPECT_EQ(0x54, code & 0xFC) << int(code);
  }
  EXPECT_GT(direct, 0);
}

// I pictures: intra 4x4 block 0 of an inner macroblock has all nine modes;
// at the position where modes 0 and 7 draw the same least value, mode 0
// stays.
TEST(Level2Streams, EqualDrawsKeepTheLowerIntra4x4Mode) {
  avce_random_fill();
  avce_picture_encoder scratch{};
  uint32_t position = 0;
  int32_t expect = -1;
  for (uint32_t k = 0; k + 9 < avce_random_table_size && expect < 0; ++k) {
    scratch.random_counter[4] = k;
    int32_t v[9], least = INT_MAX;
    for (int32_t m = 0; m < 9; ++m) v[m] = avce_random(&scratch, 4, 0, 20000);
    for (int32_t m = 0; m < 9; ++m) least = std::min(least, v[m]);
    int32_t first = -1, count = 0;
    for (int32_t m = 0; m < 9; ++m)
      if (v[m] == least && count++ == 0) first = m;
    if (count > 1) position = k, expect = first;
  }
  ASSERT_GE(expect, 0);
  Watched w;
  Config c;
  c.seed = 31;
  c.width = 48;
  c.height = 48;
  c.frames = 1;  // one I picture
  watch.stream = 4;
  watch.position = position;
  watch.target = 4;  // the middle macroblock of the 3x3 picture
  EXPECT_FALSE(code(c, 0).empty());
  // The trials of the target macroblock are the fifth set of 4x4 trials
  // (one per macroblock in raster order).
  ASSERT_GE(watch.block0_modes.size(), 5u);
  EXPECT_EQ(expect, watch.block0_modes[4]);
}

}  // namespace
