#pragma once
// Flag bits of the system-stream codecs' instance heads.
#include <cstdint>

inline constexpr uint32_t mxe_done = 0x80000000u;  // a writer's source has ended
