#pragma once
// The polyphase filterbank windows of MPEG audio, indexed as in the standard.

extern const double mad_synth_window[512];     // synthesis window D
extern const double mae_analysis_window[512];  // analysis window C (= D / 32)
