// State of one probe: global to the library image, one probe at a time.
#pragma once

#include <cstdint>

#include "probecommon/es_buffer.h"
#include "probecommon/job_error.h"
#include "probecommon/segmented_file.h"
#include "streamprobe/stream_probe_info.h"

namespace sp {

constexpr int64_t kNoTime = -1;
constexpr uint32_t kUnknownId = 0xFFFF;

enum SourceKind {
  kSourceStream = 0,
  kSourceBareVideo = 1,
  kSourceBareAudio = 2,
  kSourceBareAc3 = 3
};

enum VideoDispatch { kDispatchUndecided = 0, kDispatchMpeg12 = 1, kDispatchMpeg4 = 3 };

enum AudioParser {
  kAudioNone = 0,  // no parser chosen yet
  kAudioDetect,    // program-stream audio or bare audio: decide MPEG audio / ADTS
  kAudioMpeg,
  kAudioAdts,
  kAudioAc3,
  kAudioUnrecognised,  // detection failed: the stream's bytes are dropped
};

struct TsState {
  uint32_t packet_size = 188;
  bool prefixed = false;
  bool transport = false;
  uint32_t pat_pid = 0;
  uint32_t pmt_pid = kUnknownId, pcr_pid = kUnknownId, network_pid = kUnknownId;
  uint32_t video_pid = kUnknownId, audio_pid = kUnknownId, record_pid = kUnknownId,
           dv_pid = kUnknownId;
  uint64_t packet_counter = 0;
  ByteBuffer* video_pes = nullptr;
  ByteBuffer* audio_pes = nullptr;
  ByteBuffer* record_pes = nullptr;
};

struct ProbeState {
  SegmentedFile* file = nullptr;
  StreamProbeInfo work{};
  StreamProbeInfo scratch{};
  StreamProbeInfo* rec = nullptr;  // work, or scratch during the duration search
  int source_kind = kSourceStream;
  bool first_call = true;
  bool packet_test_done = false;
  bool is_transport = false;
  uint32_t video_sid = kUnknownId, audio_sid = kUnknownId;
  int private_sid = -1;
  uint64_t file_size = 0;
  bool second_pass = false;

  EsBuffer* vbuf = nullptr;
  EsBuffer* abuf = nullptr;

  // Video.
  int dispatch = kDispatchUndecided;
  bool seq_seen = false, seq_ext = false;
  int gop_count = 0;
  bool pic_seen = false, pic_seen_tc = false;
  bool pic_ext_recorded = false;
  uint32_t pulldown_bits = 0;
  uint32_t frame_num = 30000, frame_den = 1001;
  uint32_t start_ring[16] = {};
  int ring_count = 0;
  bool dispatch_seq_seen = false;

  // Time codes, in hundredths of a frame.
  int64_t first_tc = kNoTime, last_tc = 0;
  int64_t units_since_gop = 0;
  bool discontinuous = false;
  int64_t pending_dv = kNoTime;  // raw 4-byte DV pack, applied at the next sequence header
  uint32_t timecode_source = 0;

  // PTS.
  int64_t min_pts = INT64_MAX, max_pts = kNoTime;
  int64_t last_pts = kNoTime;
  int last_pts_tref = 0x7FFFFFFF;
  int64_t i_dts = kNoTime;
  int64_t lead_units = 0, trail_units = 0;

  // Audio.
  bool audio_found = false;
  int audio_parser = kAudioNone;
  uint32_t frame_len = 672;

  TsState ts;
};

extern ProbeState g;

// Resets everything for a new probe (buffers must already be freed).
void ResetProbeState();
// Frees the buffers and the file of the probe.
void FreeProbeResources();

inline bool VideoComplete() { return g.seq_seen && g.gop_count > 1 && g.pic_seen; }

}  // namespace sp
