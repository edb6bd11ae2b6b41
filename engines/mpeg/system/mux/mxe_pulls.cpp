// Built-in pulls: one step of the engine's video encoder, MPEG audio
// encoder or LPCM writer per access unit.
#include "audio/mae.h"
#include "mve.h"
#include "system/lpcm.h"
#include "system/mux/mxe.h"
#include "system/mux/mxe_video_flags.h"

// Each pull advances its encoder by one step and describes the result as an access unit that
// points into the encoder's own data. Audio and LPCM report one time as PTS, DTS and end time,
// while video passes on three. A length of zero tells the multiplexer that the stream has nothing
// more.
void mxe_pull_audio(void* encoder, mxe_access_unit* au) {
  auto* e = static_cast<mae_instance*>(encoder);
  mae_encode(e);
  au->data = e->head.data;
  au->length = (e->head.flags & mae_done) ? 0 : e->head.length;
  au->private_header[0] = au->private_header[1] = au->private_header[2] = 0;
  au->flags = 0;
  au->start_offset = 0;
  au->pts = au->dts = au->end_time = e->frame_time;
  au->camera = nullptr;
}

void mxe_pull_lpcm(void* encoder, mxe_access_unit* au) {
  auto* w = static_cast<pae_instance*>(encoder);
  pae_encode(w);
  au->data = w->head.data;
  au->length = (w->head.flags & mxe_done) ? 0 : w->head.length;
  for (int i = 0; i < 3; ++i) au->private_header[i] = w->header[i];
  au->flags = 0;
  au->start_offset = 0;
  au->pts = au->dts = au->end_time = w->pts;
  au->camera = nullptr;
}

void mxe_pull_video(void* encoder, mxe_access_unit* au) {
  auto* e = static_cast<mve_instance*>(encoder);
  // The encoder ends its run (or fails) with io_failed; it delivers nothing then.
  if (!(e->head.flags & io_failed)) mve_encode(e);
  // Times and flags keep their old values here, so a caller must check the length first.
  if (e->head.flags & io_failed) {
    au->data = nullptr;
    au->length = 0;
    return;
  }
  const uint32_t f = e->head.flags;
  au->data = e->head.data;
  au->length = e->head.length;
  au->private_header[0] = au->private_header[1] = au->private_header[2] = 0;
  au->flags = mxe_video_au_flags(f);
  // Bytes ahead of the picture header do not count as the start, so the packet holding that header
  // gets the time stamp.
  au->start_offset = e->picture_header_offset;
  au->pts = e->pts;
  au->dts = e->dts;
  au->end_time = e->end_time;
  au->camera = (f & mve_io_ext_area) ? e->ext_area : nullptr;
}
