// Level 3 in P and B pictures. The pre-analysis left each macroblock an
// inter choice and an intra estimate measured on source pictures; here the
// P_Skip and direct alternatives are measured the same way, the intra
// estimate is made again where the macroblock's neighbours in its slice
// differ from the picture neighbours the pre-analysis saw, and the cost
// window decides which of inter and intra are coded and compared.
#include <climits>
#include <cstring>

#include "decision/code_16x16_skip.h"
#include "decision/decide_steps.h"
#include "decision/inter_trials.h"
#include "decision/intra4x4_trial.h"
#include "decision/intra8x8_trial.h"
#include "decision/intra_chroma.h"
#include "decision/intra_preselect.h"
#include "decision/level3.h"
#include "decision/neighbours.h"
#include "decision/pa_record.h"
#include "motion/mc_predict.h"
#include "picture/picture_encoder.h"
#include "plat/prefetch.h"
#include "residual/intra16x16.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"

namespace {

// Addends that the P_Skip and direct trials get off their SAD, for the
// bits they save.
constexpr int32_t kSkipBonus = 40;
constexpr int32_t kDirectBonus = 105;

// The intra choice this macroblock codes when it codes intra. It is held
// here rather than written back into the picture's records, so that a
// re-coding pass of the picture starts from what the pre-analysis left.
struct IntraChoice {
  uint8_t kind;  // 0x80, 0x40 or 0x41
  int32_t cost;  // INT_MAX: not worth trying
  uint8_t mode16;
  int8_t modes4[16];  // raster order
  uint8_t modes8[4];
  uint8_t chroma;
};

int32_t sad_16x16(const avce_picture_encoder* pe) {
  return avce_rt().block.sad_blk_16x16(pe->src_y, pe->pred_y);
}

uint8_t neighbour_mask(const avce_macroblock& mb) {
  uint8_t m = 0;
  for (int32_t k = 0; k < 4; ++k)
    if (mb.nb_info[k]) m |= uint8_t(1 << k);
  return m;
}

// The estimate on source samples, with the availability and neighbouring
// modes the slice's neighbour loading set; nothing beyond intra 16x16 when
// half of that already exceeds the inter cost.
void estimate_intra(avce_picture_encoder* pe, int32_t inter, IntraChoice* c) {
  const int32_t c16 = md_intra16x16_estimate(pe, pe->src_at_mb.p[0], pe->src_at_mb.stride[0]);
  c->mode16 = pe->mb.intra16x16_mode;
  c->cost = INT_MAX;
  if ((c16 >> 1) > inter) return;
  // From this cost on only inter is coded: the block choices stop there,
  // and no chroma mode is needed.
  const int64_t enough = md_level3_inter_only_from(inter);
  const md_intra_estimate e = md_intra_blocks_preselect(pe, c16, enough, c->modes4, c->modes8);
  if (e.cost < enough) c->chroma = uint8_t(md_intra_chroma_estimate(pe));
  c->kind = e.kind;
  c->cost = e.cost;
}

// The next macroblock's pre-analysis results, asked for a macroblock ahead:
// the picture's pre-analysis left them long before, out of the caches, and
// the decision's first reads of them otherwise wait on memory. The record's
// lines are all asked for, at most 63 bytes apart.
void request_next_results(const avce_picture_encoder* pe) {
  const int32_t next = pe->mb_addr + 1;
  if (next >= pe->mb_count) return;
  plat::prefetch(&pe->mb_info[next]);
  const auto* r = reinterpret_cast<const char*>(&pe->pa_records[next]);
  static_assert(sizeof(avce_pa_record) <= 4 * 63 + 1);
  for (size_t o = 0; o < sizeof(avce_pa_record) - 1; o += 63) plat::prefetch(r + o);
  plat::prefetch(r + sizeof(avce_pa_record) - 1);
}

void take_over_intra(const avce_mb_info& m, const avce_pa_record& r, IntraChoice* c) {
  c->kind = m.pa_intra_kind;
  c->cost = m.pa_intra_cost;
  c->mode16 = m.pa_intra16x16_mode;
  std::memcpy(c->modes4, r.intra4x4_modes, 16);
  std::memcpy(c->modes8, m.pa_intra8x8_modes, 4);
  c->chroma = r.intra_chroma_mode;
}

// Fills a partition's directions and sub_mb_code bytes of 8x8 blocks
// `blocks` and its cache entries from one of the record's choices.
void set_part(avce_picture_encoder* pe, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t code,
              const int32_t (&blocks)[2], int32_t dir, const int8_t ref[2],
              const int16_t (*mv)[2]) {
  md_set_partition(pe, x, y, w, h, dir, ref, mv);
  for (int32_t k : blocks) {
    pe->mb.pred_dir[k] = int8_t(dir);
    pe->mb.sub_mb_code[k] = uint8_t(code | (dir + 1));
  }
}

// The chosen inter shape with the record's motion, no search. `direct_held`:
// the direct trial's motion is still in the caches.
void code_inter(avce_picture_encoder* pe, avce_mb_trial* best, const avce_pa_record& r,
                uint8_t shape, bool skip_won, bool direct_held) {
  avce_macroblock& mb = pe->mb;
  switch (shape) {
    case avce_shape_direct:
      if (!direct_held) md_load_direct_mb(pe);
      mc_predict_luma(pe);
      md_code_direct(pe, best);
      return;
    case avce_shape_16x16: {
      mb.mb_shape = avce_shape_16x16;
      // A won P_Skip trial left its motion in the caches, list 0 with
      // reference 0 on the P_Skip vector (sent as P_Skip when it codes no
      // residual); the intra estimate since leaves them alone.
      if (!skip_won) {
        md_set_partition(pe, 0, 0, 4, 4, r.dir16x16, r.ref16x16, r.mv16x16);
        for (int32_t k = 0; k < 4; ++k) {
          mb.pred_dir[k] = int8_t(r.dir16x16);
          mb.sub_mb_code[k] = uint8_t(0x3C | (r.dir16x16 + 1));
        }
      }
      md_code_16x16_skip(pe, best, 0, skip_won);
      return;
    }
    case avce_shape_16x8:
    case avce_shape_8x16: {
      const bool rows = shape == avce_shape_16x8;
      mb.mb_shape = shape;
      for (int32_t p = 0; p < 2; ++p) {
        const int8_t ref[2] = {rows ? r.ref16x8[0][p] : r.ref8x16[0][p],
                               rows ? r.ref16x8[1][p] : r.ref8x16[1][p]};
        const int16_t mv[2][2] = {{rows ? r.mv16x8[0][p][0] : r.mv8x16[0][p][0],
                                   rows ? r.mv16x8[0][p][1] : r.mv8x16[0][p][1]},
                                  {rows ? r.mv16x8[1][p][0] : r.mv8x16[1][p][0],
                                   rows ? r.mv16x8[1][p][1] : r.mv8x16[1][p][1]}};
        const int32_t dir = rows ? r.dir16x8[p] : r.dir8x16[p];
        if (rows)
          set_part(pe, 0, 2 * p, 4, 2, 0x34, {2 * p, 2 * p + 1}, dir, ref, mv);
        else
          set_part(pe, 2 * p, 0, 2, 4, 0x1C, {p, p + 2}, dir, ref, mv);
      }
      mc_predict_luma(pe);
      md_code_inter(pe, best);
      return;
    }
    case avce_shape_8x8: {
      mb.mb_shape = avce_shape_8x8;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t dir = r.dir8x8[k];
        mb.pred_dir[k] = int8_t(dir);
        mb.sub_mb_code[k] = r.sub_mb_code[k];
        for (int32_t l = 0; l < 2; ++l) {
          const bool used = dir == 2 || dir == l;
          for (int32_t s = 0; s < 4; ++s) {
            const int e = avce_grid(2 * (k & 1) + (s & 1), (k & 2) + (s >> 1));
            mb.ref_idx_cache[l][e] = used ? r.ref8x8[l][k] : int8_t(-1);
            mb.mv_cache[l][e][0] = used ? r.mv8x8[l][k][s][0] : int16_t(0);
            mb.mv_cache[l][e][1] = used ? r.mv8x8[l][k][s][1] : int16_t(0);
          }
        }
      }
      mc_predict_luma(pe);
      md_code_inter_unsplit(pe, best);
      return;
    }
    default:
      return;
  }
}

