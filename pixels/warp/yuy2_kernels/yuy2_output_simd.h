#pragma once
// Members of the opaque YUY2 output group by processor level: the SSE2
// level replaces the tap filters of up to 8 taps (slots 4 to 7).
#include "output_contract.h"
#include "plat/cpu.h"

namespace warp {

void yuy2OutputInitPlain(map_output_group* g);
void yuy2OutputInitSse2(map_output_group* g);
void yuy2OutputInit(plat::CpuLevel level, map_output_group* g);

}  // namespace warp
