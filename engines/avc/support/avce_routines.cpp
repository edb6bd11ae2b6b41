// Fills the engine's routine table by processor level.
#include "support/avce_routines.h"

// Defined here, not beside avce_rt_load(), so that a test program's own
// loader replaces that file's alone.
std::atomic<const avce_routines*> avce_rt_table{nullptr};

// Fills the table in layers: each family first gets its plain kernels, then SSE2 and AVX2
// overwrite what they provide. The comparisons rely on CpuLevel values rising with capability, so
// an AVX2 table passes through the SSE2 layer too. Within a family the order of the layers must
// stay, since a later one replaces the pointers of an earlier one.
void avce_select_routines(plat::CpuLevel level, avce_routines* t) {
  *t = avce_routines{};
  // The level is kept as asked: MMX or SSE is recorded as such, although its kernels are those of
  // the plain level.
  t->level = level;
  // The MMX and SSE levels take the plain kernels: their results must be
  // the plain ones, and SSE2 is where the wide members start.
  t->deblock = {
      deblock_luma_h_plain,         deblock_luma_h_intra_plain,    deblock_chroma_h_plain,
      deblock_luma_v_plain,         deblock_luma_v_intra_plain,    deblock_chroma_v_plain,
      deblock_chroma_v_intra_plain, deblock_chroma_h_intra_plain,  deblock_luma_v_mb_plain,
      deblock_chroma2_h_plain,      deblock_chroma2_h_intra_plain, deblock_chroma2_v_plain,
      deblock_chroma2_v_intra_plain};
  // Braced lists like this one are positional, so their order must follow the struct's members;
  // two swapped kernels of the same signature would still compile.
  t->hpel = {avce_hpel_h_plain, avce_hpel_v_plain, avce_hpel_c_plain, avce_hpel_planes_plain};
  t->reduce = {avce_box_row_plain, avce_window_row_plain, avce_running_row_plain,
               avce_demean_row_plain};
  t->analysis = {avce_mb_activity_plain, avce_sad_block_plain};
  // The plain filler runs first, so a member that a wider filler leaves alone still has a kernel.
  avce_match_kernels_plain(&t->match);
  avce_block_kernels_plain(&t->block);
  avce_intra_kernels_plain(&t->intra);
  avce_tq_kernels_plain(&t->tq);
  avce_mc_kernels_plain(&t->mc);
  if (level >= plat::CpuLevel::SSE2) avce_mc_kernels_sse2(&t->mc);
  if (level >= plat::CpuLevel::SSE2) avce_tq_kernels_sse2(&t->tq);
  if (level >= plat::CpuLevel::SSE2) {
    avce_match_kernels_sse2(&t->match);
    t->hpel = {avce_hpel_h_sse2, avce_hpel_v_sse2, avce_hpel_c_sse2, avce_hpel_planes_sse2};
    t->reduce = {avce_box_row_sse2, avce_window_row_sse2, avce_running_row_sse2,
                 avce_demean_row_sse2};
    t->analysis = {avce_mb_activity_sse2, avce_sad_block_sse2};
    avce_block_kernels_sse2(&t->block);
    avce_intra_kernels_sse2(&t->intra);
  }
  if (level >= plat::CpuLevel::SSE2)
    t->deblock = {deblock_luma_h_sse2,         deblock_luma_h_intra_sse2,    deblock_chroma_h_sse2,
                  deblock_luma_v_sse2,         deblock_luma_v_intra_sse2,    deblock_chroma_v_sse2,
                  deblock_chroma_v_intra_sse2, deblock_chroma_h_intra_sse2,  deblock_luma_v_mb_sse2,
                  deblock_chroma2_h_sse2,      deblock_chroma2_h_intra_sse2, deblock_chroma2_v_sse2,
                  deblock_chroma2_v_intra_sse2};
  if (level >= plat::CpuLevel::AVX2) avce_match_kernels_avx2(&t->match);
  if (level >= plat::CpuLevel::AVX2) avce_block_kernels_avx2(&t->block);
  if (level >= plat::CpuLevel::AVX2) avce_tq_kernels_avx2(&t->tq);
  if (level >= plat::CpuLevel::AVX2) avce_intra_kernels_avx2(&t->intra);
  if (level >= plat::CpuLevel::AVX2) avce_mc_kernels_avx2(&t->mc);
  if (level >= plat::CpuLevel::AVX2)
    t->hpel = {avce_hpel_h_avx2, avce_hpel_v_avx2, avce_hpel_c_avx2, avce_hpel_planes_avx2};
  // The members are set by name because only the luma edges have AVX2 forms here. A shorter braced
  // list would reset the chroma pointers that the SSE2 layer has just set.
  if (level >= plat::CpuLevel::AVX2) {
    t->deblock.luma_h = deblock_luma_h_avx2;
    t->deblock.luma_h_intra = deblock_luma_h_intra_avx2;
    t->deblock.luma_v = deblock_luma_v_avx2;
    t->deblock.luma_v_intra = deblock_luma_v_intra_avx2;
    t->deblock.luma_v_mb = deblock_luma_v_mb_avx2;
  }
  // Only the SAD changes at this level; the activity kernel stays the SSE2 one.
  if (level >= plat::CpuLevel::AVX2) t->analysis.sad = avce_sad_block_avx2;
  // This family takes the same three layers; no family depends on another, so only the order
  // inside one counts.
  avce_pa_kernels_plain(&t->pa);
  if (level >= plat::CpuLevel::SSE2) avce_pa_kernels_sse2(&t->pa);
  if (level >= plat::CpuLevel::AVX2) avce_pa_kernels_avx2(&t->pa);
}
