#pragma once
#include "video/decoder/mvd_state.h"

// Decode block j of the current macroblock into st->dct_block; false (and
// the damage flag) on an invalid code.
bool mvd_intra_block(mvd_state* st, int j);
bool mvd_nonintra_block(mvd_state* st, int j);
