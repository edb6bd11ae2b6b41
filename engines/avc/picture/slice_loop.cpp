// The slice loop: every macroblock (or MBAFF pair) of the slice is set up,
// decided, written and stored, until the slice's limits or the picture end.
#include "avce_encoder.h"
#include "cabac/cabac.h"
#include "input/planes.h"
#include "motion/motion_search.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/slice_lending.h"
#include "picture/stages.h"
#include "residual/cavlc.h"
#include "support/mb_address.h"
#include "support/random.h"

namespace {

void code_macroblock(avce_picture_encoder* pe, int32_t a) {
  // Every macroblock, the slice's first too, asks for its QP with its own
  // activity; the slice QP (taken at activity 2700) is what its delta counts
  // from.
  pe->mb_qp_next = avce_stages.rc_mb_qp(pe, a);
  avce_stages.decide_mb(pe);
  mb_write(pe);
  mb_store(pe);
}

// Level 1: both codings of the pair are tried without writing, the top
// macroblock stored so that the bottom one sees it; the cheaper (frames on
// a tie) is kept, set up again, written and stored. Returns 1 when memory
// ran out.
int32_t code_pair_by_trial(avce_picture_encoder* pe, int32_t a) {
  auto* trial = static_cast<avce_mb_trial*>(avce_block_alloc(4 * sizeof(avce_mb_trial)));
  const int32_t scratch_bytes = int32_t(bs_buffer_bytes(slice_mb_reserve_bytes(pe)));
  auto* scratch = static_cast<uint8_t*>(avce_block_alloc(size_t(scratch_bytes)));
  auto* snapshot = static_cast<avce_cabac_snapshot*>(avce_block_alloc(sizeof(avce_cabac_snapshot)));
  if (!trial || !scratch || !snapshot) {
    avce_block_free(trial);
    avce_block_free(scratch);
    avce_block_free(snapshot);
    return 1;
  }
  const int32_t qp_prev = pe->mb_qp_prev, delta_prev = pe->mb_qp_delta_prev;
  int64_t cost[2] = {0, 0};
  for (int32_t f = 0; f < 2; ++f) {
    for (int32_t k = 0; k < 2; ++k) {
      mb_position(pe, a + k);
      mb_setup(pe, a + k, f);
      pe->mb_qp_next = avce_stages.rc_mb_qp(pe, a + k);
      cost[f] += avce_stages.decide_mb(pe);
      mb_save_decision(pe, &trial[2 * f + k]);
      // Written and taken back, for what the bottom macroblock reads of
      // the stored top one (coefficient counts, coded-block flags).
      mb_qp_delta_fix(pe);
      mb_set_skip_flag(pe);
      avce_slice& sl = pe->slice;
      if (pe->pps.entropy_coding_mode_flag) {
        cabac_save(snapshot, &pe->slice_writer, pe->cabac_ctx);
        mb_entropy_write(pe);
        cabac_restore(snapshot, &pe->slice_writer, pe->cabac_ctx);
      } else {
        avce_bit_writer* writers[3] = {sl.slice_writer, sl.writer_b, sl.writer_c};
        const int32_t run = sl.skip_run;
        avce_bit_writer w;
        bs_init(&w, scratch, scratch_bytes);
        sl.slice_writer = sl.writer_b = sl.writer_c = &w;
        mb_entropy_write(pe);
        sl.slice_writer = writers[0];
        sl.writer_b = writers[1];
        sl.writer_c = writers[2];
        sl.skip_run = run;
      }
      mb_store(pe);
    }
    pe->mb_qp_prev = qp_prev;
    pe->mb_qp_delta_prev = delta_prev;
  }
  const int32_t d = cost[0] > cost[1] ? 1 : 0;
  for (int32_t k = 0; k < 2; ++k) {
    mb_position(pe, a + k);
    mb_setup(pe, a + k, d);
    mb_load_decision(pe, &trial[2 * d + k]);
    mb_write(pe);
    mb_store(pe);
  }
  avce_block_free(trial);
  avce_block_free(scratch);
  avce_block_free(snapshot);
  return 0;
}

// The field flag of the pair whose top macroblock is `a`; -1 when the pair
// is decided by trying both codings.
int32_t pair_field(avce_picture_encoder* pe, int32_t a) {
  const int32_t fixed = pe->encoder->param.mbaff;
  if (fixed != -1) return fixed ? 1 : 0;
  switch (pe->preset.level) {
    case 1:
      return -1;
    case 2:
      return avce_random(pe, 12, 0, 1000) >= 500;
    case 3:
      // Left by the pre-analysis. A picture without one (I pictures)
      // measures its pairs as level 0 does: a flag left in the records
      // would be that of whatever picture this encoder coded before.
      if (pe->pa_records) return pe->mb_info[a].field;
      [[fallthrough]];
    default: {
      // P and B pictures compare the pre-search's costs of the pair as
      // frames and as fields against the first reference; I pictures
      // have none and measure the source.
      const mb_motion_cell* frame = pe->frame_lists.presearch[0][0];
      const mb_motion_cell* top = pe->field_lists[0].presearch[0][0];
      const mb_motion_cell* bottom = pe->field_lists[1].presearch[0][0];
      if (pe->slice_type != 2 && frame && top && bottom) {
        const int32_t w = pe->width_mbs, pair = a / 2;
        const int32_t col = pair % w, row = pair / w;
        auto words = [](const mb_motion_cell* c) { return reinterpret_cast<const int32_t*>(c); };
        const int32_t* frames[2] = {words(frame + 2 * row * w + col),
                                    words(frame + (2 * row + 1) * w + col)};
        const int32_t* fields[2] = {words(top + row * w + col), words(bottom + row * w + col)};
        return mbaff_field_by_presearch(frames, fields);
      }
      const int32_t stride = pe->src_strides[0];
      const uint8_t* src = pe->src_planes[0] + pe->mb_y * 16 * stride + pe->mb_x * 16;
      return mbaff_field_by_source(src, stride);
    }
  }
}

void drop_writers(avce_picture_encoder* pe) {
  for (auto& w : pe->slice.partition_writers) {
    avce_block_free(w.bw.buffer);
    w.bw.buffer = nullptr;
  }
}

}  // namespace

