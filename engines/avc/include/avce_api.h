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
