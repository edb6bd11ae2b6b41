// Built-in stream callbacks of the demultiplexer: one step of the engine's
// video decoder, audio decoder or LPCM reader on the unit's bytes.
#include "audio/mad.h"
#include "system/demux/mxd.h"
#include "system/lpcm.h"
#include "video/decoder/mvd.h"

// Each callback lends the unit's bytes to one decoder's head, runs a single decode step, then
// copies the head's position and remaining length back into the unit, so the caller sees what was
// taken. A new time stamp is handed on once, because bit 0 is cleared as it is read. The result is
// 1 once the decoder's head has io_end set.
int32_t mxd_feed_video(void* decoder, mxd_pes_unit* u) {
  auto* v = static_cast<mvd_instance*>(decoder);
  if (u->flags & 1) {
    u->flags &= ~1;
    v->head.flags |= io_time_given;
    v->in_time = u->pts;
    v->in_time2 = u->dts;
  }
  v->head.data = u->data;
  v->head.length = u->length;
  mvd_decode(v);
  u->data = v->head.data;
  u->length = v->head.length;
  return (v->head.flags & io_end) ? 1 : 0;
}

int32_t mxd_feed_audio(void* decoder, mxd_pes_unit* u) {
  auto* a = static_cast<mad_instance*>(decoder);
  if (u->flags & 1) {
    u->flags &= ~1;
    a->head.flags |= io_time_given;
    a->time_in = u->pts;
  }
  a->head.data = u->data;
  a->head.length = u->length;
  mad_decode(a);
  u->data = a->head.data;
  u->length = a->head.length;
  return (a->head.flags & io_end) ? 1 : 0;
}

int32_t mxd_feed_lpcm(void* decoder, mxd_pes_unit* u) {
  auto* l = static_cast<pad_instance*>(decoder);
  if (u->flags & 1) {
    u->flags &= ~1;
    l->head.flags |= io_time_given;
    l->pts = u->pts;
  }
  // These two go over with each unit, stamped or not, and must be in place before pad_decode runs.
  for (int i = 0; i < 3; ++i) l->header[i] = u->private_header[i];
  l->au_offset = u->au_offset;
  l->head.data = u->data;
  l->head.length = u->length;
  pad_decode(l);
  u->data = l->head.data;
  u->length = l->head.length;
  return (l->head.flags & io_end) ? 1 : 0;
}
