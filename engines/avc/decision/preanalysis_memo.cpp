/*
 * Keeps the 16x16 luma predictions fetched for a macroblock, each with its SADs by part, and the
 * SADs of averaged pairs. A start empties the memo; adding an entry then fetches and measures a
 * prediction, and adding a pair works from the predictions two entries already hold.
 */
#include "decision/preanalysis_memo.h"

#include <cstring>

#include "motion/mc_fetch.h"
#include "motion/me_common.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "support/avce_routines.h"
#include "support/copy_bytes.h"

namespace {

// The halves and the whole from the quadrants.
void sum_parts(int32_t sad[pa_parts]) {
  // Quadrants of 10, 20, 30 and 40 give 30 and 70, then 40 and 60, then 100. The whole reads the
  // 16x8 sums, so it comes after them.
  sad[pa_part_16x8] = sad[0] + sad[1];
  sad[pa_part_16x8 + 1] = sad[2] + sad[3];
  sad[pa_part_8x16] = sad[0] + sad[2];
  sad[pa_part_8x16 + 1] = sad[1] + sad[3];
  sad[pa_part_16x16] = sad[pa_part_16x8] + sad[pa_part_16x8 + 1];
}

}  // namespace

void pa_fetch_memo::start(const avce_picture_encoder* pe) {
  count = pair_count = 0;
  avce_fill_bytes<sizeof slot>(slot, 0);
  const int32_t n[2] = {avce_me::references_of(pe->ref_lists, 0),
                        pe->slice_type == 1 ? avce_me::references_of(pe->ref_lists, 1) : 0};
  // All of it: a fixed size is a few stores, a count a call (and the
  // compiler's own fill of a fixed size a string store, slow to start).
  avce_fill_bytes<sizeof at>(at, 0);
  for (int32_t l = 0; l < 2; ++l)
    for (int32_t r = 0; r < n[l]; ++r) cell[l][r] = avce_me::cell_of(pe, l, r);
  // Sources and origins are kept across starts while the list pointer stays the same; the cells
  // above are refreshed each time.
  if (lists == pe->ref_lists) return;
  lists = pe->ref_lists;
  for (int32_t l = 0; l < 2; ++l)
    for (int32_t r = 0; r < n[l]; ++r) {
      source[l][r] = mc_luma_of_source(pe->ref_lists->ref_list[l][r]->descriptor);
      origins[l][r] = avce_subpel::quarter_origins(&source[l][r].sp);
    }
}

const pa_fetch_memo::entry* pa_memo_add(pa_fetch_memo* m, const avce_picture_encoder* pe,
                                        uint64_t key, uint32_t at, int32_t l, int32_t r,
                                        const int16_t mv[2]) {
  // Never full (see kEntries); were it so, the last entry would be reused.
  const int32_t i = m->count < pa_fetch_memo::kEntries ? m->count++ : pa_fetch_memo::kEntries - 1;
  m->keys[i] = key;
  // Stored plus one, so that the zero from start means empty: entry 0 is kept as 1.
  m->slot[at] = uint8_t(i + 1);
  pa_fetch_memo::entry* e = &m->e[i];
  // Quarter samples: mb_px 32 with mv[0] -3 gives x = 125.
  const int32_t x = 4 * pe->mb_px + mv[0], y = 4 * pe->mb_py + mv[1];
  const avce_pa_kernels& k = avce_rt().pa;
  const uint8_t *a, *b;
  // Either branch leaves e->pred filled, which pa_memo_add_pair relies on.
  if (pa_memo_sources(*m, l, r, x, y, &a, &b)) {
    const int32_t stride = m->source[l][r].sp.stride;
    k.avg2_quad_sad_16x16(e->pred, a, stride, b, stride, pe->src_y, e->sad);
  } else {
    mc_fetch_16x16(e->pred, m->source[l][r], x, y);
    k.quad_sad_16x16(pe->src_y, e->pred, e->sad);
  }
  sum_parts(e->sad);
  return e;
}

const int32_t* pa_memo_add_pair(pa_fetch_memo* m, const avce_picture_encoder* pe, uint16_t key,
                                const pa_fetch_memo::entry* e0, const pa_fetch_memo::entry* e1) {
  // Once full, the last pair is overwritten, and a pointer returned for it earlier then shows the
  // new sums.
  const int32_t i =
      m->pair_count < pa_fetch_memo::kPairs ? m->pair_count++ : pa_fetch_memo::kPairs - 1;
  m->pair_keys[i] = key;
  avce_rt().pa.avg_quad_sad_16x16(e0->pred, e1->pred, pe->src_y, m->pair_sad[i]);
  sum_parts(m->pair_sad[i]);
  return m->pair_sad[i];
}
