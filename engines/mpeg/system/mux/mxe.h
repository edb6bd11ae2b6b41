#pragma once
// The multiplexer (mxe_ family of mpegengine): access units of a few
// elementary streams into an MPEG-1/2 program stream (generic, VCD, SVCD,
// DVD) or an MPEG-2 transport stream (generic or one of three fixed-rate
// forms with their own tables), scheduled against the decoder buffer models.
#include <cstdint>

#include "support/io_head.h"
#include "system/mxe_flags.h"

#define MXE_EXPORT extern "C" __attribute__((visibility("default")))

struct mxe_instance;

extern "C" {

// What a pull fills for one access unit; the record is reused between calls.
struct mxe_access_unit {
  const uint8_t* data;
  int32_t length;  // 0: the stream has ended
  uint8_t private_header[3];
  uint8_t flags;         // mxe_au_ bits
  int32_t start_offset;  // the unit's first byte within data
  int64_t pts;           // 27 MHz
  int64_t dts;
  int64_t end_time;
  const uint8_t* camera;  // with mxe_au_camera: 44-byte record
  uint32_t reserved;
};

enum : uint8_t {
  mxe_au_video = 0x01,
  mxe_au_gop = 0x02,
  mxe_au_camera = 0x04,
  mxe_au_sequence_end = 0x08,
  mxe_au_flag10 = 0x10,
  mxe_au_ref_a = 0x20,
  mxe_au_ref_b = 0x40,
  mxe_au_no_stamp = 0x80,
};

typedef void (*mxe_pull_fn)(void* encoder, mxe_access_unit* au);
typedef void (*mxe_output_fn)(mxe_instance* inst);
typedef void (*mxe_vobu_fn)(mxe_instance* inst, uint8_t* vobu);

struct mxe_stream {
  uint16_t stream_id;  // 0xE0.. video, 0xC0-0xDF audio, 0xA0-0xA7 LPCM, 0x80-0x87 AC-3, 0 data
  uint16_t pid;        // transport streams; 0 = 256 + index for video and audio
  uint16_t options;    // bit 0: this stream's packets carry the PCR
  uint16_t reserved;
  int32_t buffer_bytes;  // program streams: P-STD buffer size
  int32_t bit_rate;
  int64_t time_offset;  // 27 MHz, added to every time of the stream
  // Program streams: bytes of every packet slot that stay unused.
  // Transport streams: stuffing bytes (0-64) the adaptation field of each
  // PES start packet keeps, for a header extension written after the
  // multiplexer.
  int32_t packet_reserve;
  int32_t fixed_payload;
  void* encoder;
  mxe_pull_fn pull;  // null: the built-in pull of the id
};

struct mxe_params {
  uint32_t reserved;
  ext_node* ext;  // tags 100-103
  uint32_t reserved2;
  int32_t mode;  // mxe_mode
  int32_t packet_bytes;
  int32_t packets_per_pack;
  int32_t packs_per_system_header;
  uint8_t flag[4];  // fill, CSPS, audio lock, video lock
  int32_t stream_count;
  const mxe_stream* streams;
  mxe_output_fn output;  // null: each step returns one piece
  uint32_t reserved3;
};

enum mxe_mode : int32_t {
  mxe_mode_ps = 0,
  mxe_mode_vcd = 1,
  mxe_mode_svcd = 2,
  mxe_mode_dvd = 3,
  mxe_mode_ps4 = 4,
  mxe_mode_ts = 5,
  mxe_mode_ts6 = 6,
  mxe_mode_ts7 = 7,
  mxe_mode_ts8 = 8,
};

struct mxe_mpeg2_node {  // tag 100
  uint32_t tag;
  ext_node* next;
  uint32_t pes_flags;    // bits 0-4 into the first PES flag byte, shifted by one
  uint32_t copy_status;  // bit 0: original_or_copy
  uint32_t pstd_repeat;  // P-STD extension every this many packets; 0 = first only
  uint32_t unused[2];
};

struct mxe_rate_node {  // tag 101
  uint32_t tag;
  ext_node* next;
  int32_t mux_rate;    // bit/s; 0 = computed
  int32_t slot_bytes;  // 0 = packet bytes
};

struct mxe_dvd_cell {
  uint8_t vob, cell, unused[2];
  int32_t first_vobu;  // filled: index of the cell's first VOBU
  int64_t start_time;  // 27 MHz, before the stream's time offset
};
static_assert(sizeof(mxe_dvd_cell) == 16);

struct mxe_dvd_node {  // tag 102
  uint32_t tag;
  ext_node* next;
  uint32_t fps25;  // 1: 25 frames a second; otherwise 29.97
  uint32_t reserved;
  int64_t end_time;
  int32_t row_count;
  mxe_dvd_cell* rows;
  mxe_vobu_fn vobu;
  int32_t first_sector;
};

struct mxe_ts_rate_node {  // tag 103
  uint32_t tag;
  ext_node* next;
  int32_t rate;
};

struct mxe_dvd_vobu_entry {
  int32_t sector;
  int32_t start;  // 90 kHz
};

// Exposed through head.ext in the DVD form, for building navigation files.
struct mxe_dvd_info {
  uint32_t tag;  // 102
  ext_node* next;
  int32_t vob_count;
  int32_t row_count;
  mxe_dvd_cell* rows;
  int32_t vobu_count;
  mxe_dvd_vobu_entry* vobus;
  int32_t vobu_capacity;
  int64_t sequence_end;
};

}  // extern "C"

// Flag bits of the head (mxe_done is in system/mxe_flags.h).
enum : uint32_t {
  mxe_std_underflow = 0x02u,  // a unit's decoding time came before all its bytes
  // A buffer-model queue could not grow: the model no longer holds every
  // entry, so the schedule from here on is not checked against it.
  mxe_model_lost = 0x04u,
  mxe_rate_exceeded = 0x10u,
  mxe_has_ac3 = 0x100u,
  mxe_has_lpcm = 0x200u,
};

// Error codes in head.error; the multiplexing stops with mxe_done.
enum : int32_t {
  // Transport modes 6 and 7: the first video unit's frame rate has no frame
  // period in that mode (only 25 and 29.97, and 50 and 59.94 in mode 6).
  mxe_error_frame_rate = 1,
  // Transport streams: the first video unit holds no sequence header with a
  // bit rate, or a profile and level without buffer limits.
  mxe_error_video_header = 2,
  // A pull or a buffer of the form could not be allocated.
  mxe_error_memory = 3,
};

// Public part of the instance.
struct mxe_instance_head {
  codec_io_head head;
  int32_t mux_rate;  // bit/s in use
  uint64_t total;    // bytes handed out so far
};

MXE_EXPORT mxe_instance* mxe_initialize(const mxe_params* params);
MXE_EXPORT int32_t mxe_encode(mxe_instance* inst);
MXE_EXPORT void mxe_deinitialize(mxe_instance* inst);

// The public head of an instance.
inline mxe_instance_head* mxe_head(mxe_instance* inst) {
  return reinterpret_cast<mxe_instance_head*>(inst);
}

// Built-in pulls: one step of the engine's video encoder, audio encoder or
// LPCM writer.
void mxe_pull_video(void* encoder, mxe_access_unit* au);
void mxe_pull_audio(void* encoder, mxe_access_unit* au);
void mxe_pull_lpcm(void* encoder, mxe_access_unit* au);

// ISO/IEC 13818-1 Annex A CRC-32 (no final inversion).
uint32_t mpeg_crc32(const uint8_t* data, int length);
