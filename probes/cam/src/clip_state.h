// Parse state of one clip probe; freed at the end of every call.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace cam {

struct VideoSampleEntry {
  uint32_t type = 0;
  uint16_t data_reference_index = 0, width = 0, height = 0;
  uint32_t horizresolution = 0, vertresolution = 0;
  uint16_t frame_count = 0, depth = 0;
  char compressorname[32] = {};
};

struct AudioSampleEntry {
  uint32_t type = 0;
  uint16_t channelcount = 0, samplesize = 0;
  uint32_t samplerate = 0;
  uint8_t object_type = 0, stream_type = 0;
  // channelConfiguration of the decoder-specific AudioSpecificConfig; 0
  // when absent (ISO files carry a fixed 2 in channelcount).
  uint8_t config_channels = 0;
  uint32_t buffer_size = 0, max_bitrate = 0, avg_bitrate = 0;
};

struct AvcConfig {
  uint8_t version = 0, profile = 0, compatibility = 0, level = 0, length_size_minus_one = 0;
  std::vector<std::vector<uint8_t>> sps, pps;
};

struct TrackTables {
  uint32_t handler = 0;
  uint32_t timescale = 0;  // mdhd
  std::vector<uint32_t> stts, ctts, stss, stsz, stsc;
  std::vector<uint64_t> chunk_offsets;
  bool co64 = false;
  bool has_stsz = false;
  uint32_t stsz_constant = 0;  // nonzero: every sample has this size
  uint32_t stsz_count = 0;
};

struct VendorRecords {
  bool pifo = false, sifo = false, satt = false;
  uint16_t pifo_kind = 0, pifo_word = 0;
  uint16_t sifo_extra = 0;
  uint8_t satt_attribute = 0, satt_stereo = 0;
  uint16_t satt_left = 0, satt_right = 0;
};

struct ClipState {
  uint64_t file_size = 0;
  bool have_video = false, have_audio = false;
  VideoSampleEntry video;
  AudioSampleEntry audio;
  bool have_config = false, stereo = false;
  AvcConfig config;
  std::deque<TrackTables> tracks;  // stable addresses while a track is parsed
  // The tracks whose sample entries became video and audio; -1 none.
  int32_t video_track = -1, audio_track = -1;
  // The audio entry's decoder description could not be read.
  bool audio_damaged = false;
  VendorRecords vendor;
};

}  // namespace cam