void code_intra(avce_picture_encoder* pe, avce_mb_trial* best, const IntraChoice& c) {
  avce_macroblock& mb = pe->mb;
  md_compare_pending(pe, best);
  md_correct_neighbours_intra(pe);
  md_clear_motion(pe);
  mb.mb_shape = c.kind;
  mb.intra_chroma_mode = pe->chroma_format_idc ? c.chroma : 0;
  intra_pred_chroma(pe, &pe->rec_at_mb);
  mb.cbp = 0;
  tq_code_chroma(pe);
  switch (c.kind) {
    case avce_shape_i4x4:
      for (int32_t b = 0; b < 16; ++b)
        mb.intra4x4_mode_cache[avce_grid(b & 3, b >> 2)] = c.modes4[b];
      md_code_intra4x4_preselected(pe);
      break;
    case avce_shape_i8x8:
      for (int32_t b = 0; b < 4; ++b)
        for (int32_t s = 0; s < 4; ++s)
          mb.intra4x4_mode_cache[avce_grid(2 * (b & 1) + (s & 1), 2 * (b >> 1) + (s >> 1))] =
              int8_t(c.modes8[b]);
      md_code_intra8x8_preselected(pe);
      break;
    default:
      mb.intra16x16_mode = c.mode16;
      intra16x16_predict(pe, pe->rec_at_mb.p[0], pe->rec_at_mb.stride[0]);
      tq_code_intra16x16(pe, pe->pred_y);
      break;
  }
  pe->md_pending = 1;
}

}  // namespace

