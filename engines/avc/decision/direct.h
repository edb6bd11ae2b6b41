#pragma once
// Direct prediction in B slices: the motion a decoder derives for B_Skip,
// B_Direct_16x16 and direct 8x8 blocks, spatial or temporal, derived once
// per macroblock and loaded into the caches when a decision tries it.
#include <cstdint>

struct avce_picture_encoder;

// The temporal scale factors of the slice's list blocks: the frame block
// at the picture's order count, and in an MBAFF frame the field blocks at
// their fields' counts.
void direct_scale_init(avce_picture_encoder* pe);
// direct_dir, direct_ref and direct_mv of the set-up macroblock, whose
// neighbour caches are loaded. Blocks whose motion would break the
// stream's limits (a co-located reference missing from list 0, a vector
// beyond the level's range, explicit weights that sum outside a byte) are
// marked not usable.
void direct_derive(avce_picture_encoder* pe);
// 8x8 block k (raster order) into the caches with its prediction
// direction and direct sub-block code; 0 when it is not usable. The
// macroblock must have been derived.
int32_t direct_load_8x8(avce_picture_encoder* pe, int32_t k);
// Derives and loads the whole macroblock as B_Direct_16x16; 0 when any
// 8x8 block is not usable.
int32_t direct_load_mb(avce_picture_encoder* pe);
// direct_load_8x8 for decision paths that may try a direct 8x8 block
// first: the macroblock is derived unless it was since its set-up.
int32_t direct_load_derived_8x8(avce_picture_encoder* pe, int32_t k);