int32_t slice_encode(avce_picture_encoder* pe, int32_t first_mb) {
  if (slice_init(pe, first_mb)) return -2;
  return slice_encode_from(pe, first_mb, first_mb);
}

int32_t slice_encode_from(avce_picture_encoder* pe, int32_t first_mb, int32_t a) {
  avce_slice& s = pe->slice;
  bool failed = false;
  while (a >= 0) {
    if (a != first_mb) {
      avce_stages.rc_mb_checkpoint(pe, a, 0);
      if (pe->pps.entropy_coding_mode_flag) cabac_encode_end_of_slice(pe, 0);
    }
    if (pe->slice_log) avce_slice_log_stop_if_abandoned(pe);
    mb_position(pe, a);
    // Rate control's sums before the macroblock (pair), for a macroblock
    // the bit limit moves into the next slice, which counts it again.
    const int64_t qp_sum = pe->rc.rc_qp_sum, est_bits = pe->rc.rc_est_bits;
    int32_t next;
    if (!pe->mbaff) {
      if ((failed = slice_reserve(pe) != 0)) break;
      mb_setup(pe, a, 0);
      code_macroblock(pe, a);
      next = avce_next_mb_address(pe, a);
    } else {
      const int32_t d = pair_field(pe, a);
      // Room for both macroblocks: after trials they are written together.
      if ((failed = slice_reserve(pe, 2) != 0)) break;
      if (d < 0) {
        if ((failed = code_pair_by_trial(pe, a) != 0)) break;
      } else {
        mb_setup(pe, a, d);
        code_macroblock(pe, a);
        mb_position(pe, a + 1);
        mb_setup(pe, a + 1, d);
        code_macroblock(pe, a + 1);
      }
      // The pair is done: the walk goes on after its bottom macroblock.
      next = avce_next_mb_address(pe, a + 1);
    }
    const int32_t r = slice_end_check(pe, next < 0);
    if (r == 2) {
      pe->rc.rc_qp_sum = qp_sum;
      pe->rc.rc_est_bits = est_bits;
      break;
    }
    s.slice_mbs += pe->mbaff ? 2 : 1;
    a = next;
    if (r == 1) break;
  }
  if (failed) {
    drop_writers(pe);
    return -2;
  }
  if (slice_finish(pe)) return -2;
  pe->mbs_coded += s.slice_mbs;
  return a;
}
