#pragma once
// Members of the YUY2 source-alpha group by processor level: the SSE2 level
// composes runs of pixel pairs at a 1:1 step whose filter rows each have
// one non-zero tap, at full level, four pairs a step.
#include <cstdint>

#include "output_contract.h"
#include "plat/cpu.h"

namespace warp {

void yuy2SrcAlphaInitPlain(map_output_group* g);
void yuy2SrcAlphaInitSse2(map_output_group* g);
void yuy2SrcAlphaInit(plat::CpuLevel level, map_output_group* g);
// The same for sources with alpha into destinations with alpha, straight or
// premultiplied, blended or accumulated.
void yuy2SrcDstAlphaInitPlain(map_output_group* g);
void yuy2SrcDstAlphaInitSse2(map_output_group* g);
void yuy2SrcDstAlphaInit(plat::CpuLevel level, map_output_group* g);

// A 1:1 run read through one tap: pixel j's luma word at luma[2 j], its
// alpha sample at alpha[j], pair k's chroma words at chroma[4 k + 1] and
// chroma[4 k + 3]; the taps of luma (and alpha) and of chroma.
struct yuy2_lone_run {
  const int16_t* luma;
  const int16_t* chroma;
  const int16_t* alpha;
  int32_t luma_tap, chroma_tap;
  bool checked;  // transparent pixels left alone, alpha above one refused
};

// Composes the run's first pairs over dst at full level, four pairs a
// step, the bytes of the plain pair rule; returns the pairs done, a
// multiple of 4 up to n. It stops before four pairs holding an alpha above
// one (or, unchecked, below zero), which the plain rule takes.
int32_t yuy2LoneRunSse2(uint8_t* dst, const yuy2_lone_run& r, int32_t n);
// The same into a premultiplied destination with alpha elements dst_alpha
// (pixel j of the run at dst_alpha[j]), alpha in Q12 and at most 4096,
// always checked.
int32_t yuy2LoneRunPremulDstSse2(uint8_t* dst, uint16_t* dst_alpha, const yuy2_lone_run& r,
                                 int32_t n);
// The same in any of the four modes of a destination with alpha elements:
// premultiplied or straight, blended or accumulated.
int32_t yuy2LoneRunDstSse2(uint8_t* dst, uint16_t* dst_alpha, const yuy2_lone_run& r, int32_t n,
                           bool premultiplied, bool accumulate);

}  // namespace warp
