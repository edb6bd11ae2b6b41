#pragma once
// The state of the slice being coded, kept in the picture encoder, and the
// slice layer's operations: limits, output buffers, header, end checks.
#include <cstdint>

#include "picture/bit_writer.h"
#include "picture/reflist.h"

struct avce_picture_encoder;
struct avce_ref_picture;

// Reference-list sets: the lists of frame and field pictures, then those of
// the top- and bottom-field macroblocks of an MBAFF frame.
constexpr int32_t avce_list_sets = 3;

struct avce_slice {
  int32_t first_mb;
  int32_t current_mb;
  int32_t slice_mbs;  // macroblocks coded in the slice
  int32_t slice_max_mbs;
  int32_t slice_max_bits;
  int32_t partition_count;  // 1, or 3 with data partitions A, B, C
  avce_writer_slot partition_writers[3];
  // Writer positions after the last accepted macroblock; the buffers are
  // the live writers' (a buffer may move when it grows).
  avce_bit_writer saved[3];
  int32_t capacity[3];  // bytes of each writer's buffer
  avce_bit_writer* slice_writer;
  avce_bit_writer* writer_b;
  avce_bit_writer* writer_c;
  int32_t header_bits[3];
  int32_t skip_run;  // skipped macroblocks not yet written (CAVLC)
  int32_t slice_qp;
  // Direct prediction: RefPicList1[0] (for a field picture of the field of
  // the current parity) and, for MBAFF frames, its field nearer in order.
  avce_ref_picture* colocated;
  avce_ref_picture* colocated_field;
  int32_t colocated_field_bottom;
  // Per list set, list and index: the vertical chroma vector offset of a
  // reference field of the other parity (-2, 0, +2), and the identifier
  // stored with co-located motion (2 x poc, + 1 for a bottom field).
  int8_t chroma_field_offset[avce_list_sets][2][avce_list_refs];
  int32_t ref_ids[avce_list_sets][2][avce_list_refs];
  // slice_mb_reserve_bytes of the slice's picture, taken once per slice.
  int32_t mb_reserve_bytes;
};

// Codes one slice from `first_mb`; returns the address the next slice
// starts at, -1 after the last, -2 when memory ran out.
int32_t slice_encode(avce_picture_encoder* pe, int32_t first_mb);
// The same from macroblock `a` of the slice at `first_mb`, its state that
// of the slice just before `a` (after slice_init when `a` is `first_mb`).
int32_t slice_encode_from(avce_picture_encoder* pe, int32_t first_mb, int32_t a);
// 1 when memory ran out.
int32_t slice_init(avce_picture_encoder* pe, int32_t first_mb);
int32_t slice_alloc_writers(avce_picture_encoder* pe);
void slice_header_write(avce_picture_encoder* pe);
int32_t slice_bits(const avce_picture_encoder* pe);
// The macroblock and bit limits (0: none) of the slice with index `index`
// that follows `count` slices of the picture.
void slice_limits(const avce_picture_encoder* pe, int32_t index, int32_t count, int32_t* max_mbs,
                  int32_t* max_bits);
// 0 continue, 1 end the slice after this macroblock, 2 end it and drop
// this macroblock (the next slice codes it first).
int32_t slice_end_check(avce_picture_encoder* pe, int32_t last);
// 1 when memory ran out.
int32_t slice_finish(avce_picture_encoder* pe);
// Room for `mbs` more macroblocks of any size in every writer, growing a
// buffer that could run short; 1 when memory ran out.
int32_t slice_reserve(avce_picture_encoder* pe, int32_t mbs = 1);
// The bytes a writer must have free before a macroblock is written.
int32_t slice_mb_reserve_bytes(const avce_picture_encoder* pe);
