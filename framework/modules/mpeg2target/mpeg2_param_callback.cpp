#include "mpeg2target/mpeg2_param_callback.h"

#include "settings/aspect_class.h"
#include "settings/default_pids.h"
#include "settings/frame_rate_code.h"
#include "settings/source_rate.h"

namespace mp2 {
namespace {

constexpr int64_t kHighestRate = 80000000;

int64_t RoundTo100k(int64_t rate) { return (rate + 50000) / 100000 * 100000; }

}  // namespace

int64_t Mpeg2OutputRate(const SourceStreamInfo& source, int32_t factorWord, int64_t sourceBytes) {
  // Tenths: the word is the entry's rate / 400, so 75 asks for three times
  // the source's rate; anything else for twice.
  const int64_t factor = factorWord >= 25 && factorWord <= 250 ? factorWord * 4 / 10 : 20;
  int64_t v = source.videoBitRate > 0 ? source.videoBitRate : 0;
  bool rounding = true;
  if (source.rateKind == 1 && v > 0) {
    // A constant rate is taken as it is; only another factor than the
    // default makes it an odd number worth rounding.
    rounding = factor != 20;
  } else {
    // A variable rate is the peak: its mean is taken as two thirds of it,
    // unless what the file's size says lies near enough.
    v = v * 10 / 15;
    const int64_t measured =
        MeasuredVideoRateOfAnyLength(sourceBytes, 1, source.duration, source.audioBitRate);
    if (v == 0 || (measured >= v * 10 / 15 && measured < v * 15 / 10)) v = measured;
  }
  int64_t rate = factor * v / 10;
  if (rounding) rate = RoundTo100k(rate);
  // Every rate is capped, the constant one taken as it is too: no MPEG-2
  // level this encoder codes carries more.
  return rate > kHighestRate ? kHighestRate : rate;
}

int32_t Mpeg2OutputLevel(int32_t width, int32_t height, int32_t frameRateCode, int64_t rate) {
  int32_t level = width > 1440 ? 4 : width > 720 || height > 576 || frameRateCode > 5 ? 6 : 8;
  if (level == 8 && (height > 576 || rate > 15000000 || width > 720)) level = 6;
  if (level == 6 && (width > 1440 || rate > 60000000)) level = 4;
  return level;
}

int32_t Mpeg2AudioBitRateIndex(int32_t kbps, int32_t channels) {
  if (channels == 1) {
    switch (kbps) {
      case 32:
        return 1;
      case 40:
      case 48:
        return 2;
      case 56:
        return 3;
      case 64:
        return 4;
      case 80:
        return 5;
      case 96:
        return 6;
      case 112:
        return 7;
      case 128:
        return 8;
      case 160:
        return 9;
      default:
        return 10;
    }
  }
  if (kbps >= 32 && kbps <= 64) return 4;
  switch (kbps) {
    case 80:
    case 96:
      return 6;
    case 112:
      return 7;
    case 128:
      return 8;
    case 160:
      return 9;
    case 192:
      return 10;
    case 224:
      return 11;
    case 256:
      return 12;
    case 320:
      return 13;
    default:
      return 14;
  }
}

int32_t Mpeg2ParamCallback(int32_t kind, void* value, void* info, void* context) {
  auto* job = static_cast<Mpeg2ParamContext*>(context);
  if (job->forwardFunction != nullptr) job->forwardFunction(kind, value, info, job->forwardContext);
  if (kind != 1 || info == nullptr || *static_cast<const int32_t*>(info) != 1) return 1;

  const auto& s = *static_cast<const SourceStreamInfo*>(value);
  Mp2JobSettings& w = *job->settings;
  const RateAndGop rate = FrameRateCodeOf(s.frameRateNum, s.frameRateDen);
  const int64_t bitRate = Mpeg2OutputRate(s, w[Mp2JobSettings::kBitRate400], job->sourceBytes);
  const int32_t level = Mpeg2OutputLevel(s.width, s.height, rate.code, bitRate);

  w[Mp2JobSettings::kContainer] = kContainerProgramStream;
  w[Mp2JobSettings::kVideoKind] = 2;
  w[Mp2JobSettings::kDurationFrames] = s.frameCount;
  w[Mp2JobSettings::kWidth] = s.width;
  w[Mp2JobSettings::kHeight] = s.height;
  w[Mp2JobSettings::kAspectCode] =
      AspectClassOf(s.aspectX, s.aspectY, job->sampleAspectX, job->sampleAspectY);
  w[Mp2JobSettings::kFrameRateCode] = rate.code;
  w[Mp2JobSettings::kBitRate400] = static_cast<int32_t>(bitRate / 400);
  w[Mp2JobSettings::kProfileLevel] = 0x40 | level;
  w[Mp2JobSettings::kProgressive] = s.progressive;
  const bool sameAsCoded = s.frameRateNum == s.codedFrameRateNum &&
                           s.frameRateDen == s.codedFrameRateDen &&
                           s.progressive == s.codedProgressive && s.fieldOrder == s.codedFieldOrder;
  w[Mp2JobSettings::kRateDiffers] = sameAsCoded ? 0 : -1;
  w[Mp2JobSettings::kVariableRate] = 0;
  w[Mp2JobSettings::kPictureStructure] = 3;
  w[Mp2JobSettings::kTopFieldFirst] = s.progressive == 0 && s.fieldOrder != 1 ? 1 : 0;

  if (s.audioChannels == 0) {
    w[Mp2JobSettings::kAudioBitRateIndex] = 14;
    w[Mp2JobSettings::kAudioSamplingCode] = 1;
    w[Mp2JobSettings::kAudioChannelMode] = 0;
  } else {
    w[Mp2JobSettings::kAudioBitRateIndex] =
        Mpeg2AudioBitRateIndex(s.audioBitRate / 1000, s.audioChannels);
    w[Mp2JobSettings::kAudioSamplingCode] = s.audioSampleRate == 32000   ? 2
                                            : s.audioSampleRate == 44100 ? 0
                                                                         : 1;
    w[Mp2JobSettings::kAudioChannelMode] = s.audioChannels == 1 ? 3 : 0;
  }
  w[Mp2JobSettings::kAudioLayer] = 2;
  w[Mp2JobSettings::kAudioProtection] = 0;
  w[Mp2JobSettings::kAudioPrivateBit] = 0;
  w[Mp2JobSettings::kAudioCopyBit] = 0;
  w[Mp2JobSettings::kAudioOriginalBit] = 0;
  w[Mp2JobSettings::kAudioEmphasis] = 0;

  w[Mp2JobSettings::kIntraDcPrecision] = 9;
  w[Mp2JobSettings::kGopLength] = rate.gop;
  w[Mp2JobSettings::kAnchorDistance] = 3;
  w[Mp2JobSettings::kEncoderPreset] = 2;
  // A clip without a transport stream has no PIDs to keep: the defaults.
  const int32_t* pids = job->pidsFound ? job->foundPids : kDefaultOutputPids;
  for (int i = 0; i < 4; ++i) w[Mp2JobSettings::kPmtPid + i] = pids[i];
  w[Mp2JobSettings::kSeparatePcr] = 0;
  w[Mp2JobSettings::kMuxFactor] = 0;
  w[Mp2JobSettings::kSourceTailWord] = s.sourceFlags;

  // From here on every call of the job goes straight to the host.
  if (job->hookFunction != nullptr) *job->hookFunction = job->forwardFunction;
  if (job->hookContext != nullptr) *job->hookContext = job->forwardContext;
  return 1;
}

}  // namespace mp2
