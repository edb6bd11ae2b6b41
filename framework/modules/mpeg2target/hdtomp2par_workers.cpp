/*
 * Settles the worker counts first, from the caller's words or, when any word is above 255, from a
 * table by memory and processors. A memory budget divided by picture size, encode workers and
 * group length then gives the groups per run. The order matters: the division needs the final
 * encode count, and a result of zero sends encoding back to sequential.
 */
#include "mpeg2target/hdtomp2par_workers.h"

#include <algorithm>

namespace mp2 {
namespace {

constexpr uint64_t kMiB = 1024ull * 1024ull;
constexpr uint64_t kMidMachineBytes = 0x7F000000ull;
constexpr uint64_t kTwoGiB = 2048 * kMiB;
constexpr uint64_t kBudgetSmall = 0x24000000ull;
constexpr uint64_t kBudgetMedium = 0x48000000ull;
constexpr uint64_t kBudgetLarge = 0x90000000ull;
constexpr uint64_t kMediumShare = 0x20000000ull;
constexpr int32_t kAutomaticAbove = 255;
constexpr int32_t kProcessorOverride = 512;
constexpr int32_t kWidestGopDecode = 1920;

// The output shrinks to three quarters of the source's area or less:
// decoding is then the larger share of the work.
bool Downscaled(const WorkerSizingInput& in) {
  const uint64_t source =
      uint64_t(std::max(in.sourceWidth, 0)) * uint64_t(std::max(in.sourceHeight, 0));
  const uint64_t target =
      uint64_t(std::max(in.targetWidth, 0)) * uint64_t(std::max(in.targetHeight, 0));
  // Exactly three quarters still counts, as in 1920x1080 to 1440x1080; a source of unknown size
  // does not.
  return source != 0 && 4 * target <= 3 * source;
}

}  // namespace

WorkerPlan SizeHdToMp2ParWorkers(const WorkerSizingInput& in) {
  WorkerPlan plan;
  if (in.shortClip) {
    plan.runsFactor = 0;
    return plan;
  }
  const uint64_t physical = in.machine.physicalBytes;
  int32_t n = std::max(in.machine.processors, 1);
  const uint64_t share = (physical + 16 * kMiB) / uint64_t(n);
  const bool large = physical > kLargeMachineBytes;
  const bool downscaled = Downscaled(in);

  int32_t w = std::max(in.decodeWord, 0);
  // Explicit encode workers are held to the decode count: words 2 and 5 give 2 and 2.
  int32_t x = std::min(std::max(in.encodeWord, 0), w);
  int32_t y = std::max(in.runsWord, 0);
  bool computeRuns = y == 0;

  if (w > kAutomaticAbove || in.encodeWord > kAutomaticAbove || in.runsWord > kAutomaticAbove) {
    plan.automatic = true;
    // The override changes only the table's processor count; share was already taken from the real
    // one.
    if (in.decodeWord == kProcessorOverride && in.encodeWord >= 1 &&
        in.encodeWord <= kAutomaticAbove)
      n = in.encodeWord;
    computeRuns = true;
    if (large) {
      x = std::min(n, 8) / 2;
      if (x <= 1) x = 0;
      w = downscaled ? x * 3 / 2 : x;
    } else if (physical > kMidMachineBytes) {
      if (n > 4 && physical >= kTwoGiB) {
        w = x = 3;
      } else if (n >= 4) {
        w = x = 2;
      } else {
        w = n - 1;
        x = 0;
      }
      if (downscaled) w = w * 3 / 2;
      // A lone decode worker becomes 0, even after downscaling, since 1 * 3 / 2 is still 1.
      if (w == 1) w = 0;
    } else {
      w = n == 2 ? 0 : std::min(n - 1, 4);
      x = 0;
    }
  }

  if (computeRuns) {
    uint64_t budget = kBudgetSmall;
    if (large) {
      if ((in.optionWord & 0x40) == 0) {
        budget = kBudgetLarge;
      } else {
        budget = share >= kMediumShare ? kBudgetMedium : kBudgetSmall;
      }
    }
    const uint64_t picture =
        uint64_t(std::max(in.targetWidth, 0)) * uint64_t(std::max(in.targetHeight, 0)) * 3 / 2;
    const uint64_t gop = uint64_t(std::max(in.gopLength, 0));
    // For 1920x1080 a picture is 3,110,400 bytes, so the largest budget holds 776; with 4 encode
    // workers and groups of 15 that leaves 12 groups a run.
    const uint64_t runs =
        picture == 0 || gop == 0 ? 0 : budget / picture / uint64_t(std::max(x, 1)) / gop;
    y = int32_t(std::min<uint64_t>(runs, INT32_MAX));
    if (y == 0) {
      y = 1;
      x = 0;
    }
  }

  if (in.sourceWidth > kWidestGopDecode) w = -w;
  plan.decodeWorkers = w;
  plan.encodeWorkers = x;
  plan.runsFactor = y;
  return plan;
}

}  // namespace mp2
