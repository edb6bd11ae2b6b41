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

// The caches hold the P_Skip motion: list 0, reference 0, the predicted
// vector, sub_mb_code `code` in every 8x8 block. Returns the vector packed
// as mvp_p_skip gives it (x in the low half).
uint32_t md_set_p_skip_motion(avce_picture_encoder* pe, uint8_t code);

// How a decision path runs the intra trials: what chooses each luma coding
// and how each coded trial is compared.
struct md_intra_steps {
  // Chooses the intra 16x16 mode and codes it; null codes `mode16`, chosen
  // beforehand with its prediction still in intra16x16_pred.
  void (*luma16x16)(avce_picture_encoder* pe);
  int32_t mode16;
  void (*luma4x4)(avce_picture_encoder* pe);
  void (*luma8x8)(avce_picture_encoder* pe);
  bool pcm;
  // Compares a trial as soon as it is coded; null leaves each trial pending
  // until the next one is coded (or the decision ends).
  void (*compare)(avce_picture_encoder* pe, avce_mb_trial* best);
};
// The intra part: neighbour corrections, chroma chosen by prediction cost
// and coded once (it stays with every luma trial), then each luma trial the
// picture allows.
void md_intra_trials(avce_picture_encoder* pe, avce_mb_trial* best, const md_intra_steps& s);
// Intra 16x16 on the mode intra16x16_choose picks (which may look at the
// source), predicted from the reconstruction for the coding.
void md_intra16x16_chosen(avce_picture_encoder* pe);
