#pragma once
// Loading of the macroblock record's neighbour caches at the start of each
// macroblock decision, and the corrections the decision applies between
// its inter and its intra trials.
#include <cstdint>

struct avce_picture_encoder;

// lists: 0 for I, 1 for P, 2 for B pictures.
void md_load_neighbours(avce_picture_encoder* pe, int32_t lists);
// CABAC: missing neighbours count as having no coded blocks.
void md_correct_neighbours_inter(avce_picture_encoder* pe);
// CABAC: missing neighbours count as coded. CAVLC with constrained intra
// prediction and data partitioning: inter neighbours count no coefficients.
void md_correct_neighbours_intra(avce_picture_encoder* pe);
