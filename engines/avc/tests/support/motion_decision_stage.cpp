/*
 * Decides a macroblock by seeded draws rather than by cost: it draws an inter kind, runs the
 * engine's search for that kind, and enters the chosen references and vectors in the macroblock
 * record. Luma is then predicted again from that record and compared with the prediction the
 * search returned, so motion_tally counts every disagreement along with the shapes and directions
 * reached. Before any search, the macroblock needs its neighbours loaded, its record cleared, and
 * its reference lists linked to picture-level search results, which are kept per thread and
 * rebuilt when the picture changes. The residual, if enabled, is coded last and the reconstruction
 * stored.
 */
#include "support/motion_decision_stage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decision/mv_predict.h"
#include "decision/neighbours.h"
#include "motion/mc_predict.h"
#include "motion/me_search.h"
#include "motion/motion_search.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"
#include "support/decision_stage.h"

namespace avce_test {

MotionMix motion_mix;
MotionTally motion_tally;

void MotionTally::clear() {
  for (auto* a : {&skip, &p16x16, &p16x8, &p8x16, &p8x8, &fractional, &ref_above_0, &mismatches})
    *a = 0;
  for (auto& a : sub_shape) a = 0;
  for (auto& a : dir) a = 0;
}

namespace {

// A hash rather than a running generator, so a macroblock draws the same numbers in whatever order
// macroblocks are coded. Each use passes its own salt (1 to 4, and 10 to 13 for the 8x8 blocks);
// reusing one would tie two choices together.
uint32_t draw(const avce_picture_encoder* pe, int32_t salt) {
  uint64_t z = uint64_t(motion_mix.seed) << 40 ^ uint64_t(uint32_t(pe->coding_count)) << 20 ^
               uint64_t(uint32_t(pe->mb_addr)) << 4 ^ uint64_t(uint32_t(pe->mb_field)) << 2 ^
               uint64_t(salt) * 0x9E3779B97F4A7C15ull;
  // These rounds carry the high bits down into the low ones, which callers pick out with % and &.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return uint32_t(z ^ (z >> 31));
}

// The picture-level search's results of the picture being coded, per list
// set (the picture's lists, then an MBAFF frame's top- and bottom-field
// macroblock lists), list and index; made on the set's first use.
struct PictureResults {
  // Encoder, coding count and structure together identify the picture that the cells belong to.
  const avce_picture_encoder* pe = nullptr;
  int32_t coding_count = -1, structure = -1;
  std::vector<mb_motion_cell> cells[3][2][avce_list_refs];
  bool made[3] = {};
};
// The encoder is handed pointers into both of these objects, so they hold only until the next
// prepare() on the same thread.
thread_local PictureResults results;
thread_local avce_ref_lists lists;

avce_plane_set* current_set(const avce_picture_encoder* pe, int32_t set) {
  const avce_input_picture* in = pe->input;
  if (set) return set == 1 ? in->top : in->bottom;
  if (pe->field_pic) return pe->bottom_field ? in->bottom : in->top;
  return in->frame;
}

void make_results(const avce_picture_encoder* pe, int32_t set, const avce_ref_lists& l) {
  avce_plane_set* cur = current_set(pe, set);
  // Ranges are halved for fields, whether from a field picture or from an MBAFF field list set.
  const int32_t div = pe->field_pic || set ? 2 : 1;
  for (int32_t d = 0; d < 2; ++d)
    for (int32_t i = 0; i < l.ref_count[d]; ++i) {
      const avce_ref_picture* r = l.ref_list[d][i];
      motion_search_params p{};
      p.coarse = p.reduced = p.hpel_radius = p.qpel_radius = 1;
      p.encoder_range = -pe->mv_min_y;
      // An entry without a descriptor is searched with n = 0 and a null chain, yet its cells are
      // still allocated and zeroed.
      p.n = r && r->descriptor ? 1 : 0;
      p.chain[0] = r ? r->descriptor : nullptr;
      p.range = p.encoder_range / div;
      // A quarter of the width: a plane 1280 wide gives 320 for a frame and 160 for a field.
      p.radius_x = cur->width * 4 / 16 / div;
      p.radius_y = cur->height * 4 / 16 / div;
      std::vector<mb_motion_cell>& cells = results.cells[set][d][i];
      cells.assign(size_t(cur->width / 16) * size_t(cur->height / 16), mb_motion_cell{});
      search_picture_motion(&p, cur, cells.data());
    }
}

// The list block, results and position of the macroblock being decided.
void prepare(avce_picture_encoder* pe) {
  if (results.pe != pe || results.coding_count != pe->coding_count ||
      results.structure != pe->picture_structure) {
    results.pe = pe;
    results.coding_count = pe->coding_count;
    results.structure = pe->picture_structure;
    // Clearing the flags is enough, because make_results() reassigns the cells before they are
    // used again.
    for (bool& m : results.made) m = false;
  }
  const int32_t set = pe->mb_list_set;
  if (set) {
    lists = pe->field_lists[set - 1];
  } else {
    lists = avce_ref_lists{};
    for (int32_t d = 0; d < 2; ++d) {
      // The clamp keeps the index inside results.cells, which has avce_list_refs entries per list.
      lists.ref_count[d] = std::min(pe->ref_count[d], avce_list_refs);
      for (int32_t i = 0; i < lists.ref_count[d]; ++i) lists.ref_list[d][i] = pe->ref_list[d][i];
    }
    // The slice's temporal direct scale factors, for direct 8x8 blocks.
    for (int32_t i = 0; i < avce_list_refs; ++i)
      lists.direct_scale[i] = pe->frame_lists.direct_scale[i];
  }
  // A P slice has no list 1, so the loops below must not search or link it.
  if (pe->slice_type == 0) lists.ref_count[1] = 0;
  if (!results.made[set]) {
    make_results(pe, set, lists);
    results.made[set] = true;
  }
  for (int32_t d = 0; d < 2; ++d)
    for (int32_t i = 0; i < lists.ref_count[d]; ++i) {
      // The lists are copied afresh for each macroblock, so these pointers must be set again even
      // when the search results are reused.
      lists.presearch[d][i] = results.cells[set][d][i].data();
      lists.chroma_field_offset[d][i] = pe->slice.chroma_field_offset[set][d][i];
    }
  pe->ref_lists = &lists;
  const bool pair_field = pe->mbaff && pe->mb.field;
  pe->mb_px = 16 * pe->mb_x;
  // Both macroblocks of a field pair start at the same row of their own field: mb_y 6 and 7 both
  // give 3, hence luma row 48.
  pe->mb_py = 16 * (pair_field ? pe->mb_y >> 1 : pe->mb_y);
  // Scales the luma position to chroma: with mb_width_c 8, luma column 48 becomes 24.
  pe->mb_cx = pe->mb_px * pe->mb_width_c / 16;
  pe->mb_cy = pe->mb_py * pe->mb_height_c / 16;
  pe->wp_active = (pe->slice_type == 0 && pe->pps.weighted_pred_flag) ||
                  (pe->slice_type == 1 && pe->pps.weighted_bipred_idc);
}

// Resets only the macroblock's own 4x4 entries, and must run before a partition is written.
// Reference -1 marks a list as unused.
void clear_record(avce_macroblock& mb) {
  mb.cbp = 0;
  mb.skip_flag = 0;
  mb.transform_8x8 = 0;
  mb.intra_chroma_mode = 0;
  for (auto& d : mb.dc_cbf) d = 0;
  for (auto& s : mb.sub_mb_code) s = 0;
  for (auto& d : mb.pred_dir) d = -1;
  for (int l = 0; l < 2; ++l)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        mb.ref_idx_cache[l][avce_grid(x, y)] = -1;
        mb.mv_cache[l][avce_grid(x, y)][0] = mb.mv_cache[l][avce_grid(x, y)][1] = 0;
        // Mode 2 is DC, which H.264 infers when a neighbour is not coded as Intra 4x4 or 8x8.
        mb.intra4x4_mode_cache[avce_grid(x, y)] = 2;
      }
}

// A partition of w x h 4x4 blocks at (x, y) with direction dir.
void set_partition(avce_macroblock& mb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t dir,
                   const int8_t ref[2], const int16_t (*mv)[2]) {
  for (int32_t l = 0; l < 2; ++l) {
    // Direction 0 or 1 uses that list alone and 2 uses both. An unused list gets reference -1 and
    // a zero vector, so no stale motion is left behind.
    const bool used = dir == 2 || dir == l;
    for (int32_t j = y; j < y + h; ++j)
      for (int32_t i = x; i < x + w; ++i) {
        const int e = avce_grid(i, j);
        mb.ref_idx_cache[l][e] = used ? ref[l] : int8_t(-1);
        mb.mv_cache[l][e][0] = used ? mv[l][0] : int16_t(0);
        mb.mv_cache[l][e][1] = used ? mv[l][1] : int16_t(0);
      }
  }
}

// Both buffers are 16 bytes per row, and the rectangle keeps its position.
void copy_rect(uint8_t* dst, const uint8_t* src, int32_t x, int32_t y, int32_t w, int32_t h) {
  for (int32_t j = y; j < y + h; ++j) std::memcpy(dst + 16 * j + x, src + 16 * j + x, size_t(w));
}

void put_recon(avce_picture_encoder* pe, const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
  const avce_mb_planes& at = pe->rec_at_mb;
  for (int32_t r = 0; r < 16; ++r) std::memcpy(at.p[0] + r * at.stride[0], y + 16 * r, 16);
  // Monochrome has no chroma planes to write.
  if (!pe->chroma_format_idc) return;
  for (int32_t r = 0; r < pe->mb_height_c; ++r) {
    std::memcpy(at.p[1] + r * at.stride[1], cb + 16 * r, size_t(pe->mb_width_c));
    std::memcpy(at.p[2] + r * at.stride[2], cr + 16 * r, size_t(pe->mb_width_c));
  }
}

// One bit per list: direction 0 gives 1, 1 gives 2, and 2 (both lists) gives 3.
uint8_t list_bits(int32_t dir) { return uint8_t(dir + 1); }

int32_t code_intra(avce_picture_encoder* pe) {
  // The plain stage's intra kinds only.
  const bool inter = decision_mix.inter;
  // decision_mix is shared state, so the inter switch is put back after the call.
  decision_mix.inter = false;
  const int32_t cost = decision_stage(pe);
  decision_mix.inter = inter;
  return cost;
}

}  // namespace

