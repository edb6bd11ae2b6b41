#pragma once
#include "support/cpu_level.h"
#include "video/decoder/mvd_state.h"

// Block decoders that read without refill checks, used when the chunk holds
// enough bytes for any block.
typedef bool (*mvd_block_fn)(mvd_state* st, int j);
struct mvd_block_routines {
  mvd_block_fn intra_block_fast;
  mvd_block_fn nonintra_block_fast;
};
void mvd_select_routines(cpu_level level, mvd_block_routines* out);
extern mvd_block_routines mvd_block_slots;

// Decode block j of the current macroblock into st->dct_block; false (and
// the damage flag) on an invalid code.
bool mvd_intra_block(mvd_state* st, int j);
bool mvd_nonintra_block(mvd_state* st, int j);
