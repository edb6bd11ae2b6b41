#pragma once
// The full rate-distortion decision of one macroblock: every enabled trial
// coded completely, charged its distortion plus its exact bits times
// lambda_mode, the least kept (the later of equal ones). The intra trials
// run in every picture type; the inter trials join them once motion
// estimation delivers its searches.
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_trial;

// Decides the set-up macroblock, its QP taken from mb_qp_next. With
// `commit` the chosen trial ends in the working record with its
// reconstruction in the picture, ready for the write dispatch; without, it
// is in `best` (and the working record holds the last trial coded).
// Returns the least cost compared (INT32_MAX when nothing was compared).
int32_t md_decide_macroblock(avce_picture_encoder* pe, avce_mb_trial* best, int32_t commit);
// The slice loop's decision stage for the full search, with a trial buffer
// of the calling thread.
int32_t md_full_search_stage(avce_picture_encoder* pe);
