/*
 * Picks a Layer II allocation table by ID bit, sampling rate and bit rate per channel; the first
 * matching test wins.
 */
#include "mpa_tables/layer2_alloc.h"

extern "C" const mad_l2_table* mad_select_l2_table(int r, int id, int rate) {
  if (id == 0) return &mad_l2_tables[mad_l2_table_lsf];
  if (rate == 48000 && r > 55) return &mad_l2_tables[mad_l2_table_a];
  if (rate != 48000) {
    if (r >= 56 && r <= 80) return &mad_l2_tables[mad_l2_table_a];
    if (r >= 96) return &mad_l2_tables[mad_l2_table_b];
  }
  // Reached with r below 56, or 81 to 95 when not at 48 kHz.
  if (rate == 32000) return &mad_l2_tables[mad_l2_table_d];
  if (r > 48) return &mad_l2_tables[mad_l2_table_d];
  return &mad_l2_tables[mad_l2_table_c];
}
