#pragma once
// LPCM of program streams (three header bytes, samples in pairs of sample
// times): the reader (pad_) and the writer (pae_).
#include <cstdint>

#include "support/io_head.h"
#include "support/resume_stack.h"
#include "system/mxe_flags.h"

#define LPCM_EXPORT extern "C" __attribute__((visibility("default")))

struct pad_instance;
struct pae_instance;
typedef void (*pad_hook_fn)(pad_instance* inst);
typedef void (*pad_pcm_fn)(pad_instance* inst, void* samples);
typedef int32_t (*pae_source_fn)(pae_instance* inst, void* samples);

extern "C" {

struct pad_params {
  uint32_t reserved;
  ext_node* ext;  // not read
  pad_hook_fn frame_hook;
  codec_input_fn input;  // null: suspend when the input runs dry
  pad_pcm_fn pcm_out;
};

struct pae_params {
  uint32_t reserved;
  ext_node* ext;  // not read
  uint32_t reserved2;
  int32_t sampling_rate;  // 48000, 44100 or 96000
  int32_t channels;       // 1-8 (20 and 24 bits: 1-2)
  int32_t bits;           // 16, 20 or 24
  int32_t emphasis, mute, dynamic_range;
  pae_source_fn source;
};

}  // extern "C"

// Largest frame: 160 sample times of 8 channels.
constexpr int pad_max_samples = 160 * 8;

struct pad_instance {
  codec_io_head head;
  int64_t frame_time;
  uint32_t sampling_rate;
  uint32_t sample_count;
  uint32_t samples_per_frame;
  uint32_t bits;
  uint32_t channels;
  uint8_t header[3];
  int32_t au_offset;  // set by the feeder; on return the count to the next access unit
  int64_t pts;
  // The reader's own state.
  pad_hook_fn frame_hook;
  codec_input_fn input;
  pad_pcm_fn pcm_out;
  const uint8_t* pos;
  const uint8_t* end;
  int64_t to_next_au;
  int eof_seen;
  int restart;
  uint64_t taken;
  // 16-bit input gives i16 samples, 20 and 24 bits i32 with the value in the
  // top bits; sized for the largest frame of any header.
  union {
    int16_t s16[pad_max_samples];
    int32_t s32[pad_max_samples];
  } samples;
  resume_stack rs;
};

// The writer takes at most this many bytes from its source per call.
constexpr int pae_source_bytes = 1920;
constexpr int pae_output_bytes = 1280;

struct pae_instance {
  codec_io_head head;
  int64_t pts;
  uint8_t header[3];
  uint32_t channels;
  uint32_t bits;
  uint32_t sampling_rate;
  uint32_t sample_count;
  uint32_t samples_per_frame;
  uint32_t bit_rate;
  // Sample times the source may write per call: what both the source buffer
  // and the output buffer hold.
  uint32_t source_capacity;
  pae_source_fn source;
  union {
    int16_t s16[pae_source_bytes / 2];
    int32_t s32[pae_source_bytes / 4];
  } source_buffer;
  uint8_t output[pae_output_bytes];
};

LPCM_EXPORT pad_instance* pad_initialize(const pad_params* params);
LPCM_EXPORT int32_t pad_decode(pad_instance* inst);
LPCM_EXPORT void pad_resync(pad_instance* inst);
LPCM_EXPORT void pad_deinitialize(pad_instance* inst);

LPCM_EXPORT pae_instance* pae_initialize(const pae_params* params);
LPCM_EXPORT void pae_encode(pae_instance* inst);
LPCM_EXPORT void pae_deinitialize(pae_instance* inst);
