#pragma once
// Runs the H.264 transport-stream source as a job does and collects what
// it queues: the access units for the decoder and the demultiplexed audio.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "decode_harness.h"
#include "hdtk_test/threads.h"
#include "probecommon/segmented_file.h"

constexpr int64_t kWrap33 = int64_t(1) << 33;
inline int64_t Mod33(int64_t v) { return ((v % kWrap33) + kWrap33) % kWrap33; }

struct QueuedUnit {
  int64_t pts = -1, dts = -1;
  uint32_t type = 0;
  std::vector<uint8_t> payload;
};

struct SourceRun {
  int32_t openResult = 0;
  int32_t result = 0;
  std::vector<QueuedUnit> units;
  std::vector<uint8_t> audio;
  int64_t firstVideoStamp = 0, firstAudioStamp = 0, avStartOffset = 0, lastVideoStamp = 0;
  int64_t startPosition = 0;
  uint32_t packetSize = 0;
  uint32_t audioPid = 0;
  int32_t fieldPairingFailed = 0;
};

// A new job with the stream description the report would leave.
void NewAvcJob(uint32_t rateNum, uint32_t rateDen, int32_t firstScanWord, int32_t secondScanWord);
// Opens for sequential decoding and takes every unit and audio byte.
SourceRun CollectSource(const std::filesystem::path& path, int64_t start = 0);
SourceRun CollectSource(const SourceFileGroup* source, int64_t start = 0);
// StartAvcSource ... StopAvcSource, taking every picture.
SourceRun DecodeSource(const std::filesystem::path& path, int32_t workers, Decoded* out,
                       int64_t start = 0);
SourceRun DecodeSource(const SourceFileGroup* source, int32_t workers, Decoded* out,
                       int64_t start = 0);

struct FfprobePacket {
  int64_t pts = 0, dts = 0;
  size_t size = 0;
};
std::vector<FfprobePacket> FfprobeVideo(const std::filesystem::path& path);
// ffmpeg's first video and audio stamps.
bool FfprobeFirstStamps(const std::filesystem::path& path, int64_t* video, int64_t* audio);
using hdtk_test::SettledThreadCount;
using hdtk_test::ThreadCountBackTo;
