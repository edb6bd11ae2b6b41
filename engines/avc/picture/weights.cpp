// Weights and offsets of weighted prediction, once per slice: explicit
// ones from whole-picture luma sums of the source pictures, implicit ones
// of B slices from order counts.
#include "picture/weights.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "input/picture.h"
#include "picture/dist_scale.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

// Fills pe->wp once per slice and then looks weights up per macroblock. wp_setup picks explicit,
// implicit or default tables from the slice type and picture parameters; the explicit and implicit
// paths first reset the tables through wp_defaults and then overwrite just the entries that have
// references. The reference counts, lists and order counts in pe must therefore be set before it
// runs. Afterwards wp_pair chooses between the frame and field tables for the current macroblock.
constexpr int32_t kDenom = 5;
constexpr int32_t kDefault = 1 << kDenom;

// The references a table may hold: never more than its eight entries.
int32_t table_count(const avce_picture_encoder* pe, int list) {
  return std::clamp(pe->ref_count[list], 0, avce_wp_refs);
}

// Ratio of the two luma sums in units of 1/32, rounded to nearest: sums 900 and 1000 give 28.8, so
// 29. A missing or black reference, or a ratio outside lo..hi, yields the neutral 32 rather than a
// clamped value.
int32_t explicit_weight(int64_t current, const avce_ref_picture* r, int32_t lo, int32_t hi) {
  const int64_t sum = r && r->descriptor ? wp_luma_sum(r->descriptor) : 0;
  if (sum == 0) return kDefault;
  // Sums are never negative, so the weight is too; a very dark reference
  // gives a weight far beyond any range, kept out of int32_t.
  const double w = std::trunc(double(current) * kDefault / double(sum) + 0.5);
  if (w < lo || w > hi) return kDefault;
  return int32_t(w);
}

// Writes luma weights alone; chroma weights and the offsets stay as wp_defaults left them, so that
// must have run first.
void explicit_lists(avce_picture_encoder* pe, int32_t lists, int32_t lo, int32_t hi) {
  const int64_t s = pe->recon && pe->recon->descriptor ? wp_luma_sum(pe->recon->descriptor) : 0;
  for (int list = 0; list < lists; ++list)
    for (int32_t i = 0; i < table_count(pe, list); ++i)
      pe->wp.weight[list][i][0] = explicit_weight(s, pe->ref_list[list][i], lo, hi);
}

// The implicit weights of one pair from the order counts of the current
// picture (or field) and of the two references.
void implicit_pair(int32_t (&cell)[3][2], int32_t poc, int32_t p0, int32_t p1) {
  // The pair always sums to 64, twice the default, so overall brightness is kept: v = 16 gives 48
  // and 16. Without a defined distance, or with v out of range, it stays 32 and 32.
  int32_t w0 = kDefault, w1 = kDefault;
  if (avce_dist_scale_defined(p1 - p0)) {
    const int32_t v = avce_dist_scale_factor(poc - p0, p1 - p0) >> 2;
    if (v >= -64 && v <= 128) {
      w1 = v;
      w0 = 64 - v;
    }
  }
  for (auto& c : cell) c[0] = w0, c[1] = w1;
}

}  // namespace

int64_t wp_luma_sum(const avce_plane_set* d) {
  int64_t sum = 0;
  if (!d || !d->view) return 0;
  for (int32_t y = 0; y < d->height; ++y) {
    const uint8_t* row = d->view + int64_t(y) * d->view_pitch;
    // 32 bits hold a row of up to 16.8 million samples of 255; the 64-bit total takes over per
    // row.
    uint32_t r = 0;
    for (int32_t x = 0; x < d->width; ++x) r += row[x];
    sum += r;
  }
  return sum;
}

