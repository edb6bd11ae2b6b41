// The picture header: everything that depends on stream order, on the
// caller's thread, one picture after another.
#include <algorithm>

#include "avce_api.h"
#include "input/queue.h"
#include "picture/batch_release.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "picture/search_lending.h"
#include "picture/stages.h"
#include "support/random.h"

namespace {

// The slot is the running count modulo avce_ring_slots, so avce_stream_picture takes pictures back
// in the order they were headed. At most avce_ring_slots may be unread at once, or an unread one
// is overwritten.
void append_to_ring(avce_encoder* e, avce_picture_encoder* pe) {
  e->ring[e->ring_write % avce_ring_slots] = pe;
  ++e->ring_write;
}

// Queues pe without an input, the sign by which avce_stream_picture knows an end marker. The last
// threaded picture may be waiting for a successor that will not come, so the start and the
// acknowledgement are both signalled here in its place.
int32_t end_marker(avce_encoder* e, avce_picture_encoder* pe) {
  pe->input = nullptr;
  avce_picture_encoder* last = e->last_threaded;
  if (last) {
    if (last->await_successor) {
      avce_searches_successor_started(last);
      last->set_event(last->events[avce_successor_ack]);
    }
    e->last_threaded = nullptr;
  }
  append_to_ring(e, pe);
  return 0;
}

// The deblocking controls a caller may set, limited to what the slice
// header can carry: idc 0..2 and offsets sent halved, so even in -12..12.
void deblocking_controls(avce_picture_encoder* pe) {
  avce_encoder* e = pe->encoder;
  pe->deblock_ctl[0] = pe->deblock_ctl[1] = pe->deblock_ctl[2] = 0;
  if (!e->param.deblock_control) return;
  int32_t v[3] = {0, 0, 0};
  e->param.deblock_control(e, v);
  // The low byte alone counts, read as signed: 300 becomes 44 and is limited to 2, 255 becomes -1
  // and is limited to 0. Below, an offset of -3 ends as -4 and 5 as 4.
  const int8_t idc = int8_t(v[0] & 0xFF);
  pe->deblock_ctl[0] = int8_t(std::clamp<int32_t>(idc, 0, 2));
  for (int i = 1; i < 3; ++i) {
    int32_t off = std::clamp<int32_t>(int8_t(v[i] & 0xFF), -12, 12);
    pe->deblock_ctl[i] = int8_t(off - (off & 1));  // toward minus infinity to even
  }
}

}  // namespace

