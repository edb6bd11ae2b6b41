// The pre-analysis walk over a picture and each macroblock's intra
// estimate. The estimate predicts from the source samples around the
// macroblock, so a neighbour counts as present whenever it lies inside the
// picture, whatever slice or coding it will get, and every neighbouring
// intra mode counts as DC.
#include "decision/preanalysis.h"

#include <climits>
#include <cstring>

#include "avce_encoder.h"
#include "decision/intra_chroma.h"
#include "decision/intra_preselect.h"
#include "decision/level3.h"
#include "decision/pa_record.h"
#include "decision/preanalysis_memo.h"
#include "input/planes.h"
#include "motion/mc_fetch.h"
#include "motion/me_common.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "plat/prefetch.h"
#include "support/copy_bytes.h"

namespace {

// Every active reference of the lists the picture's macroblocks use has
// search results.
bool block_has_results(const avce_picture_encoder* pe, const avce_ref_lists& b) {
  const int32_t lists = pe->slice_type == 1 ? 2 : 1;
  if (avce_me::references_of(&b, 0) <= 0) return false;
  for (int32_t l = 0; l < lists; ++l)
    for (int32_t r = 0; r < avce_me::references_of(&b, l); ++r)
      if (!b.presearch[l][r] || !b.ref_list[l][r]) return false;
  return true;
}

bool has_results(const avce_picture_encoder* pe) {
  if (pe->slice_type == 2) return true;
  if (!block_has_results(pe, pe->frame_lists)) return false;
  return !pe->mbaff ||
         (block_has_results(pe, pe->field_lists[0]) && block_has_results(pe, pe->field_lists[1]));
}

// The field flag of the pair whose top macroblock is `a`: the encoder's
// fixed choice, else the source pair's own measure.
int32_t pair_flag(const avce_picture_encoder* pe, int32_t a) {
  const int32_t fixed = pe->encoder ? pe->encoder->param.mbaff : -1;
  if (fixed != -1) return fixed ? 1 : 0;
  const int32_t p = a / 2, stride = pe->src_strides[0];
  const uint8_t* src =
      pe->src_planes[0] + (p / pe->width_mbs) * 32 * stride + (p % pe->width_mbs) * 16;
  return mbaff_field_by_source(src, stride);
}

// Intra availability for the estimate from the neighbours present. In an
// MBAFF frame the bottom macroblock of a frame pair has its own pair's top
// macroblock above it, no top-right neighbour, and a top-left one when
// the left pair exists.
void intra_neighbours(avce_picture_encoder* pe, int32_t field) {
  static const uint8_t kNone[8] = {0x1E, 0x1E, 0x1E, 0x1E, 0x00, 0x1E, 0x1E, 0x1E};
  bool left = pe->mb_nb[0], top = pe->mb_nb[1], top_right = pe->mb_nb[2], top_left = pe->mb_nb[3];
  if (pe->mbaff && (pe->mb_addr & 1) && !field) {
    top = true;
    top_right = false;
    top_left = left;
  }
  avce_macroblock& mb = pe->mb;
  std::memcpy(mb.intra_avail, kNone, 8);
  for (int32_t x = 0; x < 4; ++x) mb.intra4x4_mode_cache[1 + x] = top ? 2 : -1;
  for (int32_t y = 0; y < 4; ++y) mb.intra4x4_mode_cache[6 + 6 * y] = left ? 2 : -1;
  if (left) {
    for (int32_t r = 0; r < 4; ++r) mb.intra_avail[r] |= 1;
    for (int32_t r = 5; r < 8; ++r) mb.intra_avail[r] |= 1;
  }
  if (top) mb.intra_avail[4] |= 0x1E;
  if (top_right) mb.intra_avail[4] |= 0x20;
  if (top_left) mb.intra_avail[4] |= 0x01;
}

// How many macroblocks ahead the pre-analysis asks for source-picture
// lines: far enough for the lines to arrive while the macroblocks between
// are analysed, near enough that they are still in the second-level cache.
constexpr int32_t kAhead = 2;
// How many macroblocks beyond that the search results are asked for.
constexpr int32_t kCellsAhead = 8;

// The lines last asked for, by list, reference and plane (the pair of
// planes a position reads): those of the first row's first and last
// sample. With a stride of whole lines they stand for every row's, and
// macroblocks moving alike, a line apart or less, share them: four in a
// row ask for the same lines of a still picture.
struct asked_lines {
  uintptr_t line[2][avce_list_refs][2][2] = {};
};

constexpr uintptr_t kLineBits = 6, kLine = uintptr_t(1) << kLineBits;

// Rows j = 0..15 of a 16-sample span from q, rows `step` apart: the line
// of its first sample and, where the span may reach into the next line,
// that of its last; nothing when these are the lines asked for last.
inline void request_rows(uintptr_t q, uintptr_t step, uintptr_t last[2]) {
  const uintptr_t first = q >> kLineBits, end = (q + 15) >> kLineBits;
  const bool whole_lines = (step & (kLine - 1)) == 0;
  if (whole_lines) {
    if (first == last[0] && end == last[1]) return;
    last[0] = first, last[1] = end;
  }
  if (!whole_lines || end != first) {
    for (int32_t j = 0; j < 16; ++j, q += step) {
      plat::prefetch_l2(reinterpret_cast<const void*>(q));
      plat::prefetch_l2(reinterpret_cast<const void*>(q + 15));
    }
  } else {
    for (int32_t j = 0; j < 16; ++j, q += step) plat::prefetch_l2(reinterpret_cast<const void*>(q));
  }
}

// The lines of the 16x16 block that the macroblock kAhead places on reads
// first from each reference's source picture: its picture-search position,
// known for every macroblock before the pre-analysis starts, anywhere the
// motion points (a window at the macroblock's own place missed the moving
// blocks and gained nothing; this takes about 6 % off the pre-analysis of
// 1080i). Asked for the second-level cache: asked for the first it
// measured no better.
inline void request_ahead(const avce_picture_encoder* pe, const pa_fetch_memo& memo,
                          asked_lines& asked) {
  // An MBAFF picture's cells do not follow its analysis order.
  if (pe->mbaff) return;
  const int32_t at = (pe->mb_py >> 4) * pe->width_mbs + (pe->mb_px >> 4) + kAhead;
  if (at >= pe->mb_count) return;
  const avce_ref_lists* lists = pe->ref_lists;
  for (int32_t l = 0; l < (pe->slice_type == 1 ? 2 : 1); ++l)
    for (int32_t r = 0; r < avce_me::references_of(lists, l); ++r) {
      const mb_motion_cell* c = lists->presearch[l][r] + at;
      // The search results this request reads, further ahead: the picture's
      // search left them long before, and a read waiting on them stalls the
      // analysis. One cell start a macroblock reaches every line.
      if (at + kCellsAhead < pe->mb_count) plat::prefetch(c + kCellsAhead);
      const uint8_t *a, *b;
      if (!pa_memo_sources(memo, l, r, c->pos.x, c->pos.y, &a, &b)) continue;
      // As integers: only the lines matter. Whole and half sample positions
      // read one plane.
      const uintptr_t qa = reinterpret_cast<uintptr_t>(a), qb = reinterpret_cast<uintptr_t>(b);
      const uintptr_t step = uintptr_t(memo.source[l][r].sp.stride);
      request_rows(qa, step, asked.line[l][r][0]);
      if (qb != qa) request_rows(qb, step, asked.line[l][r][1]);
    }
}

void intra_estimate(avce_picture_encoder* pe, int32_t field) {
  const int32_t a = pe->mb_addr;
  avce_mb_info& info = pe->mb_info[a];
  avce_pa_record& rec = pe->pa_records[a];
  pa_set_neighbours(pe, a);
  info.pa_nb_mask = 0;
  for (int32_t k = 0; k < 4; ++k)
    if (pe->mb_nb[k]) info.pa_nb_mask |= uint8_t(1 << k);
  intra_neighbours(pe, field);
  const int32_t c16 = md_intra16x16_estimate(pe, pe->src_at_mb.p[0], pe->src_at_mb.stride[0]);
  info.pa_intra16x16_mode = pe->mb.intra16x16_mode;
  // Not worth estimating further when even half the cheapest intra kind
  // so far exceeds the inter choice.
  if ((c16 >> 1) > info.pa_inter_cost) return;
  // From this cost on the decision codes inter alone (the slice's inter
  // cost only falls below the pre-analysis's), and the slices' cost shares
  // take the inter cost, the lower: what an estimate there is matters no
  // more, only that it is there. So the block choices stop once they reach
  // it.
  const int64_t enough = md_level3_inter_only_from(info.pa_inter_cost);
  int8_t modes4[16];
  const md_intra_estimate e =
      md_intra_blocks_preselect(pe, c16, enough, modes4, info.pa_intra8x8_modes);
  if (e.kind == avce_shape_i4x4) std::memcpy(rec.intra4x4_modes, modes4, 16);
  // The chroma mode matters only to the few macroblocks that code intra.
  // Outside MBAFF frames the decision takes this estimate over only where
  // the slice shows the macroblock the neighbours seen here, which then
  // give it the same availability, so it chooses the mode itself from the
  // same samples, for those macroblocks alone. An MBAFF pair's own rules
  // above may differ from the slice's: there the mode is chosen here.
  if (pe->mbaff && e.cost < enough) rec.intra_chroma_mode = uint8_t(md_intra_chroma_estimate(pe));
  info.pa_intra_kind = e.kind;
  info.pa_intra_cost = e.cost;
}

}  // namespace

