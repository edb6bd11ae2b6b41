#pragma once
// The pictures the picture-level search walks through from a current
// picture to one of its references, in display order: frames, or fields
// in the order they were captured.
#include <cstdint>

#include "motion/motion_search.h"

struct avce_input_picture;

// The frames after (or before) `cur` up to and including `ref`, into
// chain; returns their number, or 0 when `ref` is not within
// avce_max_chain frames, which the search takes as a chain it cannot run.
int32_t me_chain_frames(const avce_input_picture* cur, const avce_plane_set* ref,
                        avce_plane_set** chain);
// The same through fields: from field `cur_bottom` of `cur`, with the top
// field first in each frame when top_first is set.
int32_t me_chain_fields(const avce_input_picture* cur, int32_t cur_bottom,
                        const avce_plane_set* ref, int32_t top_first, avce_plane_set** chain);
