// A small writer of MPEG streams for tests: a video elementary stream of
// headers (slices are filler), Layer II frame headers, and program or
// transport stream wrapping, with the camcorder time-code streams that
// ffmpeg cannot write.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct VideoUnit {
  Bytes bytes;
  int64_t pts, dts;
};

// PAL 720x576, 25 frame/s, MPEG-2 MP@ML, one slice of filler per picture.
// Each unit is one picture (the first of a GOP carries the sequence and GOP
// headers in front of it).
struct VideoOptions {
  int frame_rate_code = 3;
  // Film at 29.97: progressive frames with the 3:2 pattern of top_field_first
  // and repeat_first_field; GOP time codes count the displayed frames.
  bool film = false;
  // Every GOP carries the time code 00:00:00:00.
  bool frozen_timecode = false;
};
std::vector<VideoUnit> SyntheticVideo(int frames, int gop, const VideoOptions& options = {});

// Layer II frames, 48 kHz, 192 kbit/s, stereo, without CRC: 576 bytes each.
Bytes SyntheticMp2(int frames);

// A program stream: pack header, then video and audio PES packets in turn.
Bytes WrapProgramStream(const std::vector<VideoUnit>& video, const Bytes& audio);

struct TsExtras {
  bool dv_packs = false;         // a PID of stream type 0xA2 with DV time-code packs
  bool picture_records = false;  // a PID of stream type 0xA1 with picture records
  uint16_t dv_pid = 0x1200, record_pid = 0x1201;
};

constexpr uint16_t kSynthVideoPid = 0x100, kSynthAudioPid = 0x101, kSynthPmtPid = 0x1000;

// A transport stream of 188-byte packets (192 with the prefix when m2ts).
Bytes WrapTransportStream(const std::vector<VideoUnit>& video, const Bytes& audio,
                          const TsExtras& extras = {}, bool m2ts = false);
