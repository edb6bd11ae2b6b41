#pragma once
// The slice output records of a picture, one per slice.
#include <cstdint>

struct avce_picture_encoder;
struct avce_slice_output;

// A new record whose partition A writer has a buffer of `bytes`, appended to
// the picture's list; null when memory is short or the list is full.
avce_slice_output* avce_slice_output_add(avce_picture_encoder* pe, int32_t bytes);
// Frees every record of the picture and its buffers.
void avce_slice_outputs_free(avce_picture_encoder* pe);
