#pragma once
// Motion of one inter macroblock from the picture-level search's results.
// No samples are searched here: per partition and list the stored 16x16 and
// 8x8 positions of each reference (and, for partitions and sub-blocks, the
// position of one neighbouring 8x8 block) are tried on the reconstructed
// references, weighted where the slice says so, and the cheapest reference
// and vector win; B slices then choose list 0, list 1 or both. A cost is a
// distortion of the picture's motion distortion kind plus a motion addend
// trunc(lambda_motion x 0.07 x k) of the shape.
#include <cstdint>

#include "motion/motion_search.h"
#include "picture/reflist.h"

struct avce_picture_encoder;
struct avce_ref_picture;
struct mb_motion_cell;

// Addend factors k by shape: one list, both lists.
constexpr int32_t avce_me_k16x16[2] = {35, 110};
constexpr int32_t avce_me_k16x8[2] = {132, 280};
constexpr int32_t avce_me_k8x8[2] = {180, 450};
constexpr int32_t avce_me_k8x4[2] = {1000, 1500};
constexpr int32_t avce_me_k4x4[2] = {1000, 2000};
// Added per reference index above 0 while an 8x8 sub-shape picks its
// reference, and to the distortion of a direct 8x8 block.
constexpr int32_t avce_me_ref_penalty = 100;
constexpr int32_t avce_me_direct_penalty = 150;

// trunc((lambda x 0.07) x k). Inline: every candidate of every shape adds
// one, and a call costs more than the two products.
inline int32_t me_addend(double lambda_motion, int32_t k) {
  return int32_t(lambda_motion * 0.07 * k);
}

// Sub-shapes of an 8x8 block.
enum : int32_t { avce_sub_8x8 = 4, avce_sub_8x4 = 5, avce_sub_4x8 = 6, avce_sub_4x4 = 7 };

// Each returns the cost of the chosen direction and writes the shape's
// results (me16_*, me16x8_*, me8x16_*) and predictions.
int32_t me_search_16x16(avce_picture_encoder* pe);
int32_t me_search_16x8(avce_picture_encoder* pe, int32_t part);  // 0 top, 1 bottom
int32_t me_search_8x16(avce_picture_encoder* pe, int32_t part);  // 0 left, 1 right
// One 8x8 block (0..3) with one sub-shape: its prediction into pred_y at
// the block's place, its direction into pred_dir and its references and
// vectors into the caches (a list it does not use gets reference -1).
// pred_cb and pred_cr serve as scratch.
int32_t me_search_sub8x8(avce_picture_encoder* pe, int32_t sub_shape, int32_t block);
// The block's own stored position of every reference of the lists the
// picture uses, fetched once (me_fetch_own_8x8's samples, rows 16 apart)
// for the searches of all its sub-shapes, which otherwise fetch it again
// for each shape.
struct avce_own_8x8 {
  alignas(16) uint8_t block[2][avce_list_refs][128];
};
void me_fetch_own_all(avce_picture_encoder* pe, int32_t block, avce_own_8x8* own);
// me_search_sub8x8 taking the block's own positions from `own`: the same
// results.
int32_t me_search_sub8x8_on(avce_picture_encoder* pe, int32_t sub_shape, int32_t block,
                            const avce_own_8x8& own);
// The cheapest of direct (when the picture tries it and the block allows
// it) and the sub-shapes; writes sub_mb_code of the block, leaves the
// choice's motion in the caches and its prediction in me8x8_best.
int32_t me_decide_8x8(avce_picture_encoder* pe, int32_t block);

// Trial evaluators: the block's own stored position and the alternative
// one, fetched from `ref` into `pred` (rows 16 apart, the block at its place
// in the macroblock); the better by plain distortion stays. They return
// that distortion and write its vector. `cell` is the macroblock's cell of
// the reference's search results.
int32_t me_try_16x8(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t part,
                    int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell);
int32_t me_try_8x16(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t part,
                    int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell);
int32_t me_try_8x8(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                   int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell);
// Sub-block `sub` (0..1 for 8x4 and 4x8, 0..3 for 4x4) of `block`.
int32_t me_try_8x4(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                   int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell);
int32_t me_try_4x8(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                   int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell);
int32_t me_try_4x4(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                   int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell);
// The same sub-block trials where `pred` already holds the block's own
// stored position fetched as one 8x8 block (me_fetch_own_8x8): every
// sub-block's first trial, the own position moved to the sub-block, has the
// 8x8 block's vector, and a prediction sample depends only on its position
// and vector, so it is that fetch's part and only the alternative is
// fetched. Results equal the trials above.
void me_fetch_own_8x8(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                      uint8_t* pred, const mb_motion_cell* cell);
int32_t me_try_8x4_on_own(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                          int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell);
int32_t me_try_4x8_on_own(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                          int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell);
int32_t me_try_4x4_on_own(avce_picture_encoder* pe, const avce_ref_picture* ref, int32_t block,
                          int32_t sub, int16_t mv[2], uint8_t* pred, const mb_motion_cell* cell);
// The alternative trial position of a sub-block: the neighbouring 8x8
// block's stored position on `side` (0 above, 1 below, 2 left, 3 right),
// moved to the sub-block at luma offset (sx, sy) of the macroblock.
avce_mv me_neighbour_trial(const avce_picture_encoder* pe, const mb_motion_cell* cell,
                           int32_t block, int32_t side, int32_t sx, int32_t sy);