void wp_defaults(avce_picture_encoder* pe) {
  avce_wp_params& w = pe->wp;
  w.luma_log2_weight_denom = w.chroma_log2_weight_denom = kDenom;
  // Half of the denominator, 16 of 32, so the later shift rounds to nearest.
  w.luma_round = w.chroma_round = 1 << (kDenom - 1);
  for (int list = 0; list < 2; ++list)
    for (int32_t i = 0; i < avce_wp_refs; ++i)
      for (int c = 0; c < 3; ++c) {
        w.weight[list][i][c] = kDefault;
        w.offset[list][i][c] = 0;
      }
  for (auto& row : w.pair)
    for (auto& cell : row)
      for (auto& comp : cell) comp[0] = comp[1] = kDefault;
  for (auto& field : w.field_pair)
    for (auto& row : field)
      for (auto& cell : row)
        for (auto& comp : cell) comp[0] = comp[1] = kDefault;
}

void wp_explicit_p(avce_picture_encoder* pe) {
  wp_defaults(pe);
  explicit_lists(pe, pe->ref_count[1] > 0 ? 2 : 1, -64, 127);
}

void wp_b(avce_picture_encoder* pe) {
  wp_defaults(pe);
  avce_wp_params& w = pe->wp;
  const int32_t n0 = table_count(pe, 0), n1 = table_count(pe, 1);
  if (pe->pps.weighted_bipred_idc == 1) {
    explicit_lists(pe, 2, -128, 127);
    // Copied per pair so that wp_pair reads explicit and implicit weights from the same table.
    for (int32_t i = 0; i < n0; ++i)
      for (int32_t j = 0; j < n1; ++j)
        for (int c = 0; c < 3; ++c) {
          w.pair[i][j][c][0] = w.weight[0][i][c];
          w.pair[i][j][c][1] = w.weight[1][j][c];
        }
    return;
  }
  if (pe->pps.weighted_bipred_idc != 2) return;
  // References are read directly here, unlike in explicit_weight, so each listed slot must hold a
  // picture.
  for (int32_t i = 0; i < n0; ++i)
    for (int32_t j = 0; j < n1; ++j)
      implicit_pair(w.pair[i][j], pe->poc, pe->ref_list[0][i]->poc, pe->ref_list[1][j]->poc);
  if (!pe->mbaff) return;
  for (int32_t p = 0; p < 2; ++p) {
    const avce_ref_lists& f = pe->field_lists[p];
    // Distances are measured from the macroblock's own field, so top and bottom can get different
    // weights for the same indices.
    const int32_t poc = p ? pe->bottom_poc : pe->top_poc;
    for (int32_t i = 0; i < std::min(f.ref_count[0], avce_wp_refs); ++i)
      for (int32_t j = 0; j < std::min(f.ref_count[1], avce_wp_refs); ++j)
        implicit_pair(w.field_pair[p][i][j], poc, f.ref_list[0][i]->poc, f.ref_list[1][j]->poc);
  }
}

void wp_setup(avce_picture_encoder* pe) {
  if (pe->slice_type == 0 && pe->pps.weighted_pred_flag)
    wp_explicit_p(pe);
  else if (pe->slice_type == 1 && pe->pps.weighted_bipred_idc)
    wp_b(pe);
  else
    wp_defaults(pe);
}

int32_t wp_index(const avce_picture_encoder* pe, int32_t ref_idx) {
  const bool explicit_weights = (pe->slice_type == 0 && pe->pps.weighted_pred_flag) ||
                                (pe->slice_type == 1 && pe->pps.weighted_bipred_idc == 1);
  return pe->mbaff && pe->mb.field && explicit_weights ? ref_idx >> 1 : ref_idx;
}

const avce_wp_pair& wp_pair(const avce_picture_encoder* pe, int32_t r0, int32_t r1) {
  // In a field macroblock pair the even address is the top field and the odd one the bottom,
  // matching field_pair's first index.
  if (pe->mbaff && pe->mb.field && pe->slice_type == 1 && pe->pps.weighted_bipred_idc == 2)
    return pe->wp.field_pair[pe->mb_addr & 1][r0][r1];
  return pe->wp.pair[wp_index(pe, r0)][wp_index(pe, r1)];
}
