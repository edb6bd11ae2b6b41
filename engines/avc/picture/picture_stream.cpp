// Publication of the coded pictures in coding order.
#include <cstdlib>
#include <cstring>

#include "avce_api.h"
#include "input/planes.h"
#include "picture/picture_encoder.h"

// Returns 0 when the ring is empty and 1 when an entry was taken; 1 with output.size left at 0
// stands for an end marker or a failed picture.
int32_t avce_stream_picture(avce_encoder* e) {
  e->output.size = 0;
  if (e->ring_read == e->ring_write) return 0;
  avce_picture_encoder* pe = e->ring[e->ring_read % avce_ring_slots];
  ++e->ring_read;
  if (!pe->input) return 1;
  if (pe->threaded) pe->wait_event(pe->events[avce_bitstream_ready]);
  if (pe->failed || e->publish_stopped) {
    // A picture that could not be coded ends the stream: it and every
    // picture after it come out as end markers.
    e->warnings |= avce_warn_coding_out_of_memory;
    e->stream_failed = 1;
    e->publish_stopped = 1;
    avce_block_free(pe->bitstream);
    pe->bitstream = nullptr;
    // The event is set on this path too, so that a wait for the bitstream to be taken can end.
    if (pe->threaded) pe->set_event(pe->events[avce_bitstream_taken]);
    return 1;
  }
  if (pe->rc.rc_overflow) e->warnings |= 1;
  e->output.sps_offset = pe->nal_offsets[0];
  e->output.pps_offset = pe->nal_offsets[1];
  e->output.sei_offset = pe->nal_offsets[2];
  e->output.slice_offset = pe->nal_offsets[3];
  // The output owns its bitstream until the next picture is published, when it is freed here. The
  // new one moves over from pe, whose pointer is cleared so that the block has one owner.
  avce_block_free(e->output.bitstream);
  e->output.bitstream = pe->bitstream;
  e->output.size = pe->bitstream_size;
  pe->bitstream = nullptr;
  e->output.presentation_time = int64_t(pe->poc) * e->field_duration;
  e->output.decode_time = (int64_t(pe->coding_count) - e->dts_offset) * e->field_duration;
  // 0 for a frame, 1 for a top field, 2 for a bottom field.
  e->output.picture_structure = pe->field_pic + pe->bottom_field;
  if (pe->threaded) pe->set_event(pe->events[avce_bitstream_taken]);
  return 1;
}

int32_t avce_encode_picture(avce_picture_encoder* pe) {
  avce_encode_picture_header(pe);
  avce_encode_picture_body(pe);
  return avce_stream_picture(pe->encoder);
}
