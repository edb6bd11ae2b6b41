#pragma once
// The initial reference picture lists of a P or B picture, built from the
// buffer model as a decoder builds them, and the holds that keep the listed
// pictures and their source pictures alive while the picture is coded.
#include <cstdint>

struct avce_picture_encoder;
struct avce_ref_picture;
struct mb_motion_cell;

constexpr int32_t avce_list_refs = 8;        // active references per list
constexpr int32_t avce_max_list_model = 32;  // entries of an initial list

// An entry of the reference table: one per store of the initial lists.
struct avce_ref_entry {
  int32_t long_term;
  int32_t pic_num;  // LongTermPicNum of a long-term reference, else PicNum
  avce_ref_picture* store;
  // Pre-search results of the current picture against this reference,
  // made once however many lists name it: the frame's (or the field's),
  // and in an MBAFF frame the current top field against the reference's
  // top and bottom fields, then the current bottom field against them.
  mb_motion_cell* presearch_frame;
  mb_motion_cell* presearch_field[4];
};

// A reference-list block: the active references of each list.
struct avce_ref_lists {
  int32_t ref_count[2];
  avce_ref_picture* ref_list[2][avce_list_refs];
  // The vertical chroma vector offset of each reference (4:2:0 only): a
  // field predicting from the field of the other parity moves by a quarter
  // chroma row.
  int32_t chroma_field_offset[2][avce_list_refs];
  // Temporal direct: DistScaleFactor of every list-0 index, or
  // avce_direct_copy where the co-located vector is taken unscaled.
  int32_t direct_scale[avce_list_refs];
  // The pre-search cells of each reference, one per macroblock of the
  // picture or field the block's macroblocks are coded in.
  mb_motion_cell* presearch[2][avce_list_refs];
};
constexpr int32_t avce_direct_copy = 9999;

// FrameNumWrap, PicNum and LongTermPicNum of every reference of the model.
void reflist_pic_nums(avce_picture_encoder* pe);
// The header's lists and holds; for an I picture only the holds on the
// sources of the short-term references.
void reflist_init(avce_picture_encoder* pe);
// Drops every hold reflist_init took.
void reflist_release(avce_picture_encoder* pe);
// For every active reference: planes ready for motion search, and what its
// index points at recorded in the current picture's store.
void reflist_prepare_references(avce_picture_encoder* pe);
