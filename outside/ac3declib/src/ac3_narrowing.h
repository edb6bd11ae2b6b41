#pragma once
// The gains that take a decoded layout to a narrower one with the ATSC
// A/52 downmix equations and the stream's mix levels, scaled so that no
// output channel can exceed full scale.
#include <cstdint>

namespace ac3dec {

// Channel slots, in the order of the output pointers of the decode record.
enum Slot : int32_t { kL = 0, kC = 1, kR = 2, kLs = 3, kRs = 4, kLfe = 5, kSlots = 6 };

struct Narrowing {
  double gain[kSlots][kSlots] = {};  // [output slot][input slot]
};

// Which slots a coding mode (with or without LFE) carries; a single
// surround stands in the Ls slot.
uint32_t SlotsOfMode(int32_t codingMode, bool lfe);

// From the slots present in the decode to those asked for. Dual mono counts
// as L and R.
Narrowing BuildNarrowing(uint32_t inputSlots, uint32_t outputSlots, double centerLevel,
                         double surroundLevel);

}  // namespace ac3dec
