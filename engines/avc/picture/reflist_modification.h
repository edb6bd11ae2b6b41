#pragma once
// The ref_pic_list_modification commands that turn a list a decoder builds
// into the list the picture uses: walking the used list from the front,
// each entry that does not already stand where the decoder would have it
// gets one command, until the rest lines up by itself.
#include <cstdint>

#include "picture/reflist.h"

// The commands of one list: modification_of_pic_nums_idc (0 subtract, 1
// add, 2 long-term) and per command |picNum - picNumPred| or the
// LongTermPicNum. No terminator is stored: the flag is count > 0.
struct avce_list_modification {
  int32_t count;
  uint32_t idc[avce_list_refs];
  int32_t value[avce_list_refs];
};

// `initial` holds the n entries in the decoder's initial order, `active`
// the k <= 8 entries the picture uses (each one of `initial`).
// curr_pic_num and max_pic_num: frame_num and MaxFrameNum of a frame,
// 2 frame_num + 1 and 2 MaxFrameNum of a field.
void reflist_modification_of(const avce_ref_entry* const* initial, int32_t n,
                             const avce_ref_entry* const* active, int32_t k, int32_t curr_pic_num,
                             int32_t max_pic_num, avce_list_modification* out);

struct avce_picture_encoder;

// The commands of both lists of the picture, from its initial and active
// lists, into mod_count, mod_idc and mod_value.
void reflist_build_modification(avce_picture_encoder* pe);
