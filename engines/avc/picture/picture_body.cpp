// The picture body: codes the headed picture, on the caller's thread or a
// worker, ordered against the other bodies by the picture encoders' events.
#include <cstdlib>
#include <cstring>

#include "avce_api.h"
#include "input/picture.h"
#include "input/planes.h"
#include "picture/access_unit.h"
#include "picture/deblock_ahead.h"
#include "picture/dpb.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "picture/search_lending.h"
#include "picture/slice_lending.h"
#include "picture/slice_output.h"
#include "picture/stages.h"

namespace {

void set_switches(avce_picture_encoder* pe) {
  const int32_t level = pe->preset.level;
  const bool inter = pe->slice_type != 2;
  for (uint8_t& s : pe->search_switches) s = 1;
  pe->try_p_skip = pe->slice_type == 0 && level == 2;
  pe->try_16x16 = pe->try_16x8 = pe->try_8x16 = pe->try_8x8 = pe->try_intra16x16 = 1;
  pe->try_sub8x8 = (pe->preset.word6_24[3] & 1) && pe->small_blocks_allowed;
  pe->try_intra4x4 = !inter || pe->small_blocks_allowed;
  pe->try_intra8x8 = pe->pps.transform_8x8_mode_flag != 0;
  pe->try_pcm = !(level == 0 || level == 1 || (level == 3 && inter));
  pe->pa_intra = !pe->pps.constrained_intra_pred_flag;
}

void take_planes(avce_picture_encoder* pe) {
  avce_ref_picture* r = pe->recon;
  r->mb_info = pe->mb_info;
  pe->setup_walk.next_x = 0;  // new planes: the set-up places from the position
  for (int i = 0; i < 3; ++i) {
    pe->rec_planes[i] = r->planes[i];
    pe->rec_strides[i] = r->strides[i];
  }
  const avce_input_picture* in = pe->input;
  uint8_t* planes[3] = {in->frame->view, in->chroma_u, in->chroma_v};
  int32_t strides[3] = {in->frame->view_pitch, in->chroma_u_pitch, in->chroma_v_pitch};
  for (int i = 0; i < 3; ++i) {
    pe->src_planes[i] = planes[i];
    pe->src_strides[i] = strides[i];
    if (pe->field_pic && planes[i]) {
      if (pe->bottom_field) pe->src_planes[i] += strides[i];
      pe->src_strides[i] *= 2;
    }
  }
}

// 1 when memory ran out.
int32_t code_slices(avce_picture_encoder* pe) {
  avce_deblock_pass_start(pe);
  const int32_t lent = avce_code_slices_lent(pe);
  if (lent >= 0) return lent;
  pe->mbs_coded = 0;
  pe->slice_count = 0;
  pe->slice_index = 0;
  int32_t next = 0;
  while (pe->mbs_coded < pe->mb_count) {
    next = avce_stages.code_slice(pe, next);
    if (next == -2) return 1;
    ++pe->slice_index;
    if (next < 0 && pe->mbs_coded < pe->mb_count) return 1;  // a stage that stopped short
  }
  return 0;
}

}  // namespace

void avce_encode_picture_body(avce_picture_encoder* pe) {
  if (!pe->input) return;
  const bool inter = pe->slice_type != 2;
  pe->presearch_failed = 0;
  if (inter) avce_stages.presearch(pe);
  avce_stages.quant_tables(pe);
  set_switches(pe);
  take_planes(pe);
  pe->skip_forbidden = 0;
  const int32_t level = pe->preset.level;
  pe->pa_failed = 0;
  if (level == 3 && inter && !pe->presearch_failed) {
    avce_stages.preanalysis(pe);
    // Without its records the picture is decided by the full search.
    if (pe->pa_failed) pe->preset.level = 1;
  }
  if (pe->threaded && pe->predecessor) {
    avce_picture_encoder* pred = pe->predecessor;
    pe->predecessor = nullptr;
    avce_slices_help_until_done(pe, pred);
    pe->wait_event(pred->events[avce_recon_done]);
    if (pe->ack_predecessor) {
      avce_searches_successor_started(pred);
      pe->set_event(pred->events[avce_successor_ack]);
    }
  }
  pe->refs_failed = 0;
  if (inter) avce_stages.dpb_prepare_references(pe);
  avce_stages.rc_setup_first(pe);
  // A reference whose planes could not be made cannot be predicted from,
  // nor a picture whose pre-search arrays could not be had: the picture
  // fails like any other allocation failure.
  pe->failed = pe->refs_failed | pe->presearch_failed;
  while (!pe->failed) {
    avce_stages.rc_setup_second(pe);
    if (code_slices(pe) || pic_assemble_bitstream(pe)) {
      avce_slice_outputs_free(pe);
      avce_block_free(pe->bitstream);
      pe->bitstream = nullptr;
      pe->bitstream_size = 0;
      pe->failed = 1;
      break;
    }
    if (!avce_stages.rc_recode(pe)) break;
    avce_block_free(pe->bitstream);
    pe->bitstream = nullptr;
  }
  avce_block_free(pe->pa_records);
  pe->pa_records = nullptr;
  pe->preset.level = level;
  if (pe->threaded) pe->set_event(pe->events[avce_bitstream_ready]);
  avce_stages.presearch_post(pe);
  if (!pe->failed) avce_stages.rc_after_picture(pe);
  avce_picture_release(pe->input);
  avce_deblock_rest(pe, !pe->failed);
  // Also after a failure: the split drops the holds the marking took for it.
  if (pe->recon->structure == 0 && !pe->sps.frame_mbs_only_flag) avce_stages.split_fields(pe);
  pe->recon->mb_info = nullptr;
  dpb_store_coded(pe->recon);
  dpb_release_store(pe->recon);
  pe->recon = nullptr;
  if (pe->threaded) {
    avce_slices_body_done(pe);
    pe->set_event(pe->events[avce_recon_done]);
    if (pe->await_successor) {
      // The successor is still in its pre-search or pre-analysis: its
      // searches, or a later picture's, are run here meanwhile.
      avce_searches_help_until_successor(pe);
      pe->wait_event(pe->events[avce_successor_ack]);
    }
    pe->wait_event(pe->events[avce_bitstream_taken]);
  }
}
