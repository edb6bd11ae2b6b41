// The 'moov' box: tracks, their handlers, sample entries and tables.
#pragma once

#include "box_reader.h"
#include "clip_state.h"

namespace cam {

// false when a box of the movie does not fit or cannot be read completely.
bool ParseMovie(const uint8_t* payload, uint64_t size, ClipState& clip);

}  // namespace cam