void (*md_level3_probe)(const avce_picture_encoder* pe, const md_level3_view& v) =
    [](const avce_picture_encoder*, const md_level3_view&) {};

void md_decide_level3_inter(avce_picture_encoder* pe, avce_mb_trial* best) {
  avce_macroblock& mb = pe->mb;
  const avce_mb_info& m = pe->mb_info[pe->mb_addr];
  const avce_pa_record& r = pe->pa_records[pe->mb_addr];
  request_next_results(pe);
  md_correct_neighbours_inter(pe);
  int32_t inter = m.pa_inter_cost;
  uint8_t shape = inter == INT_MAX ? 0 : m.pa_inter_shape;
  bool skip_won = false;
  if (pe->slice_type == 0 && !pe->skip_forbidden) {
    md_set_p_skip_motion(pe, 0x3D);
    mb.mb_shape = avce_shape_16x16;
    mc_predict_source(pe);
    const int32_t c = sad_16x16(pe) - kSkipBonus;
    if (c < inter) {
      inter = c, shape = avce_shape_16x16, skip_won = true;
    }
  }
  // The intra estimate below leaves the motion caches alone.
  bool direct_held = false;
  if (pe->try_direct && pe->slice_type == 1 && md_load_direct_mb(pe)) {
    direct_held = true;
    mc_predict_source(pe);
    const int32_t c = sad_16x16(pe) - kDirectBonus;
    if (c < inter) inter = c, shape = avce_shape_direct, skip_won = false;
  }
  // The pre-analysis's estimate holds when the macroblock sees the same
  // neighbours in its slice as in the picture; with no inter choice at all
  // an estimate is needed in any case.
  IntraChoice intra{};
  const bool take_over = pe->pa_intra && neighbour_mask(mb) == m.pa_nb_mask &&
                         (shape != 0 || m.pa_intra_cost != INT_MAX);
  if (take_over)
    take_over_intra(m, r, &intra);
  else
    estimate_intra(pe, shape ? inter : INT_MAX, &intra);
  // Inter only, intra only, or both coded and compared.
  const int64_t in = shape ? inter : int64_t(INT_MAX) * 2;
  const int64_t i = intra.cost;
  uint8_t coded;
  if (!shape || i < md_level3_intra_only_below(in))
    coded = 2;
  else if (i >= md_level3_inter_only_from(in))
    coded = 1;
  else
    coded = 3;
  // A taken-over estimate of a frame or field picture leaves the chroma
  // mode to the macroblocks that code intra: chosen here, before any
  // trial, on what the pre-analysis would have measured (the same source
  // samples, the same neighbours).
  if ((coded & 2) && take_over && !pe->mbaff) intra.chroma = uint8_t(md_intra_chroma_estimate(pe));
  md_level3_probe(pe, {inter, intra.cost, shape, uint8_t(skip_won), uint8_t(!take_over), coded});
  if (coded & 1) code_inter(pe, best, r, shape, skip_won, direct_held);
  if (coded & 2) code_intra(pe, best, intra);
}
