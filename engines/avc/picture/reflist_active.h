#pragma once
// The active reference lists of a P or B picture, chosen from the initial
// lists before the pre-search runs against them.
#include <cstdint>

struct avce_picture_encoder;

// active_list and active_count from the initial lists: with the constraint
// option, references displayed before the group's I picture are dropped;
// then each count is cut to the limits of the picture parameters and the
// preset (doubled for fields), and to what the per-list tables hold: 8,
// and 4 in an MBAFF frame, whose field lists hold two fields per frame.
void reflist_init_active(avce_picture_encoder* pe);
