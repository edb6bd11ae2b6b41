// Fills the engine's routine table by processor level.
#include "support/avce_routines.h"

void avce_select_routines(plat::CpuLevel level, avce_routines* t) {
  *t = avce_routines{};
  t->level = level;
  // The MMX and SSE levels take the plain kernels: their results must be
  // the plain ones, and SSE2 is where the wide members start.
  t->deblock = {deblock_luma_h_plain, deblock_luma_h_intra_plain, deblock_chroma_h_plain,
                deblock_luma_v_plain, deblock_luma_v_intra_plain, deblock_chroma_v_plain,
                deblock_chroma_v_intra_plain};
  if (level >= plat::CpuLevel::SSE2)
    t->deblock = {deblock_luma_h_sse2, deblock_luma_h_intra_sse2, deblock_chroma_h_sse2,
                  deblock_luma_v_sse2, deblock_luma_v_intra_sse2, deblock_chroma_v_sse2,
                  deblock_chroma_v_intra_sse2};
}

const avce_routines& avce_rt() {
  static const avce_routines table = [] {
    avce_routines t;
    avce_select_routines(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}
