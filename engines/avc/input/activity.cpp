// Macroblock activity and the frame/field decision.
#include "avce_encoder.h"
#include "input/analysis.h"
#include "support/avce_routines.h"

// Measures how busy each macroblock of a source picture is when read as frame rows and as field
// rows, then turns the votes and sums into the frame or field coding choice and the mean
// activities.
void avce_mb_activity(uint16_t out[8], const uint8_t* block, int32_t pitch) {
  avce_rt().analysis.mb_activity(out, block, pitch);
}

void avce_analyse_activity(const avce_encoder* e, avce_input_picture* p) {
  const avce_plane_set* f = p->frame;
  const avce_mb_activity_fn act = avce_rt().analysis.mb_activity;
  const int32_t mbw = e->sps.pic_width_in_mbs, mbh = e->frame_height_in_mbs;
  uint64_t total = 0, top_sum = 0, bottom_sum = 0;
  int32_t field_votes = 0;
  uint16_t* w = p->mb_activity;
  for (int32_t my = 0; my < mbh; ++my)
    for (int32_t mx = 0; mx < mbw; ++mx, w += 8) {
      act(w, f->view + 16 * my * f->view_pitch + 16 * mx, f->view_pitch);
      const uint32_t frame = uint32_t(w[0]) + w[1] + w[4] + w[5];
      const uint32_t field = uint32_t(w[2]) + w[3] + w[6] + w[7];
      // Votes for field when its sum is more than 1/32 below the frame sum: against a frame sum of
      // 3200, 3099 votes and 3100 does not.
      if (32 * field < 31 * frame) ++field_votes;
      total += frame < field ? frame : field;
      top_sum += uint32_t(w[2]) + w[6];
      bottom_sum += uint32_t(w[3]) + w[7];
    }
  const int64_t mbs = e->frame_size_in_mbs;
  const int64_t half = mbs / 2 > 0 ? mbs / 2 : 1;
  const int32_t mean = int32_t(int64_t(total) / mbs + 1);
  const uint64_t first = e->top_field_first ? top_sum : bottom_sum;
  const uint64_t second = e->top_field_first ? bottom_sum : top_sum;
  const int32_t share = int32_t(int64_t(64) * field_votes / (int64_t(mbw) * mbh));
  if (e->sps.frame_mbs_only_flag) {
    p->field_coded = 0;
    p->frame_hint = p->frame_hint2 = 1;
  } else {
    p->field_coded = e->param.field_coding;
    // A negative setting leaves the choice to the votes, counted in 64ths: of 1350 macroblocks,
    // 233 votes give 11 and field coding, 232 give 10.
    if (p->field_coded < 0) p->field_coded = share >= 11 ? 1 : 0;
    if (p->field_coded)
      p->frame_hint = p->frame_hint2 = 0;
    else
      p->frame_hint = p->frame_hint2 = share < 8 ? 1 : 0;
  }
  if (p->field_coded) {
    // A frame macroblock gives each field only 8 rows, so dividing by half the count yields a mean
    // per 16x16 field macroblock.
    p->activity = int32_t(int64_t(first) / half + 1);
    p->activity2 = int32_t(int64_t(second) / half + 1);
    avce_picture_add_ref(p);  // each field picture releases one
  } else {
    p->activity = p->activity2 = mean;
  }
}
