#pragma once
// Tables of psychoacoustic model 2.

// Critical-band edges in Hz, E[0..26].
extern const double mae_bark_edges[27];
// Minimum signal-to-noise ratio in dB by rounded critical-band rate 0..29.
extern const double mae_min_snr[30];
// Threshold in quiet of the 513 lines of a 1024-point spectrum (windowed
// 16-bit scale), by sampling-rate index 0..2 (44.1, 48, 32 kHz).
const float* mae_abs_threshold(int sampling_index);
