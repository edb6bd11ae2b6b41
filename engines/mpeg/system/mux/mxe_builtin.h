#pragma once
// Built-in tables, the PCR-only stream and the hooks of the auxiliary
// streams of transport modes 6, 7 and 8.
#include "system/mux/mxe_state.h"

struct mxe_table_block {
  uint8_t bytes[256];
  int32_t length;
  int64_t time;  // 27 MHz; advances 100 ms per pull
};

struct mxe_builtin_state {
  mxe_table_block tables[3];  // PAT, PMT, SIT
  int table_count;
  int64_t pcr_time;
  int pmt_index;     // the PMT's block
  int video, audio;  // stream records, -1 when absent
};

void mxe_psi_pull(void* block, mxe_access_unit* au);
void mxe_pcr_tick(void* time, mxe_access_unit* au);

// Mode 6: the video packet that starts a PES pulls the group's private data
// right behind it.
void mxe_ts6_video_start(mxe_instance* m, int index, int64_t t);
// Mode 7: an audio PES waits for its auxiliary packet of the same DTS.
bool mxe_ts7_audio_hold(mxe_instance* m, int index, int64_t t);
