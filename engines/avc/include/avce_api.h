#pragma once
// The exports of avcencoder.
#include <cstdint>

#include "avce_encoder.h"

#define AVCE_EXPORT extern "C" __attribute__((visibility("default")))

// Checks the record (writing `result`) and returns a new handle, or null.
AVCE_EXPORT avce_encoder* avce_init_encoder(avce_encoder_param* param);
// Frees the handle and all it owns; null is ignored.
AVCE_EXPORT void avce_deinit_encoder(avce_encoder* encoder);
// Interface version: 91 for 0, -1 for anything else.
AVCE_EXPORT int32_t avce_configuration(int32_t query);

struct avce_picture_encoder;

// A picture encoder of `encoder`, one per worker; null when memory is short
// or the encoder already has 32 of them.
AVCE_EXPORT avce_picture_encoder* avce_init_picture_encoder(avce_encoder* encoder);
AVCE_EXPORT void avce_deinit_picture_encoder(avce_picture_encoder* pe);
// On the caller's thread, one picture after another: takes the next picture
// in coding order; 1 when one was taken on, 0 at the end of input.
AVCE_EXPORT int32_t avce_encode_picture_header(avce_picture_encoder* pe);
// Codes the headed picture, on any thread.
AVCE_EXPORT void avce_encode_picture_body(avce_picture_encoder* pe);
// Header, body and publication in one call for single-threaded use.
AVCE_EXPORT int32_t avce_encode_picture(avce_picture_encoder* pe);
// Publishes the oldest headed picture in `output`: 1 when a ring entry was
// taken (size 0 for the end marker), 0 when the ring is empty.
AVCE_EXPORT int32_t avce_stream_picture(avce_encoder* encoder);
