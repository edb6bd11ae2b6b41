#pragma once
// The encoder's model of a decoder's decoded picture buffer: it marks
// references as a decoder would (sliding window, IDR), removes what a
// decoder would remove and outputs pictures in a decoder's order, feeding
// the reconstructed-picture callback.
#include <cstdint>

#include "avce_encoder.h"

struct avce_encoder;
struct avce_picture_encoder;
struct avce_ref_picture;
struct avce_input_picture;

constexpr int32_t avce_dpb_max_frames = 16;
constexpr int32_t avce_output_delay = 8;
// Pictures wait in the output line beyond the delay while the oldest is
// still being coded. The oldest's picture encoder is then in flight, and
// so are all headed after it (each body waits for its predecessor's
// reconstruction): the line holds at most the delay, the buffer's frames
// and two fields for each picture encoder.
constexpr int32_t avce_output_line = avce_output_delay + avce_dpb_max_frames + 2 * avce_ring_slots;

// Reference and long-term bits: 1 top field, 2 bottom field, 3 both.
struct avce_dpb_entry {
  int32_t is_reference;
  int32_t is_long_term;
  int32_t is_output;
  int32_t fields;  // the fields stored, same bits
  int32_t frame_num;
  int32_t frame_num_wrap;
  int32_t long_term_frame_idx;
  int32_t poc;  // the first field stored, or the frame
  avce_ref_picture* frame;
  avce_ref_picture* top;
  avce_ref_picture* bottom;
  avce_input_picture* input;  // held while the entry is a reference
};

struct avce_reference_store {
  int32_t size;   // frame entries
  int32_t count;  // in use, in DPB order
  avce_dpb_entry entries[avce_dpb_max_frames];
  // Rebuilt after every change: entries with a short-term or a long-term
  // reference field, in DPB order.
  avce_dpb_entry* short_term[avce_dpb_max_frames];
  int32_t short_count;
  avce_dpb_entry* long_term[avce_dpb_max_frames];
  int32_t long_count;
  int32_t pending;  // entry whose first field waits for its second; -1 none
  // A non-reference first field output without being stored waits here
  // for its second field.
  avce_ref_picture* waiting_field;
  avce_ref_picture* line[avce_output_line];  // oldest first
  uint8_t line_fields[avce_output_line];     // the slot also holds the fields
  int32_t line_count;
};

// Set-up at encoder creation: 1 when memory is short.
int32_t dpb_init(avce_encoder* e);
// Outputs everything left in order count, drains the delay line and frees
// the model.
void dpb_flush_and_free(avce_encoder* e);
// Marks and stores the header's current picture.
void dpb_mark(avce_encoder* e, avce_picture_encoder* pe, avce_ref_picture* recon);
// Feeds the output delay line; without the callback nothing happens.
void dpb_output(avce_encoder* e, avce_ref_picture* r);
// Drains the delay line through the callback.
void dpb_output_drain(avce_encoder* e);
// The body is done with the store (coded and filtered, also after a
// failure): the line may pass it to the callback.
void dpb_store_coded(avce_ref_picture* r);

// Field ties: field stores with planes for a frame entering the DPB of an
// interlaced stream (the frame and both fields keep one extra hold for the
// body's split), and a frame store without planes for two coded fields.
int32_t dpb_make_field_stores(avce_ref_picture* frame, avce_input_picture* in);
avce_ref_picture* dpb_combine_fields(avce_ref_picture* top, avce_ref_picture* bottom,
                                     avce_input_picture* in);
// Interleaves the rows of the frame store's fields into its own planes.
void dpb_join_field_planes(avce_ref_picture* frame);
// Builds the frame store's co-located data from its fields.
void dpb_join_field_motion(avce_ref_picture* frame);
// Gives a frame made of fields its planes and motion, when it has none.
// 1 when memory ran out.
int32_t dpb_make_frame_planes(avce_ref_picture* frame);
// After the frame's deblocking: copies its rows and co-located data to its
// field stores, then drops the extra holds.
void dpb_split_frame_to_fields(avce_picture_encoder* pe, avce_ref_picture* frame);
// Makes a list entry ready for motion search: the planes of a frame made
// of fields, then the border and the half-sample planes. 1 when memory ran
// out.
int32_t dpb_prepare_reference(avce_picture_encoder* pe, avce_ref_picture* r);
