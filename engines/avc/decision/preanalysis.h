#pragma once
// The picture pre-analysis of preset level 3: before the slices of a P or B
// picture are coded, every macroblock gets an inter choice (shape,
// references, directions, vectors) and an intra estimate, each with a cost,
// measured on the source pictures at the positions of the picture-level
// search, so it needs no reconstructed reference. Costs are plain SADs (or
// the search's own costs) plus fixed addends, never scaled by lambda.
#include <cstdint>

struct avce_picture_encoder;
struct pa_fetch_memo;

// The addends of a list's and of the bi-predicted cost by shape.
constexpr int32_t avce_pa_k16x16[2] = {35, 110};
constexpr int32_t avce_pa_k16x8[2] = {132, 280};
constexpr int32_t avce_pa_k8x8[2] = {180, 450};
constexpr int32_t avce_pa_k8x4[2] = {1000, 1500};
constexpr int32_t avce_pa_k4x4[2] = {1000, 2000};
// Added per reference index above 0 while an 8x8 sub-shape picks its
// reference.
constexpr int32_t avce_pa_ref_penalty = 100;

// Makes pa_records and analyses the picture; when the records cannot be
// allocated it sets pa_failed and leaves pa_records null. Nothing is made
// when the picture's lists carry no search results.
void pa_analyse_picture(avce_picture_encoder* pe);
// The macroblock at pe->mb_addr; `field`: a field macroblock of an MBAFF
// frame.
void pa_analyse_mb(avce_picture_encoder* pe, int32_t field);
// The four neighbour pointers (left, top, top-right, top-left) into
// pe->mb_nb from the picture bounds alone, slices ignored.
void pa_set_neighbours(avce_picture_encoder* pe, int32_t addr);

// The inter trials of the set-up macroblock: each returns the cost of its
// choice and writes it into the macroblock's record.
int32_t pa_inter_16x16(avce_picture_encoder* pe);
int32_t pa_inter_16x8(avce_picture_encoder* pe, int32_t part);  // 0 top, 1 bottom
int32_t pa_inter_8x16(avce_picture_encoder* pe, int32_t part);  // 0 left, 1 right
int32_t pa_inter_8x8(avce_picture_encoder* pe, int32_t block);
// One sub-shape (avce_sub_8x8 .. avce_sub_4x4) of 8x8 block `block`: its
// cost, its direction into *dir, its references and vectors into the
// macroblock's caches.
int32_t pa_inter_sub8x8(avce_picture_encoder* pe, int32_t block, int32_t sub_shape, int32_t* dir);
// The same trials sharing one macroblock's fetches and SADs through
// `memo` (empty at the macroblock's first trial; the choices are those of
// the trials above).
int32_t pa_inter_16x16(avce_picture_encoder* pe, pa_fetch_memo* memo);
int32_t pa_inter_16x8(avce_picture_encoder* pe, int32_t part, pa_fetch_memo* memo);
int32_t pa_inter_8x16(avce_picture_encoder* pe, int32_t part, pa_fetch_memo* memo);
int32_t pa_inter_8x8(avce_picture_encoder* pe, int32_t block, pa_fetch_memo* memo);
int32_t pa_inter_sub8x8(avce_picture_encoder* pe, int32_t block, int32_t sub_shape, int32_t* dir,
                        pa_fetch_memo* memo);
// The four 8x8 blocks' pa_inter_8x8 costs summed.
int32_t pa_inter_8x8_blocks(avce_picture_encoder* pe, pa_fetch_memo* memo);

// The better of a block's two trial positions in reference r of list l:
// fetched from the reference's source picture into pred at the block's
// place (rows of 16); the second replaces the first only when its SAD is
// strictly lower. Returns that SAD and writes its vector.
int32_t pa_trial_16x8(avce_picture_encoder* pe, int32_t l, int32_t r, int32_t part, int16_t mv[2],
                      uint8_t* pred);
int32_t pa_trial_8x16(avce_picture_encoder* pe, int32_t l, int32_t r, int32_t part, int16_t mv[2],
                      uint8_t* pred);
// Sub-block `sub` of 8x8 block `block`.
int32_t pa_trial_8x4(avce_picture_encoder* pe, int32_t l, int32_t r, int32_t block, int32_t sub,
                     int16_t mv[2], uint8_t* pred);
int32_t pa_trial_4x8(avce_picture_encoder* pe, int32_t l, int32_t r, int32_t block, int32_t sub,
                     int16_t mv[2], uint8_t* pred);
int32_t pa_trial_4x4(avce_picture_encoder* pe, int32_t l, int32_t r, int32_t block, int32_t sub,
                     int16_t mv[2], uint8_t* pred);
