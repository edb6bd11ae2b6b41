#pragma once
// The demultiplexer (mxd_ family of mpegengine): program streams, transport
// streams of 188- or 192-byte packets and bare video elementary streams,
// each elementary stream's payload handed with its PES time stamps to a
// per-stream callback (by default the engine's video decoder, audio decoder
// and LPCM reader).
#include <cstdint>

#include "support/io_head.h"
#include "support/resume_stack.h"

#define MXD_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {

struct mxd_pes_unit {
  const uint8_t* data;  // the callback advances it over what it takes
  int32_t length;       // and lowers this by the same amount
  uint8_t private_header[3];
  uint8_t flags;      // bit 0: a new time stamp (the callback clears it)
  int32_t au_offset;  // LPCM: first_access_unit_pointer - 4
  int64_t pts;        // 27 MHz
  int64_t dts;
};

// Returns non-zero when the decoder has ended; must take every byte.
typedef int32_t (*mxd_stream_fn)(void* decoder, mxd_pes_unit* unit);
typedef void (*mxd_resync_fn)(void* decoder);

struct mxd_stream {
  uint32_t stream_id;  // PES id 0xC0-0xEF, private substream 0x20-0x3F, 0x80-0x87, 0xA0-0xA7; 0xE8
                       // MPEG-4 visual
  void* decoder;
  mxd_stream_fn callback;  // null: the built-in feed of the id
  mxd_resync_fn resync;
};

struct mxd_params {
  uint32_t reserved;
  ext_node* ext;  // not read
  int32_t stream_count;
  const mxd_stream* streams;
};

}  // extern "C"

enum : uint32_t {
  mxd_decoder_ended = 0x20u,  // a stream callback reported its decoder's end
};

enum : int32_t {
  mxd_error_pes_header = 302,  // a bad MPEG-1 PES header
};

enum mxd_input : int {
  mxd_input_unknown = 0,
  mxd_input_program,
  mxd_input_transport,
  mxd_input_audio,
  mxd_input_elementary,
};

constexpr int mxd_max_programs = 4;
constexpr int mxd_max_program_streams = 4;

struct mxd_program {
  uint16_t number, pmt_pid, pcr_pid;
  bool parsed;
  int stream_count;
  uint16_t pid[mxd_max_program_streams];
  int16_t stream_id[mxd_max_program_streams];  // -1 until its first PES
};

struct mxd_instance {
  codec_io_head head;
  void* decoder[256];
  mxd_stream_fn callback[256];
  mxd_resync_fn resync[256];
  mxd_input input;
  bool riff;
  bool packets192;
  bool resync_pending;  // the next step searches for a pack header first
  bool eof;
  const uint8_t* pos;  // reader over the current chunk
  const uint8_t* end;
  // The first bytes of the input, gathered across chunks so that the kind
  // of input is told the same however the input is cut; read again first.
  uint8_t prefix[584];
  int prefix_length;
  bool replay;
  const uint8_t* chunk_pos;  // where the current chunk continues after the replay
  const uint8_t* chunk_end;
  mxd_pes_unit unit;
  uint16_t transport_stream_id;
  uint16_t network_pid;
  int program_count;
  mxd_program programs[mxd_max_programs];
  uint64_t taken;
  resume_stack rs;
};

MXD_EXPORT mxd_instance* mxd_initialize(const mxd_params* params);
MXD_EXPORT int32_t mxd_decode(mxd_instance* inst);
MXD_EXPORT void mxd_resync(mxd_instance* inst);
MXD_EXPORT void mxd_deinitialize(mxd_instance* inst);

// Built-in stream callbacks: one step of the video decoder, the audio
// decoder or the LPCM reader on the unit's bytes.
int32_t mxd_feed_video(void* decoder, mxd_pes_unit* unit);
int32_t mxd_feed_audio(void* decoder, mxd_pes_unit* unit);
int32_t mxd_feed_lpcm(void* decoder, mxd_pes_unit* unit);
