#pragma once
// The MPEG audio decoder (layers I, II and III of MPEG-1 and of the MPEG-2
// lower sampling rates) to 16-bit PCM, on the engine's suspending step.
#include <cstdint>

#include "audio/mpa_common.h"
#include "support/io_head.h"
#include "support/resume_stack.h"

struct mad_instance;
typedef void (*mad_pcm_fn)(mad_instance* inst, int16_t* pcm);
typedef void (*mad_hook_fn)(mad_instance* inst);

extern "C" {

struct mad_params {
  uint32_t reserved;
  ext_node* ext;         // not read
  mad_pcm_fn pcm_out;    // may be null
  codec_input_fn input;  // null: the step suspends when its input runs dry
};

}  // extern "C"

enum : int32_t {
  mad_error_block_type = 100,  // layer III window switching with block type 0
};

// The bit reader over the caller's chunks.
struct mad_reader {
  const uint8_t* pos;
  const uint8_t* end;
  const uint8_t* chunk;  // where the current chunk started
  uint64_t window;
  int bits;             // bits held in window
  int at_end;           // the input has ended and the window is empty
  int eof_seen;         // a chunk of length 0 arrived
  uint64_t fetched;     // bytes taken from the input since the start
  uint64_t bits_read;   // bits handed out since the start
  uint32_t taken_call;  // bytes taken during the current step call
};

// Layer III side information of one granule and channel.
struct mad_l3_granule {
  int part2_3_length, big_values, global_gain, scalefac_compress;
  int window_switching, block_type, mixed, table_select[3], subblock_gain[3];
  int region0_count, region1_count, preflag, scalefac_scale, count1table;
};

// Layer III state: the main-data reservoir and the overlap of the hybrid
// filterbank are kept across frames; the rest is the current frame's.
struct mad_l3_state {
  uint8_t reservoir[4096];
  uint64_t res_written;  // bytes ever written (ring position = written % 4096)
  uint64_t res_bitpos;   // bit read position, counted over all bytes written
  int overread;          // a read went past the bytes written
  double overlap[2][32][18];
  int32_t frame_in_step;
  int main_data_begin;
  int scfsi[2][4];
  mad_l3_granule gr[2][2];
  int sf_l[2][22];
  int sf_s[2][13][3];
  int is_max_l[22], is_max_s[13];  // lower rates: the illegal intensity position per band
  int xi[2][576];                  // Huffman-decoded values
  int nonzero[2];                  // values up to the last non-zero one
  double xr[2][576];
};

struct mad_instance {
  codec_io_head head;
  int64_t time_in;
  mad_hook_fn frame_hook;
  int64_t frame_time;
  uint32_t sample_count;
  uint32_t pcm_samples;
  uint32_t channel_mode;  // 2 stereo or joint stereo, 1 single channel, 0 dual
  uint32_t channels;
  uint32_t byte_total;
  uint32_t crc_errors;
  uint32_t clipped;
  int16_t pcm[2][2048];

  // Everything below is the decoder's own.
  void* raw_block;
  mad_pcm_fn pcm_out;
  codec_input_fn input;
  // Header fields of the current frame.
  int id, layer, protection, bitrate_index, sampling_index, padding, private_bit;
  int mode, mode_ext, copyright, original, emphasis;
  int bitrate_kbps, sampling_rate, jsbound, sblimit, nch;
  int prev_layer, prev_sampling_index;
  uint32_t raw_header16;  // the header's last 16 bits, as the CRC covers them
  uint32_t crc_word;
  const struct mad_l2_table* l2_table;
  // Pending time stamp.
  int stamp_pending;
  uint64_t stamp_pos;
  int64_t stamp;
  int restart;
  int loop_ended;
  mad_reader rd;
  // Subband samples of the last decoded granule, [channel][three sets][32],
  // synthesised again when a frame fails its CRC.
  double sb[2][3][32];
  int allocation[2][32];
  int scfi[2][3][32];
  int scfsi[2][32];
  // Synthesis state per channel.
  double v[2][1024];
  int vpos[2];
  mad_l3_state l3;
  resume_stack rs;
};

MPA_EXPORT mad_instance* mad_initialize(const mad_params* params);
MPA_EXPORT int32_t mad_decode(mad_instance* inst);
MPA_EXPORT void mad_deinitialize(mad_instance* inst);
MPA_EXPORT void mad_resync(mad_instance* inst);
MPA_EXPORT void mad_build_tables();

// Inside the decoder.
uint32_t mad_getbits(mad_instance* m, int n);  // n <= 32
void mad_align(mad_instance* m);
void mad_synth(mad_instance* m, int ch, const double* sb, int16_t* out);
void mad_synth_clear(mad_instance* m);
// Decodes a layer I or II body into pcm; returns false when the frame's
// samples could not be read (CRC mismatch), after synthesising the previous
// subband samples again.
bool mad_layer1(mad_instance* m);
bool mad_layer2(mad_instance* m);
// Decodes a layer III frame whose header and CRC word have been read;
// frame_bytes is the frame's length. Calls pcm_out per granule.
void mad_layer3(mad_instance* m, int frame_bytes, uint64_t header_bit);
void mad_emit_pcm(mad_instance* m, int samples);
int16_t mad_to_pcm(double sum, uint32_t* clipped);
void mad_layer3_tables();  // builds the layer III tables once
