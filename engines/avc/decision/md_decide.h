#pragma once
// The full rate-distortion decision of one macroblock: every enabled trial
// coded completely, charged its distortion plus its exact bits times
// lambda_mode, the least kept (the later of equal ones). The inter trials
// (direct, P_Skip, 16x16, 16x8, 8x16, 8x8) run in P and B pictures before
// the intra trials of every picture type; the searched ones need the
// picture-level motion search's results.
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_trial;

// Decides the set-up macroblock, its QP taken from mb_qp_next. With
// `commit` the chosen trial ends in the working record with its
// reconstruction in the picture, ready for the write dispatch; without, it
// is in `best` (and the working record holds the last trial coded).
// Returns the least cost compared (INT32_MAX when nothing was compared).
int32_t md_decide_macroblock(avce_picture_encoder* pe, avce_mb_trial* best, int32_t commit);
// The faster decision paths of the preset levels 0, 2 and 3, called in
// place of the full search when set (the full search runs while a level's
// entry is empty); they leave their best as the full search does, and the
// same commit step follows.
extern void (*md_level_paths[4])(avce_picture_encoder* pe, avce_mb_trial* best);
// The slice loop's decision stage for the full search, with a trial buffer
// of the calling thread.
int32_t md_full_search_stage(avce_picture_encoder* pe);
