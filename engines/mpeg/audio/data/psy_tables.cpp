// Psychoacoustic model 2 tables: critical bands and minimum SNR; the
// threshold in quiet is in psy_abs_threshold.cpp.
#include "audio/psy_tables.h"

extern const double mae_bark_edges[27] = {0,    100,  200,  300,  400,  510,   630,   770,   920,
                                          1080, 1270, 1480, 1720, 2000, 2320,  2700,  3150,  3700,
                                          4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};

extern const double mae_min_snr[30] = {20,  20,  20,  20,  20,  17,  15,  10,  7,   4.4,
                                       4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5,
                                       4.5, 4.5, 4.5, 4.5, 3.5, 3.5, 3.5, 0,   0,   0};

const float* mae_abs_threshold(int sampling_index) {
  return mae_abs_threshold_rows[sampling_index < 0 || sampling_index > 2 ? 0 : sampling_index];
}
