#pragma once
// Steps that every macroblock decision path takes around its trials.
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_trial;

// The motion searches read the picture-level search's results of every
// listed reference; without them only the trials that need no search run.
bool md_motion_searched(const avce_picture_encoder* pe);
// No direction, reference or vector in the macroblock's own cache entries,
// so that a trial never inherits motion it did not set.
void md_clear_motion(avce_picture_encoder* pe);
// A coded trial still waiting is compared (into `best`).
void md_compare_pending(avce_picture_encoder* pe, avce_mb_trial* best);
