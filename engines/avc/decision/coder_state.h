#pragma once
// The entropy coder state of the slice around a trial count: the mode
// decision saves it, counts a trial coding with the cost writers on the
// live state, takes the growth of the bit position as the trial's rate and
// puts the state back, so that the next trial and the final write start
// from the same place.
#include <cstdint>

#include "cabac/cabac.h"
#include "picture/bit_writer.h"

struct avce_picture_encoder;

struct avce_coder_state {
  avce_cabac coder;  // the arithmetic-coded slice's writer record
  uint8_t ctx[479];
  avce_bit_writer writers[3];  // the slice's writer, then partitions B and C
};

// CABAC slices: the coder record and the context states; CAVLC slices: the
// position of every bit writer of the slice.
void md_save_coder_state(const avce_picture_encoder* pe, avce_coder_state* s);
void md_restore_coder_state(avce_picture_encoder* pe, const avce_coder_state* s);
// The slice's bit position as the picture's entropy mode counts it: the
// arithmetic coder's position, or the sum over the slice's bit writers.
int32_t md_bit_position(const avce_picture_encoder* pe);
// The bits the working record's macroblock layer would cost, skip
// signalling included, counted on the live state and undone (skip run
// too). With preset word 6 set, CABAC slices are counted with the CAVLC
// lengths, which is cheaper.
int32_t md_count_macroblock(avce_picture_encoder* pe);
// The same for a caller that needs the count only when it is at most
// `budget` bits: past the budget a CABAC count may stop early and return a
// number over the budget that is not the whole count. The coder state and
// the skip run return as after a whole count; the macroblock's caches are
// left part-way (every count rewrites them before reading them).
int32_t md_count_macroblock(avce_picture_encoder* pe, int32_t budget);
