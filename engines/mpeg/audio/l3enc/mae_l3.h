#pragma once
// Layer III encoding inside the mae_ encoder: the state of one instance
// (analysis, MDCT, quantisation, bit reservoir and frame formatter) and the
// calls between its parts. All state lives in the instance, so encodings in
// a row or at once on several threads do not share anything.
#include <cstdint>
#include <deque>
#include <vector>

#include "audio/l3enc/mae_l3_tables.h"
#include "audio/mae.h"

// Side information of one granule and channel.
struct mae_l3_gr_info {
  int part2_3_length;
  int big_values;
  int count1;
  int global_gain;
  int scalefac_compress;
  int window_switching_flag;
  int block_type;
  int mixed_block_flag;
  int table_select[3];
  int subblock_gain[3];
  int region0_count;
  int region1_count;
  int preflag;
  int scalefac_scale;
  int count1table_select;
  // Working values.
  int step;                          // quantiser step; global_gain = step + 210
  int part2_length;                  // scale-factor bits
  int address1, address2, address3;  // region ends (lines)
  int slen[4];                       // field widths of the lower-rate partitions
};

struct mae_l3_scalefac {
  int l[22];
  int s[13][3];
};

struct mae_l3_side {
  int main_data_begin;
  int scfsi[2][4];
  mae_l3_gr_info gr[2][2];
};

// A bit holder: (value, length) pairs written later in order.
struct mae_l3_bits {
  std::vector<uint32_t> value;
  std::vector<uint8_t> length;
  int total = 0;
  void put(uint32_t v, int n) {
    if (n <= 0) return;
    value.push_back(v);
    length.push_back(static_cast<uint8_t>(n));
    total += n;
  }
  void clear() {
    value.clear();
    length.clear();
    total = 0;
  }
};

// Analysis state (one per instance, both channels).
struct mae_l3_psy {
  int initialised;
  int npart_l, npart_s;
  int part_l[513], part_s[129];
  double numlines_l[64], bval_l[64], minval_l[64], qthr_l[64], norm_l[64];
  double numlines_s[64], bval_s[64], qthr_s[64], norm_s[64], snr_s[64];
  double spread_l[64][64], spread_s[64][64];
  // Weight of each partition in each scale-factor band.
  double band_w_l[21][64], band_w_s[12][64];
  double hann_l[1024], hann_s[256];
  double r_hist[2][2][6], phi_hist[2][2][6];  // [channel][slot][line]
  int toggle[2];
  double nb1[2][64], nb2[2][64];
  int next_type[2];
  double ratio_l[2][21], ratio_s[2][12][3];  // from the previous call
};

// What the analysis hands out for one granule and channel.
struct mae_l3_analysis {
  double ratio_l[21];
  double ratio_s[12][3];
  double pe;
  int block_type;
};

// One queued frame of the formatter: its header and side information wait
// until the main-data stream reaches the frame.
struct mae_l3_frame_rec {
  mae_l3_bits head;  // header, CRC and side information
  int frame_bits;
};

struct mae_l3_state {
  alignas(16) float sb[2][3][18][32];  // [channel][slot][block][subband]; slot 0 = previous granule
  double xr[2][2][576];                // MDCT values; short blocks in bitstream order
  int ix[2][2][576];                   // quantised values with sign
  mae_l3_side side;
  mae_l3_scalefac sf[2][2];
  mae_l3_psy psy;
  mae_l3_bands bands;
  int granules;
  int mpeg1;
  // scfsi decision: truncated log2 of band energy and allowed distortion.
  int en_log[2][2][21], xm_log[2][2][21];
  double xrmax[2][2];
  // Bit reservoir.
  int res_size, res_max, drain_bits;
  // Formatter.
  std::deque<mae_l3_frame_rec> queue;  // frames whose main data has not started
  int bits_left;                       // main-data bits still free in the current frame
  int next_main_data_begin;
  mae_l3_bits part2[2][2], huff[2][2];
  int failed;
};

// The hooks of the frame loop.
// Set-up after the common fields of the instance are filled: false when
// memory ran out. Joint stereo is refused here (the instance is finished).
bool mae_l3_setup(mae_instance* e);
// One frame at sample_pos: filterbank, analysis, loops, formatting; the
// bytes completed are in the frame buffer (possibly none). False when the
// encoding cannot go on (out of memory): the caller ends it as at the end of
// input, after the flush.
bool mae_l3_frame(mae_instance* e, int frame_bits);
// After the last frame: completes the frames still open.
void mae_l3_flush(mae_instance* e);
void mae_l3_release(mae_instance* e);
mae_l3_state* mae_l3_of(mae_instance* e);
// Side-information bits of a frame.
int mae_l3_side_bits(int mpeg1, int channels);

// Builds the load-time tables (also built on first use).
void mae_l3_mdct_tables();
void mae_l3_quant_tables();

// Analysis and MDCT.
void mae_l3_psy_call(mae_l3_state* st, mae_instance* e, const float* ring, uint32_t start, int ch,
                     mae_l3_analysis* out);
void mae_l3_mdct(mae_l3_state* st, int gr, int ch, int block_type, double* out);

// Quantisation loops and reservoir.
void mae_l3_reservoir_frame_start(mae_l3_state* st, int frame_bits);
int mae_l3_max_bits(const mae_l3_state* st, double pe, int mean_bits, int channels);
void mae_l3_reservoir_adjust(mae_l3_state* st, int part2_3_length, int mean_bits, int channels);
void mae_l3_reservoir_frame_end(mae_l3_state* st, int mean_bits, int channels);
int mae_l3_start_step(const double* xr);
int mae_l3_outer_loop(mae_l3_state* st, double* xr, int max_bits, double xmin_l[21],
                      double xmin_s[12][3], int gr, int ch);

// Huffman coding and scale factors.
// Regions, tables and the bits of big values and count1 (absolute values).
int mae_l3_count_bits(const int* ix, mae_l3_gr_info* gi, const mae_l3_bands& bands);
void mae_l3_code_huffman(const int* ix, const mae_l3_gr_info* gi, const mae_l3_bands& bands,
                         mae_l3_bits* out);
// Chooses scalefac_compress (or the lower-rate slen) and sets part2_length;
// false when the scale factors do not fit their fields.
bool mae_l3_scalefac_bits(mae_l3_state* st, int gr, int ch);
void mae_l3_code_part2(const mae_l3_state* st, int gr, int ch, mae_l3_bits* out);

// Formatter.
void mae_l3_format_frame(mae_instance* e, int frame_bits);
void mae_l3_format_flush(mae_instance* e);
