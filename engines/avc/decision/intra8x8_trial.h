#pragma once
// The intra 8x8 trial of the macroblock decision: the luma of the working
// record coded as Intra_8x8 with the 8x8 transform, each 8x8 block's mode
// chosen before the next block is predicted from the reconstruction. The
// second intra_effort byte chooses the method as for intra 4x4: 0x44 the
// full rate-distortion choice, any value without bit 0x20 the SAD choice
// with its predicted-mode penalty. Chroma is left as it is.
// md_code_intra8x8_preselected codes the modes already in the intra mode
// cache (each 8x8 block's mode in its four cells) without choosing.
#include <cstdint>

struct avce_picture_encoder;

void md_intra8x8(avce_picture_encoder* pe);
// md_intra8x8 as a trial for md_rd_compare: with the full choice it stops
// as soon as the trial cannot be kept, leaving none pending.
void md_intra8x8_bounded(avce_picture_encoder* pe);
void md_intra8x8_sad(avce_picture_encoder* pe);
void md_code_intra8x8_preselected(avce_picture_encoder* pe);
