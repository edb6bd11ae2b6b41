#pragma once

#include <cstdint>

// Bits of the allocation field per subband in the Layer II allocation table
// used at 48 kHz from 56 to 192 kbit/s per channel (ISO/IEC 11172-3 Table
// 3-B.2a): 27 subbands are coded.
inline constexpr uint8_t kLayer2Nbal48kHigh[27] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3,
                                                   3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2};
