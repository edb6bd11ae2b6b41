#pragma once
// Members of the opaque YUY2 output group by processor level: the SSE2
// level replaces the area and linear kernels and the tap filters (slots 2
// to 11),
// the AVX2 level the tap filters again.
#include "output_contract.h"
#include "plat/cpu.h"

namespace warp {

void yuy2OutputInitPlain(map_output_group* g);
void yuy2OutputInitSse2(map_output_group* g);
void yuy2OutputInitLinearSse2(map_output_group* g);
void yuy2OutputInitAreaSse2(map_output_group* g);
void yuy2OutputInitAvx2(map_output_group* g);
void yuy2OutputInit(plat::CpuLevel level, map_output_group* g);

}  // namespace warp
