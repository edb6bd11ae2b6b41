#pragma once
// The bit rates and sampling rates of the MPEG audio frame header, shared by
// the decoder and encoder, the stream probe and the converter's reader and
// settings.

// Bit rate in kbit/s by ID bit (1 MPEG-1, 0 lower sampling rates), layer
// (1..3) and bit-rate index; indices 0 (free format) and 15 hold 0, and so
// does anything out of range.
int mpa_bitrate_kbps(int id, int layer, int index);

// Sampling rate in Hz by ID bit and index 0..2; 0 for index 3 and anything
// out of range.
int mpa_sampling_rate(int id, int index);
