#pragma once
// Processor feature levels. Routine tables are filled once at load from
// cpuLevel(); the environment variable HDTK_CPU_LEVEL (plain, mmx, sse,
// sse2, avx2) lowers the level so that every member can be tested.
#include <cstdint>

namespace plat {

enum class CpuLevel : int { Plain = 0, MMX = 1, SSE = 2, SSE2 = 3, AVX2 = 4 };

// What the processor supports, from cpuid (and the OS for AVX state).
CpuLevel detectedCpuLevel();

// detectedCpuLevel(), lowered by HDTK_CPU_LEVEL when that names a lower
// level. A level above what the processor has is never returned.
CpuLevel cpuLevel();

const char* cpuLevelName(CpuLevel level);
// Parses "plain", "mmx", "sse", "sse2", "avx2" (case-insensitive).
bool parseCpuLevel(const char* text, CpuLevel* out);

// Every level this machine can run, lowest first (Plain always included).
int availableCpuLevels(CpuLevel out[5]);

// Time-stamp counter, for profiling only.
uint64_t cycleCounter();

}  // namespace plat
