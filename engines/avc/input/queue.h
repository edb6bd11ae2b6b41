#pragma once
// The input queue: source pictures pulled through the caller's callback,
// measured on arrival and cut into typed batches in coding order.
#include <cstdint>

#include "input/picture.h"

struct avce_encoder;

constexpr int32_t avce_batch_max = 32;  // entries of the coding-order list

struct avce_input_queue {
  int32_t lookahead;  // pictures to hold before a batch is cut
  int32_t queued;     // read and not yet given to a batch
  int32_t next_frame_index;
  avce_input_picture* head;  // oldest picture not yet batched
  avce_input_picture* tail;  // last picture read
  int32_t top_field_first;
  int32_t end_of_input;
  int32_t latest_i;  // picture order count of the latest I picture
  avce_input_picture* coding_order[avce_batch_max];
};

// Warning bit: the input stopped early because a picture could not be
// allocated; the pictures read before it are still coded.
constexpr int32_t avce_warn_input_out_of_memory = 0x10;

// 1 when the queue could not be allocated.
int32_t avce_queue_init(avce_encoder* e);
// Fills the queue and cuts the next batch: e->batch_size pictures listed in
// coding order in the queue's coding_order (0: the stream has ended).
void avce_next_batch(avce_encoder* e);
// Reads one more picture while the queue has room for it. The headers call
// it once per frame, so that reading and measuring the pictures of the next
// batch is spread over the headers before it rather than all falling on the
// header that starts it, where the caller's thread would hold up the
// workers for the length of a whole batch's reading.
void avce_queue_read_ahead(avce_encoder* e);
// The steps after the filling: cuts, types and orders the next batch from
// what is queued.
void avce_cut_batch(avce_encoder* e);
// Links a picture behind the tail; it counts as queued.
void avce_queue_link(avce_input_queue* q, avce_input_picture* p);
// Releases every picture still queued and the queue itself.
void avce_queue_release(avce_encoder* e);
