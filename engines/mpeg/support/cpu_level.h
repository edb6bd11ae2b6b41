#pragma once
// Processor level and routine tables. Each family keeps a table of rows,
// one row per primitive; `fooInit(level, &slots)` copies the member of the
// level into the family's slots, once at load. Code calls the slots and never
// tests the processor itself.
#include <cstdint>

typedef int cpu_level;
constexpr cpu_level cpu_plain = -1;  // no MMX: the plain members
constexpr cpu_level cpu_mmx = 0;
constexpr cpu_level cpu_sse = 1;
constexpr cpu_level cpu_sse2 = 2;

// One primitive: the plain member and the MMX, SSE and SSE2 members (index
// = cpu_level). A level without a vector member of its own holds the member
// whose results it must equal, usually the plain one.
template <class Fn>
struct simd_routine_row {
  Fn plain;
  Fn mmx;
  Fn sse;
  Fn sse2;
  Fn pick(cpu_level level) const {
    switch (level) {
      case cpu_mmx:
        return mmx;
      case cpu_sse:
        return sse;
      case cpu_sse2:
        return sse2;
      default:
        return level > cpu_sse2 ? sse2 : plain;
    }
  }
};

// The level taken once per process from the platform (HDTK_CPU_LEVEL may
// lower it): -1 plain, 0 MMX, 1 SSE, 2 SSE2 (AVX2 machines report 2).
cpu_level sys_cpu_level();

// Every level this machine can run, lowest first; returns the count (<= 4).
int sys_available_levels(cpu_level out[4]);

// A family's set-up run at library load with the process level:
//   static engine_load_hook hook([](cpu_level l) { fooInit(l, &g_foo); });
struct engine_load_hook {
  explicit engine_load_hook(void (*init)(cpu_level));
};
