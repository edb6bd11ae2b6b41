#pragma once
// The engine's primitive routines: one table of function pointers, filled
// once by processor level. Code calls through avce_rt() and never tests the
// processor; every member above the plain level must give the plain
// member's results bit for bit. The families join the table as the stages
// that use them arrive.
#include <atomic>

#include "deblock/deblock_kernels.h"
#include "decision/preanalysis_kernels.h"
#include "input/input_kernels.h"
#include "kernels/block_kernels.h"
#include "kernels/intra_kernels.h"
#include "motion/match_kernels.h"
#include "motion/mc_kernels.h"
#include "plat/cpu.h"
#include "residual/tq_kernels.h"

struct avce_routines {
  plat::CpuLevel level;  // the level the table was filled for
  avce_deblock_kernels deblock;
  avce_hpel_kernels hpel;
  avce_reduce_kernels reduce;
  avce_analysis_kernels analysis;
  avce_match_kernels match;
  avce_block_kernels block;
  avce_intra_kernels intra;
  avce_tq_kernels tq;
  avce_mc_kernels mc;
  avce_pa_kernels pa;
};

void avce_select_routines(plat::CpuLevel level, avce_routines* t);
// The table of this process's level (HDTK_CPU_LEVEL may lower it), filled
// on first use. A test program may link its own avce_rt_load() (one that
// counts a member's calls, say); it need not publish its table.
const avce_routines& avce_rt_load();
// The filled table once avce_rt_load() has published it, else null. Read
// inline so that a member's call costs no call of its own into the table.
extern std::atomic<const avce_routines*> avce_rt_table;

inline const avce_routines& avce_rt() {
  const avce_routines* t = avce_rt_table.load(std::memory_order_acquire);
  return __builtin_expect(t != nullptr, 1) ? *t : avce_rt_load();
}
