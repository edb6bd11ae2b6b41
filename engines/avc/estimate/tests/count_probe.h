#pragma once
// Count = write on every macroblock a slice loop writes: installed as the
// write probe, it counts the macroblock with est_macroblock on the live
// state before the write and undoes the count, then compares the count
// with what the writer added (under CABAC also the context states and the
// range). It also checks that the decision's own measurement leaves the
// coder state as it found it, and that a macroblock over the size limit is
// taken back and sent as I_PCM. One probe at a time, on one thread.
#include <cstdint>
#include <set>
#include <string>

#include "coder_state.h"

struct avce_picture_encoder;

namespace avce_est_test {

struct CountProbe {
  CoderState state;
  int32_t before = 0, counted = 0;
  uint32_t range = 0;
  uint8_t ctx[479];
  int64_t macroblocks = 0, pcm = 0, skipped = 0;
  int64_t fallbacks = 0;    // macroblocks over the limit, taken back
  std::set<int> shapes;     // of the written macroblocks, P_8x8ref0 as P_8x8
  int32_t taken_back = -1;  // the address the next write must send as I_PCM
  int32_t mismatches = 0;
  std::string first;  // the first mismatch
};

// The probe count_check reports into; null outside a checked run.
extern CountProbe* count_probe;
// The write probe (mb_write_probe) that checks into count_probe.
void count_check(avce_picture_encoder* pe, int32_t after);

}  // namespace avce_est_test
