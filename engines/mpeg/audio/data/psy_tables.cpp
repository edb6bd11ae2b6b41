// Psychoacoustic model 2 tables: critical bands, minimum SNR and the
// threshold in quiet.
#include "audio/psy_tables.h"

#include <cmath>

extern const double mae_bark_edges[27] = {0,    100,  200,  300,  400,  510,   630,   770,   920,
                                          1080, 1270, 1480, 1720, 2000, 2320,  2700,  3150,  3700,
                                          4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};

extern const double mae_min_snr[30] = {20,  20,  20,  20,  20,  17,  15,  10,  7,   4.4,
                                       4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5,
                                       4.5, 4.5, 4.5, 4.5, 3.5, 3.5, 3.5, 0,   0,   0};

namespace {

// The threshold in quiet in dB SPL (Terhardt's approximation), placed on the
// scale of the windowed spectrum: its minimum near 3.3 kHz lies at 36.9 dB.
// Lines from 20 kHz up (15 kHz at 32 kHz) hold a level no signal reaches.
constexpr double kOffsetDb = 41.84;
constexpr float kOutOfReach = 6.0777e13f;

struct Rows {
  float row[3][513];
  Rows() {
    const int rates[3] = {44100, 48000, 32000};
    const int top[3] = {464, 428, 480};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 513; ++k) {
        if (k >= top[r]) {
          row[r][k] = kOutOfReach;
          continue;
        }
        // Line 0 takes the level of line 1: the formula has no value at 0 Hz.
        const double f = (k ? k : 1) * rates[r] / 1024.0 / 1000.0;
        const double db = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) +
                          1e-3 * f * f * f * f + kOffsetDb;
        row[r][k] = static_cast<float>(std::pow(10.0, db / 10.0));
      }
  }
};

}  // namespace

const float* mae_abs_threshold(int sampling_index) {
  static const Rows rows;
  return rows.row[sampling_index < 0 || sampling_index > 2 ? 0 : sampling_index];
}