void motion_prepare(avce_picture_encoder* pe) { prepare(pe); }

int32_t motion_decision_stage(avce_picture_encoder* pe) {
  if (pe->slice_type == 2 || (motion_mix.intra && draw(pe, 1) % 16 == 0)) return code_intra(pe);
  avce_macroblock& mb = pe->mb;
  mb_set_qp(pe, pe->mb_qp_next);
  md_load_neighbours(pe, pe->slice_type == 0 ? 1 : 2);
  md_correct_neighbours_inter(pe);
  clear_record(mb);
  prepare(pe);
  // Small lambdas, so that every direction wins somewhere.
  pe->rc.lambda_motion = 0.25 * double(draw(pe, 2) % 9);
  const bool b = pe->slice_type == 1;
  enum Kind { kSkip, k16x16, k16x8, k8x16, k8x8 };
  Kind kinds[5];
  int32_t n = 0;
  // Skip is offered in P slices only, so n is 4 or 5 and the draw stays uniform over the kinds
  // allowed.
  if (!b && !pe->skip_forbidden) kinds[n++] = kSkip;
  for (Kind k : {k16x16, k16x8, k8x16, k8x8}) kinds[n++] = k;
  const Kind kind = kinds[draw(pe, 3) % uint32_t(n)];
  alignas(16) uint8_t expected[256];
  int32_t cost = 0;
  switch (kind) {
    case kSkip: {
      // The vector is packed with x in the low half and y in the high half: 0x0008FFFC is x = -4,
      // y = 8. Skip runs no search, so cost stays 0 and expected stays unset.
      const uint32_t p = mvp_p_skip(pe);
      const int8_t ref[2] = {0, -1};
      const int16_t mv[2][2] = {{int16_t(p & 0xFFFF), int16_t(p >> 16)}, {0, 0}};
      set_partition(mb, 0, 0, 4, 4, 0, ref, mv);
      for (int32_t k = 0; k < 4; ++k) mb.sub_mb_code[k] = 0x3D, mb.pred_dir[k] = 0;
      mb.mb_shape = avce_shape_16x16 | avce_shape_skip;
      ++motion_tally.skip;
      break;
    }
    case k16x16: {
      cost = me_search_16x16(pe);
      const int32_t dir = pe->me16_dir;
      set_partition(mb, 0, 0, 4, 4, dir, pe->me16_ref, pe->me16_mv);
      for (int32_t k = 0; k < 4; ++k)
        mb.sub_mb_code[k] = uint8_t(0x3C | list_bits(dir)), mb.pred_dir[k] = int8_t(dir);
      std::memcpy(expected, dir == 2 ? pe->me16_bi : pe->me16_pred[dir], 256);
      mb.mb_shape = avce_shape_16x16;
      ++motion_tally.p16x16;
      ++motion_tally.dir[dir];
      break;
    }
    case k16x8:
    case k8x16: {
      const bool rows = kind == k16x8;
      for (int32_t p = 0; p < 2; ++p) {
        // H.264 may predict the second partition's vector from the first, so the first is entered
        // in the caches before the second is searched.
        cost += rows ? me_search_16x8(pe, p) : me_search_8x16(pe, p);
        const int32_t dir = rows ? pe->me16x8_dir[p] : pe->me8x16_dir[p];
        const int32_t x = rows ? 0 : 2 * p, y = rows ? 2 * p : 0, w = rows ? 4 : 2,
                      h = rows ? 2 : 4;
        set_partition(mb, x, y, w, h, dir, rows ? pe->me16x8_ref[p] : pe->me8x16_ref[p],
                      rows ? pe->me16x8_mv[p] : pe->me8x16_mv[p]);
        const uint8_t* pred = dir == 2 ? (rows ? pe->me16x8_bi : pe->me8x16_bi)
                                       : (rows ? pe->me16x8_pred[dir] : pe->me8x16_pred[dir]);
        copy_rect(expected, pred, 4 * x, 4 * y, 4 * w, 4 * h);
        // 8x8 blocks covered by partition p: for p = 1, 16x8 covers 2 and 3, and 8x16 covers 1 and
        // 3.
        const int32_t blocks[2] = {rows ? 2 * p : p, rows ? 2 * p + 1 : p + 2};
        for (int32_t k : blocks) {
          mb.sub_mb_code[k] = uint8_t((rows ? 0x34 : 0x1C) | list_bits(dir));
          mb.pred_dir[k] = int8_t(dir);
        }
        ++motion_tally.dir[dir];
      }
      mb.mb_shape = rows ? avce_shape_16x8 : avce_shape_8x16;
      ++(rows ? motion_tally.p16x8 : motion_tally.p8x16);
      break;
    }
    case k8x8: {
      // Indexed by the offset from avce_sub_8x8. The low two bits are free for list_bits().
      static const uint8_t kShapeCode[4] = {0x54, 0x10, 0x04, 0x00};
      const uint8_t try_sub8x8 = pe->try_sub8x8;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t x = 8 * (k & 1), y = 8 * (k >> 1);
        // Bit 0 selects the path and the bits above it the variant: r = 3 runs me_decide_8x8 with
        // try_sub8x8 on, r = 6 searches shape 3.
        const uint32_t r = draw(pe, 10 + k);
        if (r & 1) {
          pe->try_sub8x8 = uint8_t((r >> 1) & 1);
          cost += me_decide_8x8(pe, k);
          copy_rect(expected, pe->me8x8_best, x, y, 8, 8);
        } else {
          const int32_t s = int32_t((r >> 1) % 4);
          cost += me_search_sub8x8(pe, avce_sub_8x8 + s, k);
          mb.sub_mb_code[k] = uint8_t(kShapeCode[s] | list_bits(mb.pred_dir[k]));
          copy_rect(expected, pe->pred_y, x, y, 8, 8);
        }
        // On the me_decide_8x8 path the code is read as that call left it; only the other path
        // writes it here.
        const uint8_t c = mb.sub_mb_code[k];
        // 0x54 contains both bits tested afterwards, so it must be tested first, with the list
        // bits masked off.
        ++motion_tally.sub_shape[(c & 0xFC) == 0x54 ? 0 : (c & 0x10) ? 1 : (c & 0x04) ? 2 : 3];
        ++motion_tally.dir[mb.pred_dir[k]];
      }
      // The loop overwrote this encoder setting, so later macroblocks need the saved value back.
      pe->try_sub8x8 = try_sub8x8;
      mb.mb_shape = avce_shape_8x8;
      ++motion_tally.p8x8;
      break;
    }
  }
  // Counts 4x4 blocks per list, so a 16x16 macroblock with fractional vectors in both lists adds
  // 32.
  for (int32_t l = 0; l < 2; ++l)
    for (int32_t e = 0; e < 16; ++e) {
      const int g = avce_grid(e & 3, e >> 2);
      if (mb.ref_idx_cache[l][g] < 0) continue;
      // The low two bits are the quarter-sample part: (4, 6) ORs to 6, and 6 & 3 = 2, so it counts
      // as fractional.
      if ((mb.mv_cache[l][g][0] | mb.mv_cache[l][g][1]) & 3) ++motion_tally.fractional;
      if (mb.ref_idx_cache[l][g] > 0) ++motion_tally.ref_above_0;
    }
  // Runs once the record is complete and overwrites pred_y, which is why the search's output was
  // copied to expected first.
  mc_predict_luma(pe);
  if (kind != kSkip && std::memcmp(expected, pe->pred_y, 256) != 0) ++motion_tally.mismatches;
  if (pe->chroma_format_idc) mc_predict_chroma(pe);
  // cbp is still 0 from clear_record(), so the prediction itself is the reconstruction.
  if (kind == kSkip || !motion_mix.residual) {
    put_recon(pe, pe->pred_y, pe->pred_cb, pe->pred_cr);
    return cost;
  }
  bool whole_blocks = true;
  // H.264 allows the 8x8 transform only without partitions smaller than 8x8. Whole blocks carry
  // both 0x10 and 0x04: 0x55 passes, 0x11 does not.
  for (uint8_t c : mb.sub_mb_code) whole_blocks = whole_blocks && (c & 0x14) == 0x14;
  mb.transform_8x8 = pe->pps.transform_8x8_mode_flag && whole_blocks && (draw(pe, 4) & 1);
  avce_rt().block.diff_blk_16x16(pe->resid_y, pe->src_y, pe->pred_y);
  tq_code_inter_luma(pe);
  tq_code_chroma(pe);
  put_recon(pe, pe->recon_y, pe->recon_cb, pe->recon_cr);
  return cost;
}

}  // namespace avce_test
