#pragma once
// The library's processor level from the feature words of identification
// leaf 1: 0 no MMX or CMOV, 1 no SSE, 2 no SSE2, 3 no SSE3, 4 SSE3, 5 SSSE3.
#include <cstdint>

int aac_cpu_level(uint32_t edx, uint32_t ecx);

// The level of the processor this runs on.
int aac_detected_cpu_level();

constexpr int kAacLevelSse2 = 3;
