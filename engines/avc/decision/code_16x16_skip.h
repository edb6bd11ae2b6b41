#pragma once
// The coding of a chosen 16x16 inter trial that may turn out to be P_Skip:
// chroma, then luma with each transform size the picture allows. A trial
// that came from the P_Skip vector and codes no residual becomes P_Skip in
// place (compared as a skipped macroblock). The full search's P_Skip trial
// and the fast decision paths code their 16x16 choice this way.
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_trial;

// The motion is in the caches (pred_dir, sub_mb_code, references and
// vectors of the whole macroblock, mb_shape 16x16). `predicted`: pred_y
// already holds the luma prediction; otherwise it is predicted from the
// caches. `skip_trial`: the motion is the P_Skip vector of reference 0.
void md_code_16x16_skip(avce_picture_encoder* pe, avce_mb_trial* best, int32_t predicted,
                        int32_t skip_trial);
