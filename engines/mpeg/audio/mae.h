#pragma once
// The MPEG audio encoder for layers I and II: PCM pulled from the caller,
// analysis filterbank, psychoacoustic model 2, bit allocation, one frame per
// step.
#include <cstdint>

#include "audio/mpa_common.h"
#include "support/cpu_level.h"
#include "support/io_head.h"
#include "support/resume_stack.h"

struct mae_instance;
// Writes up to samples_per_frame sample frames (interleaved, left first;
// one sample per frame when pcm_layout is 1) and returns their count; 0 ends.
typedef int32_t (*mae_pcm_source_fn)(mae_instance* inst, int16_t* buffer);

extern "C" {

struct mae_params {
  uint32_t reserved;
  ext_node* ext;  // no tags; not read
  uint32_t unused0;
  int32_t bit_rate;      // bit/s
  int32_t sample_rate;   // Hz
  uint32_t layout_hint;  // the caller's PCM layout code; not read
  uint32_t layer;        // 1, 2 or 3
  uint32_t error_protection;
  uint32_t mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  uint8_t private_bit, copyright, original, emphasis;
  mae_pcm_source_fn pcm_source;
  uint32_t unused1;
};

}  // extern "C"

constexpr uint32_t mae_done = 0x80000000u;

// Psychoacoustic model 2 state, one per instance.
struct mae_psy_state {
  int initialised;
  int partitions;
  int partition_of[513];
  double numlines[63], bval[63], tmn[63], rnorm[63];
  int bval_rounded[63];
  double spread[63][63];
  const float* abs_threshold;                     // 513 energies
  double hist_r[2][2][513], hist_phi[2][2][513];  // [channel][slot][line]
  int toggle;
  double store[2][513];  // layer I pre-echo limit
};

// Subband samples and coding state of one frame. Channel 2 is the mean of
// channels 0 and 1, formed for joint stereo.
struct mae_layer_work {
  alignas(
      16) float sb_sample[3][3][12][32];  // [channel][part][sample][subband]; layer I uses part 0
  int scalefactor[3][3][32];              // [channel][part][subband]
  int scfsi[3][32];
  double smr[2][32];
  int allocation[2][32];
};

struct mae_instance {
  codec_io_head head;
  int64_t frame_time;
  uint32_t bit_rate;
  uint32_t sampling_rate;
  uint32_t sample_pos;
  int32_t samples_per_frame;
  int32_t pcm_layout;  // 1 single channel, 0 dual channel, 2 otherwise
  uint32_t version;    // header ID bit
  int32_t layer;
  mae_pcm_source_fn pcm_source;
  uint32_t error_protection;
  uint32_t bitrate_index;
  int32_t frame_bit_rate;
  int32_t sampling_index;
  uint32_t table_rate;
  int32_t padding;
  uint32_t mode;
  int32_t mode_ext;
  uint32_t requested_mode;
  uint32_t private_bit, copyright, original, emphasis;
  int32_t psy_model;
  int32_t channels;
  uint32_t joint_bound;
  uint32_t bits_pending;
  uint32_t bytes_handed;
  uint32_t accumulator;
  int32_t bits_per_slot;
  void* raw_block;
  alignas(16) float pcm_ring[2][2048];
  alignas(16) uint8_t frame_buffer[2048];

  // The encoder's own state.
  const struct mad_l2_table* l2_table;
  int sblimit;
  int finished;
  // Layer I/II: when nonzero, the frame's coded fields stay within this many
  // bits and the rest of the frame is zero, leaving room a caller needs when
  // it re-assembles frames.
  int32_t frame_bits_cap;
  int16_t source_buffer[1152 * 2];
  mae_psy_state psy;
  mae_layer_work work;
  resume_stack rs;
};

MPA_EXPORT mae_instance* mae_initialize(const mae_params* params);
MPA_EXPORT void mae_encode(mae_instance* inst);
MPA_EXPORT void mae_deinitialize(mae_instance* inst);
void mae_load_init(cpu_level level);

// Inside the encoder.
void mae_put_bits(mae_instance* e, uint32_t value, int n);
void mae_put_bits_masked(mae_instance* e, uint32_t value, int n);
uint32_t mae_bits_written(const mae_instance* e);
void mae_write_header(mae_instance* e);
void mae_subband_block(const float* ring, uint32_t a, float* out);
void mae_psy_model2(mae_instance* e, mae_psy_state* st, const float* ring, uint32_t start, int ch,
                    double* smr);
void mae_fft(const float* ring, uint32_t start, const double* window, double* out, int size);
// Layer I and II coding of one frame whose subband samples are in the work
// area; writes header, CRC and body, returns the bits left in the budget.
int mae_layer1_frame(mae_instance* e, int frame_bits);
int mae_layer2_frame(mae_instance* e, int frame_bits);
// One sample x in [-1, 1] as one of `steps` codes of c bits.
uint32_t mae_quantise(double x, int steps, int c);

// The windowing routine of the analysis filterbank: 64 partial sums of the
// ring of one channel at block position a.
typedef void (*mae_window_fn)(const float* ring, uint32_t a, float* out);
void mae_window_scalar(const float* ring, uint32_t a, float* out);
void mae_window_sse(const float* ring, uint32_t a, float* out);
extern mae_window_fn mae_window_slot;
// The family's table: plain, MMX, SSE, SSE2 members.
void mae_select_routines(cpu_level level, mae_window_fn* slot);
