// Region subdivision of long blocks and the scale-factor field limits of the
// lower rates.
#include "audio/l3enc/mae_l3_tables.h"

mae_l3_bands mae_l3_bands_of(int id, int index) {
  return {mad_l3_sfb_long[id][index], mad_l3_sfb_short[id][index]};
}

const int mae_l3_subdivision[23][2] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {2, 3},
    {3, 4}, {3, 4}, {3, 4}, {4, 5}, {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7}};

const int mae_l3_max_slen[2][4] = {{4, 4, 3, 3}, {3, 2, 0, 0}};
