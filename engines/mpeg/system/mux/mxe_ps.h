#pragma once
// Program-stream pieces shared by the generic, VCD, SVCD and DVD forms.
#include "system/mux/mxe_state.h"

// SCR (27 MHz) of a slot starting at byte position pos, with the offset of
// the SCR's last byte inside the pack header.
int64_t mxe_ps_scr(const mxe_instance* m, int64_t pos);
// Bytes whose decoding time has come leave the buffer models.
void mxe_ps_drain(mxe_instance* m, int64_t scr);
// The stream that fills a slot of `room` bytes, or -1.
int mxe_ps_choose(mxe_instance* m, int64_t scr, int room);
// Pulls the stream's next unit (times offset when `offset`).
void mxe_ps_pull(mxe_instance* m, mxe_ps_stream& s, bool offset);

void mxe_write_pack_header(mxe_instance* m, int64_t scr);
void mxe_write_system_header(mxe_instance* m);
void mxe_write_padding(mxe_instance* m, int n);
// One PES packet of stream s in room bytes (plus a padding packet when the
// payload leaves 8 bytes or more).
void mxe_write_pes_packet(mxe_instance* m, int index, int room, int64_t scr);
// An empty PES packet (header only, no time stamps); returns its size.
int mxe_write_empty_pes(mxe_instance* m, int index);

// DVD hooks inside the packet writer (Part of the DVD form).
void mxe_dvd_unit_started(mxe_instance* m, int index, const mxe_access_unit& au);
void mxe_dvd_unit_done(mxe_instance* m, int index, const mxe_access_unit& au);
bool mxe_dvd_close_wanted(mxe_instance* m, int index);
bool mxe_dvd_setup(mxe_instance* m);
// Time code of a 90 kHz duration: BCD hours, minutes, seconds, frames with
// the rate bits in the frame byte.
uint32_t mxe_dvd_timecode(int64_t d90, bool fps25);
void mxe_dvd_run(mxe_instance* m);
void mxe_dvd_release(mxe_instance* m);
