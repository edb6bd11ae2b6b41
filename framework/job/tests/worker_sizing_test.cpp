/*
 * Pins the results of SizeWorkers for chosen machines and entry words. One test walks the
 * processor counts of a large machine, the other runs a table of named cases through the remaining
 * branches. Input fills in a 1920x1080 picture and 15-picture groups, and the table's lambdas
 * change single fields of that.
 */
#include "job/worker_sizing.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kMB = 1024ull * 1024ull;
constexpr uint64_t kGB = 1024 * kMB;

WorkerSizingInput Input(int32_t w29, int32_t w30, int32_t w31, uint64_t memory, int processors) {
  WorkerSizingInput in;
  in.decodeWord = w29;
  in.encodeWord = w30;
  in.runsWord = w31;
  in.targetWidth = 1920;
  in.targetHeight = 1080;
  in.gopLength = 15;
  in.machine = MachineInfo{memory, processors};
  return in;
}

TEST(WorkerSizingTest, LargeMachineTable) {
  // Indexed by processor count, with entry 0 unused because the loop starts at 1. For 7 processors
  // the split is (3*7+2)/4 = 5 encoders and 2 decoders; for 6 it is 5 and 1, and a lone decoder
  // counts as 0.
  const int32_t encode[9] = {0, 0, 2, 2, 3, 4, 5, 5, 6};
  const int32_t decode[9] = {0, 0, 0, 0, 0, 0, 0, 2, 2};
  for (int n = 1; n <= 12; ++n) {
    // 256 is above the largest explicit count of 255, so both worker words ask for automatic
    // sizing.
    WorkerPlan plan = SizeWorkers(Input(256, 256, 0, 16 * kGB, n));
    int k = n > 8 ? 8 : n;
    EXPECT_EQ(plan.encodeWorkers, encode[k]) << n;
    EXPECT_EQ(plan.decodeWorkers, decode[k]) << n;
    EXPECT_TRUE(plan.automatic);
  }
}

struct Case {
  const char* name;
  WorkerSizingInput in;
  // The expected values stand in the order decode, encode, runs, and the cases below are filled in
  // by position.
  int32_t decode, encode, runs;
};

TEST(WorkerSizingTest, Cases) {
  // The input is taken by value, so each case changes its own copy.
  auto withOption = [](WorkerSizingInput in, int32_t option) {
    in.optionWord = option;
    return in;
  };
  auto withPicture = [](WorkerSizingInput in, int32_t w, int32_t h, int32_t gop) {
    in.targetWidth = w;
    in.targetHeight = h;
    in.gopLength = gop;
    return in;
  };
  // 3,110,400 bytes: one byte of luma per pixel and half as much again for chroma.
  const uint64_t picture = 1920 * 1080 * 3 / 2;
  // Runs are whole groups left after integer division. 576 MB holds 194 pictures; shared by 4
  // encoders that is 48 each, or 3 groups of 15. The 8192x8192 case has 2304 MB for 24 pictures, 8
  // for each of 3 encoders, which is short of one 60-picture group, so the workers are dropped
  // too.
  const Case cases[] = {
      // The processor count given in word 30 with 512 in word 29.
      {"512 and 4 on 16 processors", Input(512, 4, 0, 16 * kGB, 16), 0, 3,
       int32_t(2304 * kMB / picture / 3 / 15)},
      {"1 GB, 8 processors", Input(256, 256, 0, 1 * kGB, 8), 0, 3, 4},
      {"3 GB allows four encoders", Input(256, 256, 0, 3 * kGB, 8), 0, 4,
       int32_t(576 * kMB / picture / 4 / 15)},
      {"2 processors give one encoder, which is none", Input(256, 256, 0, 3 * kGB, 2), 0, 0,
       int32_t(576 * kMB / picture / 15)},
      {"mid machine keeps a given runs word", Input(256, 256, 9, 3 * kGB, 8), 0, 4, 9},
      {"runs word 256 is automatic", Input(256, 256, 256, 3 * kGB, 8), 0, 4,
       int32_t(576 * kMB / picture / 4 / 15)},
      {"small machine: no workers", Input(256, 256, 0, 512 * kMB, 8), 0, 0,
       int32_t(576 * kMB / picture / 15)},
      {"explicit counts", Input(2, 3, 0, 512 * kMB, 1), 2, 3,
       int32_t(576 * kMB / picture / 3 / 15)},
      {"explicit runs", Input(2, 3, 7, 512 * kMB, 1), 2, 3, 7},
      {"negative words are 0", Input(-5, -1, 0, 512 * kMB, 4), 0, 0,
       int32_t(576 * kMB / picture / 15)},
      {"option bit 6 on a large machine with 512 MB a processor",
       withOption(Input(256, 256, 0, 8 * kGB, 8), 0x40), 2, 6,
       int32_t(1152 * kMB / picture / 6 / 15)},
      {"option bit 6 with little memory a processor",
       withOption(Input(256, 256, 0, 5 * kGB, 16), 0x40), 2, 6,
       int32_t(576 * kMB / picture / 6 / 15)},
      {"no group fits: no workers", withPicture(Input(2, 3, 0, 16 * kGB, 8), 8192, 8192, 60), 0, 0,
       1},
      {"empty picture: no workers", withPicture(Input(256, 256, 0, 16 * kGB, 8), 0, 0, 15), 0, 0,
       1},
      {"exactly 4080 MB is not large", Input(256, 256, 0, kLargeMachineBytes, 8), 0, 4,
       int32_t(576 * kMB / picture / 4 / 15)},
  };
  for (const Case& c : cases) {
    WorkerPlan plan = SizeWorkers(c.in);
    EXPECT_EQ(plan.decodeWorkers, c.decode) << c.name;
    EXPECT_EQ(plan.encodeWorkers, c.encode) << c.name;
    EXPECT_EQ(plan.runsFactor, c.runs) << c.name;
  }
}

}  // namespace