void pa_set_neighbours(avce_picture_encoder* pe, int32_t addr) {
  const int32_t w = pe->width_mbs;
  for (avce_mb_info*& n : pe->mb_nb) n = nullptr;
  int32_t col, left, top, step;
  if (!pe->mbaff) {
    col = addr % w, left = addr - 1, top = addr - w, step = 1;
  } else {
    col = (addr / 2) % w, left = (addr & ~1) - 2, top = 2 * (addr / 2 - w), step = 2;
  }
  if (col > 0) pe->mb_nb[0] = &pe->mb_info[left];
  if (top < 0) return;
  pe->mb_nb[1] = &pe->mb_info[top];
  if (col < w - 1) pe->mb_nb[2] = &pe->mb_info[top + step];
  if (col > 0) pe->mb_nb[3] = &pe->mb_info[top - step];
}

namespace {

// pa_analyse_mb with a memo that the picture's macroblocks share.
void analyse_mb(avce_picture_encoder* pe, int32_t field, pa_fetch_memo& memo, asked_lines& asked) {
  const int32_t a = pe->mb_addr;
  mb_position(pe, a);
  mb_setup(pe, a, field);
  pe->cur_mb_info = &pe->mb_info[a];
  avce_mb_info& info = *pe->cur_mb_info;
  info.pa_inter_cost = INT_MAX;
  if (pe->slice_type != 2) {
    // The memo holds the references' source planes the requests need.
    memo.start(pe);
    request_ahead(pe, memo, asked);
    int32_t best = INT_MAX;
    uint8_t shape = 0;
    if (pe->try_16x16) {
      const int32_t c = pa_inter_16x16(pe, &memo);
      if (c < best) best = c, shape = 4;
    }
    if (pe->try_16x8) {
      const int32_t c = pa_inter_16x8(pe, 0, &memo) + pa_inter_16x8(pe, 1, &memo);
      if (c < best) best = c, shape = 1;
    }
    if (pe->try_8x16) {
      const int32_t c = pa_inter_8x16(pe, 0, &memo) + pa_inter_8x16(pe, 1, &memo);
      if (c < best) best = c, shape = 2;
    }
    if (pe->try_8x8) {
      const int32_t c = pa_inter_8x8_blocks(pe, &memo);
      if (c < best) best = c, shape = 3;
    }
    info.pa_inter_shape = shape;
    info.pa_inter_cost = best;
  }
  info.pa_intra_cost = INT_MAX;
  if (pe->pa_intra) intra_estimate(pe, field);
  info.field = uint8_t(field ? 1 : 0);
}

}  // namespace

