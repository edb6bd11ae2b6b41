#pragma once
// The MPEG-2 aspect_ratio_information class of a source: 3 (16:9) or 2 (4:3).
#include <cstdint>

namespace mp2 {

// aspectX:aspectY is the display aspect; a 4:3 pair still counts as 16:9
// when the second pair is the anamorphic 1296:2304 relation of its first
// word (pairX 0: no second pair).
int32_t AspectClassOf(int32_t aspectX, int32_t aspectY, int32_t pairX, int32_t pairY);

}  // namespace mp2
