#pragma once
// The randomised macroblock decision of preset level 2: every enabled trial
// is coded with references, vectors, directions, sub-shapes and intra 4x4
// modes drawn from the picture encoder's random streams, and the trial
// kept is the one that draws the smallest number (the later of equal
// ones), not the cheapest. Its decisions are arbitrary but a function of
// the input and the coding order alone, so it makes legal streams that
// reach every syntax path of the entropy coders and of a decoder.
//
// Streams: 1 the comparison draw of a macroblock trial, 2 and 3 that of
// an 8x8 block's sub-shape (4x4 and 8x8 transform), 4 intra 4x4 modes, 5
// whole-sample vector parts, 6 quarter-sample offsets, 7 the zero-vector
// test, 8 the bi direction, 9 the reference index. Some draws are made
// only to advance their stream; the streams' positions are part of the
// output, so every draw stays where it is.
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_trial;

// Partition shapes of md_random_motion: the macroblock, its 16x8 and 8x16
// halves, and an 8x8 block whole or split into 8x4, 4x8 or 4x4.
enum : int32_t {
  md_part_16x16 = 1,
  md_part_16x8 = 2,
  md_part_8x16 = 3,
  md_part_8x8 = 4,
  md_part_8x4 = 5,
  md_part_4x8 = 6,
  md_part_4x4 = 7,
};

// The reference and the vectors of each list kept for one partition (its
// sub-blocks in raster order inside the partition), with their draws.
struct md_random_kept {
  int8_t ref[2];
  int16_t mv[2][4][2];
  int32_t cost[2];
};

// The level-2 decision of the set-up macroblock; its best trial ends in
// `trial` and the commit step of the full search follows.
void md_decide_level2(avce_picture_encoder* pe, avce_mb_trial* trial);

// The trial in the working record against the best so far by a draw in
// [0, 5000]; the later trial wins a tie. Nothing is left pending.
void md_random_compare(avce_picture_encoder* pe, avce_mb_trial* trial);
// A vector in quarter samples: (0, 0) with probability 2/15, else |x| <=
// 28 and |y| <= 24.
void md_random_vector(avce_picture_encoder* pe, int16_t mv[2]);
// Draws the reference (the lowest index of the smallest draw) and vectors
// of each list the picture uses for partition `index` of `shape` (for the
// sub-shapes of an 8x8 block, index is the block), then in B pictures the
// direction; writes them into the caches (a list the direction does not
// use gets reference -1 and zero vectors) and returns the direction (0 list
// 0, 1 list 1, 2 both). Bi-prediction is never drawn for a pair whose
// explicit luma weights sum outside -128..127. `kept`, when given,
// receives both lists' motion whatever the direction.
int32_t md_random_motion(avce_picture_encoder* pe, int32_t shape, int32_t index,
                         md_random_kept* kept = nullptr);
// B_Direct_16x16 (its motion loaded): with each transform size allowed,
// then without residual unless every luma 8x8 block codes some.
void md_random_code_direct(avce_picture_encoder* pe, avce_mb_trial* trial);
// P_Skip on the skip vector of reference 0.
void md_random_p_skip(avce_picture_encoder* pe, avce_mb_trial* trial);
// The predicted inter macroblock whose motion is in the caches: chroma,
// then luma with each transform size the picture allows, each compared.
void md_random_code_inter(avce_picture_encoder* pe, avce_mb_trial* trial);
// P_8x8 / B_8x8, each block's sub-shape drawn; again with the 8x8
// transform when no block is split.
void md_random_8x8(avce_picture_encoder* pe, avce_mb_trial* trial);
// Block `block` of md_random_8x8: direct (when usable) and the sub-shapes
// by their draws, the chosen one predicted and its luma coded; returns the
// coefficient cost of the block.
int32_t md_random_block8x8(avce_picture_encoder* pe, int32_t block);
// Intra 4x4 with each block's mode drawn among its available modes (the
// lower mode on equal draws); chroma is left as it is.
void md_random_intra4x4(avce_picture_encoder* pe);