// Returns 1 with a picture ready for its body, 0 for an end marker. Each path adds one ring entry,
// so avce_stream_picture has one to take for each call.
int32_t avce_encode_picture_header(avce_picture_encoder* pe) {
  avce_encoder* e = pe->encoder;
  const avce_encoder_param& prm = e->param;
  pe->is_idr = 0;
  if (e->stream_failed) {
    avce_drop_unheaded_pictures(e);
    return end_marker(e, pe);
  }
  // batch_field counts fields, two per frame, so three frames step it through 0, 2 and 4 and the
  // batch is used up at 6. batch_base takes those 6 over to keep coding_count rising across
  // batches.
  if (e->batch_field == 2 * e->batch_size) {
    e->batch_base += e->batch_field;
    ++e->batch_count;
    e->batch_field = 0;
  }
  if (e->batch_field == 0) {
    avce_next_batch(e);
    e->headers_batch = 1;
    if (e->batch_size == 0) return end_marker(e, pe);
    avce_stages.rc_batch_start(e);
    // The countdown is in batches: an idr_interval of 3 leaves 2, 1 and 0 after this and the next
    // two batches, so every third batch opens with an IDR picture.
    if (e->idr_countdown == 0) {
      e->idr_countdown = prm.idr_interval;
      pe->is_idr = 1;
    }
    --e->idr_countdown;
  }
  avce_input_picture* in = e->input_queue->coding_order[e->batch_field / 2];
  pe->input = in;
  pe->coding_count = e->batch_base + e->batch_field;
  pe->batch_position = e->batch_field;
  avce_random_seed(pe, pe->coding_count);
  const bool second = (e->batch_field & 1) != 0;
  pe->slice_type = second ? in->slice_type2 : in->slice_type;
  // Order counts go two per frame: frame_index 5 gives 10, and in a stream that allows fields the
  // later field gets 11.
  pe->top_poc = pe->bottom_poc = 2 * in->frame_index;
  if (!e->sps.frame_mbs_only_flag) {
    if (e->top_field_first)
      ++pe->bottom_poc;
    else
      ++pe->top_poc;
  }
  pe->is_reference = in->is_reference;
  if (!second) {
    if (pe->slice_type == 2 && (prm.idr_interval == -1 || ((prm.gop_flags & 2) && in->scene_cut)))
      pe->is_idr = 1;
    if (in->slice_type != 1) {
      ++e->anchor_count;
      e->b_run = 0;
      e->b_delta_poc = 0;
    } else {
      ++e->b_run;
      e->b_delta_poc = 2 * e->b_run - 2;
    }
  }
  // Successive IDR pictures must carry different idr_pic_id values; any other picture between them
  // restarts the numbering at 0.
  if (pe->is_idr) {
    pe->idr_pic_id = e->next_idr_pic_id++;
    e->frame_num = 0;
    e->idr_poc_base = 2 * in->frame_index;
  } else {
    e->next_idr_pic_id = 0;
  }
  pe->idr_poc_base = e->idr_poc_base;
  pe->gop_intra_poc = in->anchor_poc;
  pe->delta_poc[0] = e->b_delta_poc;
  pe->delta_poc[1] = 0;
  pe->pps = *e->pps[0];
  if (in->field_coded == 1) {
    pe->field_pic = 1;
    pe->bottom_field = ((e->top_field_first ? 0 : 1) ^ e->batch_field) & 1;
    pe->mbaff = 0;
    pe->mb_count = pe->frame_mb_count / 2;
    pe->field_step = 1;
    pe->picture_structure = 1 + pe->bottom_field;
  } else {
    pe->field_pic = pe->bottom_field = pe->picture_structure = 0;
    pe->mbaff = e->sps.mb_adaptive_frame_field_flag;
    pe->mb_count = pe->frame_mb_count;
    pe->field_step = 2;
  }
  dpb_release_store(pe->recon);
  pe->poc = pe->picture_structure == 1   ? pe->top_poc
            : pe->picture_structure == 2 ? pe->bottom_poc
                                         : std::min(pe->top_poc, pe->bottom_poc);
  // Like poc above, this must be set before the store is made, as dpb_new_picture_store copies
  // both.
  pe->frame_num = e->frame_num;
  avce_plane_set* descriptor = pe->picture_structure == 1   ? in->top
                               : pe->picture_structure == 2 ? in->bottom
                                                            : in->frame;
  pe->recon = dpb_new_picture_store(pe, descriptor);
  if (!pe->recon) {
    // Nothing of this picture is coded: the stream ends cleanly here.
    e->warnings |= avce_warn_coding_out_of_memory;
    e->stream_failed = 1;
    avce_drop_unheaded_pictures(e);
    return end_marker(e, pe);
  }
  deblocking_controls(pe);
  // The lists are taken, with their holds, before dpb_mark, since this picture's marking may drop
  // entries they use.
  avce_stages.reflist_init(pe);
  avce_stages.dpb_mark(e, pe, pe->recon);
  pe->try_direct =
      pe->slice_type == 1 && (pe->small_blocks_allowed || e->sps.direct_8x8_inference_flag);
  pe->direct_spatial = prm.direct_spatial_mv_pred >= 0 ? prm.direct_spatial_mv_pred : 1;
  avce_stages.rc_picture_start(pe);
  e->batch_field += pe->field_step;
  pe->lookahead_empty = e->input_queue->queued == 0;
  pe->batch_last = e->batch_field == 2 * e->batch_size;
  // The number moves on only after a complete reference frame, so its two fields share one; with
  // log2_max_frame_num 4, 15 is followed by 0.
  if ((e->batch_field & 1) == 0 && pe->is_reference)
    e->frame_num = (e->frame_num + 1) % (1 << e->sps.log2_max_frame_num);
  if (pe->threaded) {
    // With one picture encoder no body has a successor to wait for, and
    // none is its own predecessor.
    pe->await_successor = e->picture_encoders > 1;
    pe->predecessor = e->last_threaded != pe ? e->last_threaded : nullptr;
    pe->ack_predecessor = pe->predecessor && pe->predecessor->await_successor;
    pe->body_order = ++e->bodies_headed;
    pe->pred_order = pe->predecessor ? pe->predecessor->body_order : 0;
    e->last_threaded = pe;
  }
  append_to_ring(e, pe);
  // The queue holds the same pictures when the next batch is cut, whenever
  // they were read.
  if (!second) avce_queue_read_ahead(e);
  return 1;
}
