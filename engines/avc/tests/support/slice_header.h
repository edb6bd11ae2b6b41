#pragma once
// The slice header of the tests' slice stages, from the picture encoder's
// state: one slice type for the picture, the active reference counts of
// its lists, no list modification, the engine's weight table where the
// picture parameters ask for one, sliding-window marking.
#include <cstdint>

#include "support/h264_test_writer.h"

struct avce_picture_encoder;

namespace avce_test {

void write_slice_header(RbspWriter& w, const avce_picture_encoder* pe, int32_t first_mb);

}  // namespace avce_test
