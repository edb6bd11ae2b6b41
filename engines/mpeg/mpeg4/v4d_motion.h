#pragma once
// Motion vectors and motion-compensated prediction of predicted and
// bidirectional macroblocks.
#include <cstdint>

#include "mpeg4/v4d_state.h"

struct v4d_mv {
  int x, y;
};

// The predictor of block 0..3 of a P or S macroblock: the median of its
// neighbours in the current packet.
v4d_mv v4d_predict_mv(const v4c_picture* pic, int mb, int block);
// One vector component decoded against its predictor, wrapped into the
// f_code range; error bit 0x01 on an invalid code.
int v4d_read_mv_component(v4d_state* st, int f_code, int pred);

// Replicates the edges of a reference into its borders, once.
void v4c_pad(v4c_picture* pic);

// One block of plane 0 (Y), 1 (Cb) or 2 (Cr) of ref into dst. field -1 reads
// the frame, 0 or 1 that field of it, with rows counted in the field. x, y:
// the block's position in the reference in vector units (quarter samples
// with qpel, else half samples); positions far outside are clipped to one
// block beyond the edge, and every read stays inside the reference.
void v4d_predict_block(uint8_t* dst, int dst_stride, int w, int h, const v4c_picture* ref,
                       int plane, int field, int x, int y, bool qpel, int rounding);
// The Cb and Cr blocks at one chrominance position (half samples).
void v4d_predict_chroma(uint8_t* cb, uint8_t* cr, int dst_stride, int w, int h,
                        const v4c_picture* ref, int field, int x, int y, int rounding);
// Quarter-sample luminance prediction from (w + 1) x (h + 1) samples at src
// (the block's integer position), fx, fy the quarter fractions; the filter
// mirrors at the block's edges. Rounding bit 0 is the rounding control;
// with v4d_predict_average the prediction is averaged into dst.
void v4d_qpel_block(uint8_t* dst, int dst_stride, int w, int h, const uint8_t* src, int src_stride,
                    int fx, int fy, int rounding);
// dst = (dst + src + 1) >> 1 over a w x h block.
void v4d_average_block(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int w,
                       int h);

// Chrominance vectors from luminance ones (half samples).
int v4d_chroma_one(int v);
int v4d_chroma_field_y(int doubled_v);
int v4d_chroma_four(int sum);

// Before the macroblocks of a VOP are predicted: its references' views are
// worked out anew (the pictures and their borders may have changed).
void v4d_mc_begin_vop(v4d_state* st);
// The prediction of a P macroblock from ref into the picture.
void v4d_mc_macroblock(v4d_state* st, v4c_picture* pic, int mb, const v4c_picture* ref);
// One component of direct mode: forward and backward vectors from the
// co-located vector v, the distances (trd > 0) and the delta vector.
void v4d_direct_scale(int64_t trb, int64_t trd, int v, int delta, int* f, int* b);
// The co-located macroblock of future for direct mode: a zero record when it
// lies outside future or is intra.
const v4c_macroblock& v4d_colocated(const v4c_picture* future, const v4c_picture* pic, int mb);
// The prediction of a B macroblock. trb, trd: the reduced distances; with
// bad_times the direct mode uses zero co-located vectors.
void v4d_mc_b_macroblock(v4d_state* st, v4c_picture* pic, int mb, const v4c_picture* past,
                         const v4c_picture* future, int trb, int trd, bool bad_times);
