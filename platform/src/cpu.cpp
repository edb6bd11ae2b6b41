/*
 * Finds the highest SIMD level that both the processor and the system support, probing once per
 * process, and lets an environment variable lower it. Parsing compares against the printed names,
 * so both directions agree, in any letter case.
 */
#include "plat/cpu.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace plat {

namespace {

bool osSavesAvxState() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // OSXSAVE has to be seen before xgetbv runs: without it that instruction faults.
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 6) == 6;  // XMM and YMM state enabled
}

CpuLevel probe() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return CpuLevel::Plain;
  CpuLevel level = CpuLevel::Plain;
  if (d & bit_MMX) level = CpuLevel::MMX;
  // Each step requires the one before it, so a gap stops the climb at the last level reached.
  if ((d & bit_SSE) && level == CpuLevel::MMX) level = CpuLevel::SSE;
  if ((d & bit_SSE2) && level == CpuLevel::SSE) level = CpuLevel::SSE2;
  if (level == CpuLevel::SSE2 && osSavesAvxState() && __get_cpuid_count(7, 0, &a, &b, &c, &d) &&
      (b & bit_AVX2))
    level = CpuLevel::AVX2;
  return level;
}

}  // namespace

CpuLevel detectedCpuLevel() {
  static const CpuLevel level = probe();
  return level;
}

CpuLevel cpuLevel() {
  CpuLevel level = detectedCpuLevel();
  CpuLevel forced;
  const char* env = std::getenv("HDTK_CPU_LEVEL");
  // The variable can lower the level but not raise it: "avx2" on an SSE2 machine changes nothing.
  if (env && parseCpuLevel(env, &forced) && forced < level) level = forced;
  return level;
}

const char* cpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::Plain: return "plain";
    case CpuLevel::MMX: return "mmx";
    case CpuLevel::SSE: return "sse";
    case CpuLevel::SSE2: return "sse2";
    case CpuLevel::AVX2: return "avx2";
  }
  return "?";
}

bool parseCpuLevel(const char* text, CpuLevel* out) {
  static const CpuLevel all[] = {CpuLevel::Plain, CpuLevel::MMX, CpuLevel::SSE, CpuLevel::SSE2,
                                 CpuLevel::AVX2};
  for (CpuLevel l : all) {
    if (strcasecmp(text, cpuLevelName(l)) == 0) {
      *out = l;
      return true;
    }
  }
  return false;
}

int availableCpuLevels(CpuLevel out[5]) {
  int n = 0;
  // Relies on the enum values running from 0 without gaps.
  for (int l = 0; l <= static_cast<int>(detectedCpuLevel()); ++l) out[n++] = static_cast<CpuLevel>(l);
  return n;
}

uint64_t cycleCounter() { return __rdtsc(); }

}  // namespace plat
