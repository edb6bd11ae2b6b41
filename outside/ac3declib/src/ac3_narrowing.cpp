/*
 * Works out how much of each decoded channel goes into each output channel. Slots are bits of a
 * mask, and BuildNarrowing starts from gain 1 for slots on both sides, folds the centre and the
 * surrounds into what the output has, then scales the matrix as a whole. It only computes gains;
 * the stream decoder applies them to the samples. An LFE the output lacks is dropped, not mixed
 * in.
 */
#include "ac3_narrowing.h"

#include <cmath>

namespace ac3dec {

namespace {

constexpr double kMinus3dB = 0.7071067811865476;

bool Has(uint32_t slots, Slot s) { return (slots >> s) & 1u; }
int32_t Rears(uint32_t slots) { return (Has(slots, kLs) ? 1 : 0) + (Has(slots, kRs) ? 1 : 0); }

}  // namespace

uint32_t SlotsOfMode(int32_t codingMode, bool lfe) {
  uint32_t s = 0;
  switch (codingMode) {
    case 1:
      s = 1u << kC;
      break;
    case 0:
    case 2:
      s = (1u << kL) | (1u << kR);
      break;
    case 3:
      s = (1u << kL) | (1u << kC) | (1u << kR);
      break;
    case 4:
      s = (1u << kL) | (1u << kR) | (1u << kLs);
      break;
    case 5:
      s = (1u << kL) | (1u << kC) | (1u << kR) | (1u << kLs);
      break;
    case 6:
      s = (1u << kL) | (1u << kR) | (1u << kLs) | (1u << kRs);
      break;
    // Mode 7, and also a value outside 0..7.
    default:
      s = (1u << kL) | (1u << kC) | (1u << kR) | (1u << kLs) | (1u << kRs);
      break;
  }
  return lfe ? s | (1u << kLfe) : s;
}

Narrowing BuildNarrowing(uint32_t in, uint32_t out, double clev, double slev) {
  Narrowing n;
  auto& g = n.gain;
  for (int s = 0; s < kSlots; ++s) {
    if (Has(in, Slot(s)) && Has(out, Slot(s))) g[s][s] = 1.0;
  }
  const bool stereoOut = Has(out, kL) && Has(out, kR);
  // A centre the output lacks goes into both fronts at the centre level; a
  // lone centre (mono decode) is spread at -3 dB.
  if (Has(in, kC) && !Has(out, kC) && stereoOut) {
    const double c = Has(in, kL) ? clev : kMinus3dB;
    g[kL][kC] += c;
    g[kR][kC] += c;
  }
  if (!Has(in, kC) && Has(out, kC) && !stereoOut && Has(in, kL)) {
    g[kC][kL] += kMinus3dB;
    g[kC][kR] += kMinus3dB;
  }
  const int32_t inRears = Rears(in);
  const int32_t outRears = Rears(out);
  if (inRears == 2 && outRears == 1) {
    // Assigned, not added: the pass above already put 1.0 at this place when Ls is on both sides.
    g[kLs][kLs] = kMinus3dB;
    g[kLs][kRs] = kMinus3dB;
  } else if (inRears == 1 && outRears == 2) {
    g[kLs][kLs] = kMinus3dB;
    g[kRs][kLs] = kMinus3dB;
  } else if (inRears > 0 && outRears == 0 && stereoOut) {
    if (inRears == 1) {
      // A single surround is split over both fronts, hence the further 3 dB down on top of its mix
      // level.
      g[kL][kLs] += slev * kMinus3dB;
      g[kR][kLs] += slev * kMinus3dB;
    } else {
      g[kL][kLs] += slev;
      g[kR][kRs] += slev;
    }
  }
  double peak = 0;
  for (int o = 0; o < kSlots; ++o) {
    double sum = 0;
    for (int i = 0; i < kSlots; ++i) sum += std::fabs(g[o][i]);
    if (sum > peak) peak = sum;
  }
  // One divisor for all rows keeps the balance between channels. With 3/2 to stereo and both
  // levels 0.7071, a front row sums to 1 + 0.7071 + 0.7071 = 2.4142, so the front gain becomes
  // 0.4142 and the centre and surround gains 0.2929.
  if (peak > 1.0) {
    for (auto& row : g) {
      for (double& v : row) v /= peak;
    }
  }
  return n;
}

}  // namespace ac3dec
