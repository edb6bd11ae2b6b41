#pragma once
#include <cstdint>

namespace plat {

// Monotonic milliseconds since an arbitrary start; never goes back.
uint64_t monotonicMs();
// The same clock cut to 32 bits, for code that keeps tick counts in words.
inline uint32_t tickCount() { return static_cast<uint32_t>(monotonicMs()); }
void sleepMs(uint32_t ms);

}  // namespace plat
