/*
 * Tests features from the lowest level up and stops at the first one missing, so a level implies
 * all those below it.
 */
#include "frame/cpu_level.h"

#include <cpuid.h>

int aac_cpu_level(uint32_t edx, uint32_t ecx) {
  constexpr uint32_t kCmov = 1u << 15, kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
  constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9;
  if (!(edx & kMmx) || !(edx & kCmov)) return 0;
  if (!(edx & kSse)) return 1;
  if (!(edx & kSse2)) return 2;
  if (!(ecx & kSse3)) return 3;
  return (ecx & kSsse3) ? 5 : 4;
}

int aac_detected_cpu_level() {
  unsigned a, b, c, d;
  // Without leaf 1 the outputs are unset, so level 0 is returned.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return aac_cpu_level(d, c);
}
