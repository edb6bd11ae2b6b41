#pragma once
#include <cstdint>

#include "support/picture_encoder.h"

// The next macroblock address of a picture with one slice group, -1 after
// the last.
int32_t avce_next_mb_address(const avce_picture_encoder* pe, int32_t address);