void pa_analyse_mb(avce_picture_encoder* pe, int32_t field) {
  pa_fetch_memo memo;
  asked_lines asked;
  analyse_mb(pe, field, memo, asked);
}

void pa_analyse_picture(avce_picture_encoder* pe) {
  if (!has_results(pe)) return;
  const size_t bytes = sizeof(avce_pa_record) * size_t(pe->mb_count);
  pe->pa_records = static_cast<avce_pa_record*>(avce_block_alloc(bytes));
  if (!pe->pa_records) {
    pe->pa_failed = 1;
    return;
  }
  pe->try_16x8 = pe->try_8x16 = 1;
  // The macroblock set-up points these at each macroblock's lists; the
  // picture's stages that follow expect the picture's own.
  const avce_ref_lists* const lists = pe->ref_lists;
  const int32_t list_set = pe->mb_list_set, counts[2] = {pe->mb_ref_count[0], pe->mb_ref_count[1]};
  pa_fetch_memo memo;
  asked_lines asked;
  // Each record starts zeroed, cleared where its macroblock is analysed
  // rather than all at once first: a clear of the whole picture's records
  // runs through more memory than the caches hold, so the analysis would
  // fetch each record's lines again.
  auto clear_record = [&](int32_t a) {
    avce_fill_bytes<sizeof(avce_pa_record)>(&pe->pa_records[a], 0);
  };
  if (!pe->mbaff) {
    for (int32_t a = 0; a < pe->mb_count; ++a) {
      clear_record(a);
      pe->mb_addr = a;
      analyse_mb(pe, 0, memo, asked);
    }
  } else {
    for (int32_t a = 0; a < pe->mb_count; a += 2) {
      const int32_t field = pair_flag(pe, a);
      clear_record(a);
      pe->mb_addr = a;
      analyse_mb(pe, field, memo, asked);
      clear_record(a + 1);
      pe->mb_addr = a + 1;
      analyse_mb(pe, field, memo, asked);
    }
  }
  pe->ref_lists = lists;
  pe->mb_list_set = list_set;
  pe->mb_ref_count[0] = counts[0], pe->mb_ref_count[1] = counts[1];
}
