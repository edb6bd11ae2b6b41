/*
 * Turns the entry's worker words and the machine's memory and processors into a worker plan.
 * SizeWorkers first settles the worker counts, either as given or by machine class, then takes the
 * given runs word or divides a picture budget among the encoders. The counts must come first,
 * because the budget is split by them.
 */
#include "job/worker_sizing.h"

#include <algorithm>

#include "plat/system.h"

namespace {

constexpr uint64_t kMB = 1024ull * 1024ull;
constexpr uint64_t kMidMachineBytes = 1056964608ull;     // 1008 MB
constexpr uint64_t kBigMidMachineBytes = 2130706432ull;  // 2032 MB
constexpr uint64_t kBudgetSmall = 576 * kMB;
constexpr uint64_t kBudgetMedium = 1152 * kMB;
constexpr uint64_t kBudgetLarge = 2304 * kMB;

// Groups per encode run that keep the workers' pictures within the budget;
// 0 when not even one fits.
uint64_t ComputedRuns(uint64_t budget, const WorkerSizingInput& in, int32_t encodeWorkers) {
  // Widened to 64 bits before multiplying, so large dimensions cannot overflow; negative ones
  // count as 0 and end in the early return.
  uint64_t picture = uint64_t(uint32_t(std::max(in.targetWidth, 0))) *
                     uint32_t(std::max(in.targetHeight, 0)) * 3 / 2;
  uint64_t gop = uint32_t(std::max(in.gopLength, 0));
  if (picture == 0 || gop == 0) return 0;
  return budget / picture / uint64_t(std::max(encodeWorkers, 1)) / gop;
}

}  // namespace

MachineInfo CurrentMachine() {
  MachineInfo m;
  m.physicalBytes = plat::memoryStatus().totalPhysical;
  m.processors = std::max(plat::processorCount(), 1);
  return m;
}

WorkerPlan SizeWorkers(const WorkerSizingInput& in) {
  WorkerPlan plan;
  const uint64_t p = in.machine.physicalBytes;
  int32_t n = std::max(in.machine.processors, 1);
  // Uses the machine's own processor count, before word 30 may replace n. The added 16 MB lets
  // 8176 MB on 16 processors still reach 512 MB each.
  const uint64_t perProcessor = (p + 16 * kMB) / uint64_t(n);
  const bool large = p > kLargeMachineBytes;

  int32_t w29 = std::max(in.decodeWord, 0);
  int32_t w30 = std::max(in.encodeWord, 0);
  int32_t w31 = in.runsWord;
  bool useGivenRuns = false;

  if (w29 <= 255 && w30 <= 255 && w31 <= 255) {
    plan.decodeWorkers = w29;
    plan.encodeWorkers = w30;
    useGivenRuns = w31 > 0;
  } else {
    plan.automatic = true;
    if (w29 == 512 && w30 >= 1 && w30 <= 255) n = w30;
    if (large) {
      int32_t c = std::min(n, 8);
      // About three quarters go to encoding: 8 processors give 26/4 = 6 encoders and 2 decoders. A
      // count of 1 becomes 0 below.
      int32_t encode = (3 * c + 2) / 4;
      int32_t decode = c - encode;
      plan.encodeWorkers = encode <= 1 ? 0 : encode;
      plan.decodeWorkers = decode <= 1 ? 0 : decode;
    } else if (p > kMidMachineBytes) {
      int32_t encode = std::min(n / 2, p > kBigMidMachineBytes ? 4 : 3);
      plan.encodeWorkers = encode == 1 ? 0 : encode;
      plan.decodeWorkers = 0;
      // A runs word above 255 asks for automatic sizing like the worker
      // words; taken as a count it would reserve hundreds of groups.
      useGivenRuns = w31 > 0 && w31 <= 255;
    }
  }

  // A given runs word skips the budget, so the worker counts stay even if the pictures would
  // exceed it.
  if (useGivenRuns) {
    plan.runsFactor = w31;
    return plan;
  }
  uint64_t budget = kBudgetSmall;
  if (large) {
    if ((in.optionWord & 0x40) == 0) {
      budget = kBudgetLarge;
    } else if (perProcessor >= 512 * kMB) {
      budget = kBudgetMedium;
    }
  }
  uint64_t runs = ComputedRuns(budget, in, plan.encodeWorkers);
  if (runs == 0) {
    plan.runsFactor = 1;
    plan.encodeWorkers = 0;
    plan.decodeWorkers = 0;
  } else {
    // The cap can matter: 2304 MB with a one-byte picture, one encoder and one-picture groups
    // exceeds INT32_MAX.
    plan.runsFactor = int32_t(std::min<uint64_t>(runs, INT32_MAX));
  }
  return plan;
}
