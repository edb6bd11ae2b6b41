// Auxiliary streams of transport modes 6 and 7.
#include "system/mux/mxe_builtin.h"

bool mxe_ts6_setup(mxe_instance*) { return false; }
bool mxe_ts7_setup(mxe_instance*) { return false; }
void mxe_ts6_video_start(mxe_instance*, int, int64_t) {}
bool mxe_ts7_audio_hold(mxe_instance*, int, int64_t) { return false; }
void mxe_ts_builtin_release(mxe_instance* m) {
  delete m->builtin;
  m->builtin = nullptr;
}
