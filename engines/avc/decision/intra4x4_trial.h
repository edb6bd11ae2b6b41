#pragma once
// The intra 4x4 trial of the macroblock decision: the luma of the working
// record coded as Intra_4x4, each block's mode chosen before the next
// block is predicted from the reconstruction. The first intra_effort byte
// chooses the method: 0x44 a full rate-distortion choice per block (every
// allowed mode coded, its SSD plus its exact bits times lambda_mode), any
// value without bit 0x20 the SAD of the prediction plus a penalty for not
// using the predicted mode. Chroma is left as it is (its cbp bits kept).
// md_code_intra4x4_preselected codes the modes already in the intra mode
// cache (chosen beforehand, e.g. on source samples) without choosing.
#include <cstdint>

struct avce_picture_encoder;
struct intra_block_edge;

void md_intra4x4(avce_picture_encoder* pe);
// md_intra4x4 that gives up, dropping the trial, once the luma distortion
// of the blocks chosen so far is over what the best trial's cost leaves
// (md_luma_distortion_limit): the trial could not win.
void md_intra4x4_bounded(avce_picture_encoder* pe);
void md_intra4x4_sad(avce_picture_encoder* pe);
void md_code_intra4x4_preselected(avce_picture_encoder* pe);
// Intra 4x4 with each block's mode picked by `choose` from the block's
// neighbour edge in the reconstruction (from which the routine table makes
// its predictions), the modes allowed there and the predicted mode, given
// `context`; the chosen prediction is coded and its reconstruction written
// into the picture before the next block is predicted.
typedef int32_t (*md_intra4x4_chooser)(avce_picture_encoder* pe, void* context, int32_t blk,
                                       const intra_block_edge& edge, const uint8_t allowed[9],
                                       int32_t predicted);
void md_intra4x4_by(avce_picture_encoder* pe, md_intra4x4_chooser choose, void* context);
