#pragma once
// The f_codes of vectors and the per-picture analysis measures.
#include <cstdint>

#include "mve_motion_types.h"
#include "mve_search.h"
#include "mve_state.h"

namespace mve {

// Largest f_code needed for a component range.
int f_code_for(int lo, int hi);

// Rows 1, 5, 9 ... of the interleaved search pictures hold the top field,
// rows 3, 7, 11 ... the bottom field.
const uint8_t* field_rows(const uint8_t* pic, int stride, int parity);
// The pitches and sizes of the half- and quarter-size frame pictures, or
// of their fields, in a chain.
void frame_geometry(const State* st, CoarseChain* c);
void field_geometry(const State* st, CoarseChain* c);

// The steps from picture cur to its reference at picture distance t
// (negative: a later reference); bright is set when the brightness option
// moves the search onto the mean-removed pictures.
void build_chain(State* st, Slot* cur, int t, CoarseChain* c, bool* bright);
// The same on the half- and quarter-size fields, from the field of parity
// cur_parity to the reference field of parity ref_parity.
void build_field_chain(State* st, Slot* cur, int t, int cur_parity, int ref_parity, CoarseChain* c,
                       bool mean_removed = false);
// One step on the half- and quarter-size fields of picture s, from its
// second field to its first, with the likely vectors of that pair.
void build_second_field_chain(State* st, Slot* s, CoarseChain* c);

}  // namespace mve
