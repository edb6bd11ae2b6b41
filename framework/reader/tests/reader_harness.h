#pragma once
// Runs the stream reader over a file the way a job does (a probe run, then
// conversion runs) and collects what it queues.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace reader_test {

constexpr int64_t kWrap = int64_t(1) << 33;
constexpr int64_t kNoStamp = INT64_MIN;  // ffprobe's N/A
// Stamps compared modulo 2^33: ffprobe unwraps them, backwards too.
inline int64_t Mod33(int64_t v) { return v == kNoStamp ? v : ((v % kWrap) + kWrap) % kWrap; }

struct UnitRecord {
  int64_t pts = -1;
  int64_t dts = -1;
  uint32_t type = 0;
  uint32_t tr = 0;
  uint32_t displayCount = 1;
  int64_t timeCode = -1;
  int64_t date = -1;
};

struct ProbeResult {
  int32_t openResult = 0;
  int32_t result = 0;
  bool probeDone = false;
  int64_t firstVideoStamp = 0;
  int64_t lastVideoStamp = 0;
  uint32_t frameRateNum = 0, frameRateDen = 0, sliceCount = 0;
  std::vector<uint8_t> sequenceHeader;
  uint32_t audioPid = 0;
  uint32_t audioStreamType = 0;
  uint32_t packetSize = 0;
};

struct RunResult {
  int32_t openResult = 0;
  int32_t result = 0;
  std::vector<UnitRecord> units;
  std::vector<uint8_t> audio;
  int64_t firstVideoStamp = 0;
  int64_t firstAudioStamp = 0;
  int64_t startPosition = 0;
  int64_t gopBytes = 0;
};

// A fresh job: forgets what earlier runs left behind.
void NewJob();
// holdAtFirstGop: the reader waits after handing on the first GOP until
// the probe is finished, as a reader far from the end of a large file
// would be.
ProbeResult RunProbe(const std::filesystem::path& path, bool holdAtFirstGop = false);
RunResult RunConversion(const std::filesystem::path& path, int64_t start = 0);

// ffprobe's video packets in coded order.
struct ProbePacket {
  int64_t pts = kNoStamp;
  int64_t dts = kNoStamp;
  bool key = false;
};
std::vector<ProbePacket> FfprobeVideoPackets(const std::filesystem::path& path);

std::vector<uint8_t> ReadAll(const std::filesystem::path& path);
// Writes bytes to test_media/<name> through a temporary name of this process.
std::filesystem::path WriteMedia(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace reader_test
