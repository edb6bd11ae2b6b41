#pragma once
// The highest rate of each Main-profile MPEG-2 level the encoder codes.
#include <cstdint>

namespace mp2 {

// bit/s for a level code (10 low, 8 main, 6 high-1440, 4 high); -1 for any
// other code.
int64_t LevelMaxRate(int32_t levelCode);

}  // namespace mp2
