#pragma once
// The slice output records of a picture, one per slice.
#include <cstdint>

struct avce_picture_encoder;
struct avce_slice_output;
struct avce_writer_slot;

// A new record whose partition A writer has a buffer of `bytes`, appended to
// the picture's list; null when memory is short or the list is full.
avce_slice_output* avce_slice_output_add(avce_picture_encoder* pe, int32_t bytes);
// A new record that takes over the three writers (their buffers; a null
// buffer is an absent partition), appended to the picture's list; 1 when
// memory is short or the list is full (the buffers stay the caller's).
int32_t avce_slice_output_adopt(avce_picture_encoder* pe, const avce_writer_slot parts[3]);
// Frees every record of the picture and its buffers.
void avce_slice_outputs_free(avce_picture_encoder* pe);
