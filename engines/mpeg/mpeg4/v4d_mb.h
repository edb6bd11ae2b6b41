#pragma once
// What the macroblock layers of intra, predicted and bidirectional VOPs
// share: the intra macroblock record and texture, packet boundaries and the
// block placement.
#include <cstdint>

#include "mpeg4/v4d_state.h"

// Everything the texture of an intra macroblock needs from its header.
struct v4d_intra_mb {
  int quant;
  int cbp;  // bit 5 - b for block b
  bool ac_pred, dc_vlc, field_dct;
  int16_t dc[6];  // DC differentials already read (data partitioning)
  bool dc_read;
};

extern const int v4d_dquant[4];  // by the 2-bit dquant code
int v4d_clamp_q(int q);
// Whether intra DC values use the DC size code at this quantiser.
bool v4d_use_dc_vlc(int thr, int q);
int v4d_resync_len(const v4d_state* st, const v4c_picture* pic);
// Where block b of macroblock mb lies in the picture (field blocks on
// alternate lines).
void v4d_block_target(const v4c_picture* pic, int mb, int b, bool field, uint8_t** dst,
                      int* stride);
int v4d_read_dc_diff(v4d_state* st, int b);
// The six blocks of one intra macroblock into the picture; dc_only: the
// coefficients are not read (concealment keeps the DC).
void v4d_intra_texture(v4d_state* st, v4c_picture* pic, int mb, const v4d_intra_mb& m,
                       bool dc_only);
// Every block at the reset DC: samples 128.
void v4d_reset_dc_mb(v4d_state* st, v4c_picture* pic, int mb);
void v4d_record_packet(v4d_state* st, v4c_picture* pic);
// 2: a resync marker follows the stuffing; 1: a start code; 0: neither.
int v4d_packet_end(v4d_state* st, const v4c_picture* pic);
// Drops bits one at a time until a packet end is found.
int v4d_seek_marker(v4d_state* st, const v4c_picture* pic);
// Reads the marker and header of the next packet; its first macroblock, or
// -1 when no acceptable packet follows.
int v4d_next_packet(v4d_state* st, v4c_picture* pic, int mb);
// A short-header group's optional header before macroblock mb: when there
// is one, the quantiser it sets and a new packet from mb.
void v4d_group_header(v4d_state* st, v4c_picture* pic, int mb);
// The header of an intra macroblock of an I-VOP: false when the packet ends.
bool v4d_intra_header(v4d_state* st, v4c_picture* pic, bool first_in_packet, v4d_intra_mb* m);

// Predicted and bidirectional VOPs.
void v4d_decode_p_vop(v4d_state* st, v4c_picture* pic, v4c_picture* ref);
void v4d_decode_b_vop(v4d_state* st, v4c_picture* pic, v4c_picture* past, v4c_picture* future);
