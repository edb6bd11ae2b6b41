#pragma once
// The forward DCT of two blocks in one call, for a coder that holds a
// macroblock's blocks side by side: one register can carry both blocks,
// each in one half, with no move between the halves. Chosen by processor
// level as the primitive table is; every member gives exactly what two calls
// of that level's fdct give.
#include <cstdint>

#include "plat/cpu.h"

using mve_fdct_pair_fn = void (*)(int16_t* a, int16_t* b);

mve_fdct_pair_fn mve_select_fdct_pair(plat::CpuLevel level);

// The process-wide member, chosen on first use from plat::cpuLevel().
mve_fdct_pair_fn mve_fdct_pair();
