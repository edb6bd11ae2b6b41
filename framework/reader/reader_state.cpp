/*
 * Holds the one reader state, gReader, and the steps that put it back to start values.
 * ResetReaderForJob prepares a new job, and InitDemuxState prepares one run and keeps the
 * container found by the probe run. Stamps pass through StampUnwrapper onto one 64-bit scale, so
 * that UpdateAvStartOffset can subtract the first audio stamp from the first video stamp.
 */
#include "reader/reader_state.h"

#include <cstring>

#include "common/job_words.h"
#include "probecommon/job_error.h"

StreamReaderState gReader;

namespace {
int32_t RefuseProgramStream() { return SetErrorBadStream(); }
}  // namespace

ProgramStreamStep gProgramStreamStep = RefuseProgramStream;
void (*gProgramStreamForgetIds)() = nullptr;

// A negative raw passes through and moves nothing. After 8589934000, raw 1000 lies more than half
// a wrap back, so 2^33 is added: 8589935592, 1592 ticks later.
int64_t StampUnwrapper::unwrap(int64_t raw, std::atomic<int64_t>& anchor) {
  if (raw < 0) return raw;
  constexpr int64_t kWrap = int64_t(1) << 33;
  int64_t reference = last_;
  if (reference < 0) {
    int64_t expected = -1;
    // Whichever stream comes first sets the anchor; the exchange fails for the other, which then
    // loads the value already there.
    anchor.compare_exchange_strong(expected, raw);
    reference = anchor.load();
  }
  // The value of raw modulo 2^33 nearest to the reference.
  int64_t value = reference - (reference % kWrap) + (raw % kWrap);
  if (value - reference > kWrap / 2) value -= kWrap;
  if (reference - value > kWrap / 2) value += kWrap;
  last_ = value;
  return value;
}

int32_t InitDemuxState() {
  StreamReaderState& r = gReader;
  FreeDemuxUnits();
  if (CreateEmptyEsUnit(&r.videoUnit) != 1 || CreateEmptyEsUnit(&r.audioUnit) != 1) {
    return GetJobResult();
  }
  memset(r.videoDescriptors, 0, sizeof r.videoDescriptors);
  memset(r.audioDescriptors, 0, sizeof r.audioDescriptors);
  memset(r.partialTsDescriptor, 0, sizeof r.partialTsDescriptor);
  // Saved before audioPid is cleared below.
  r.savedAudioPid = r.audioPid;
  r.networkPid = r.pmtPid = r.pcrPid = r.videoPid = kNoPid;
  r.audioPid = kNoPid;
  r.metaPid = r.packPid = kNoPid;
  r.programCount = 1;
  r.metadataMode = 0;
  if (r.probeRun) {
    r.isTransport = 0;
    r.hasPacketPrefix = 0;
    r.packetSize = 188;
  }
  r.firstStep = 1;
  return 1;
}

void FreeDemuxUnits() {
  ReleaseEsUnit(gReader.audioUnit);
  ReleaseEsUnit(gReader.videoUnit);
  gReader.audioUnit = nullptr;
  gReader.videoUnit = nullptr;
}

int32_t ResetStreamStamps() {
  StreamReaderState& r = gReader;
  r.firstVideoStamp = kUnknownStamp;
  r.firstAudioStamp = kUnknownStamp;
  r.lastVideoStamp = kUnknownStamp;
  r.avStartOffset = kUnknownStamp;
  r.audioStampsPastPriming = 0;
  // The anchor and both unwrappers go together; a leftover one would place new stamps beside old
  // ones.
  r.stampAnchor = -1;
  r.videoStamps.reset();
  r.audioStamps.reset();
  r.packRing.writeIndex = 0;
  r.packRing.readIndex = 0;
  r.packRing.count = 0;
  return 1;
}

int32_t CreateDemuxVideoBuffer() {
  FreeDemuxVideoBuffer();
  return CreateStampedEsBuffer(&gReader.videoBuffer, 2);
}

void FreeDemuxVideoBuffer() { FreeStampedEsBuffer(&gReader.videoBuffer); }

void UpdateAvStartOffset() {
  StreamReaderState& r = gReader;
  if (r.avStartOffset != kUnknownStamp) return;
  int64_t video = r.firstVideoStamp;
  if (video == kUnknownStamp) return;
  if (r.audioPid == kNoPid) {
    r.avStartOffset = 0;
    return;
  }
  int64_t audio = r.firstAudioStamp;
  // Positive when audio starts first: 183003 - 180000 = 3003.
  if (audio != kUnknownStamp) r.avStartOffset = video - audio;
}

void SettleAvStartOffsetAtEnd() {
  if (!JobKeepsRunning()) return;
  UpdateAvStartOffset();
  StreamReaderState& r = gReader;
  if (r.avStartOffset.load() != kUnknownStamp) return;
  // Video first, because a missing audio stamp copies it.
  if (r.firstVideoStamp.load() == kUnknownStamp) r.firstVideoStamp = 0;
  if (r.firstAudioStamp.load() == kUnknownStamp) r.firstAudioStamp = r.firstVideoStamp.load();
  r.avStartOffset = 0;
}

void ResetReaderForJob() {
  StreamReaderState& r = gReader;
  r.isTransport = 0;
  r.packetSize = 188;
  r.hasPacketPrefix = 0;
  r.savedAudioPid = kNoPid;
  r.audioPid = kNoPid;
  r.sequenceHeader.clear();
  // The rate must not be 0, as stamp calculations divide by frameRateNum.
  r.frameRateNum = 30000;
  r.frameRateDen = 1001;
  r.sliceCount = 0;
  r.gopBytes = 0;
  r.startedMidFile = 0;
  for (int64_t& w : r.probeCamera) w = -1;
  r.cameraMetadataWanted = 0;
  r.cameraPack = CameraPack{};
  r.mpegVersion = 0;
  r.queuedUnits = 0;
  r.audioBytes = 0;
  ResetStreamStamps();
}
