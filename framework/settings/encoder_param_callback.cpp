/*
 * Fills in a job's encoder settings once the source has been probed. Each call is first passed to
 * the host's function; only a call of kind 1 whose info value is 1 goes on. That call copies the
 * probe record over the settings words, then derives bit rate, level, picture format, audio codes
 * and PIDs from it and the source record. The order matters, since several words are read in one
 * meaning and later overwritten in another.
 */
#include "settings/encoder_param_callback.h"

#include <cstring>

#include "settings/aspect_class.h"
#include "settings/default_pids.h"
#include "settings/frame_rate_code.h"

namespace mp2 {
namespace {

// Rounds to the nearest 100000, halves upwards: 7950000 becomes 8000000. Meant for rates that
// aren't negative.
int64_t RoundTo100k(int64_t rate) { return (rate + 50000) / 100000 * 100000; }

}  // namespace

int32_t AudioBitRateIndexFor(int32_t kbps, int32_t channels) {
  struct Row {
    int32_t upTo;  // highest kbit/s of the row
    int32_t stereo;
    int32_t mono;
  };
  // Rows must stay in rising order, since the first one that reaches the rate wins: 100 kbit/s
  // takes the 112 row and gives 7. Rates above 320, zero and negative ones fall through to the
  // defaults below.
  static constexpr Row kRows[] = {
      {32, 4, 1},    {48, 6, 2},    {56, 6, 3},    {64, 6, 4},  {80, 6, 5},
      {96, 6, 6},    {112, 7, 7},   {128, 8, 8},   {160, 9, 9}, {192, 10, 10},
      {224, 11, 10}, {256, 12, 10}, {320, 13, 10},
  };
  const bool mono = channels == 1;
  if (kbps > 0) {
    for (const Row& row : kRows)
      if (kbps <= row.upTo) return mono ? row.mono : row.stereo;
  }
  return mono ? 10 : 14;
}

int32_t EncoderParamCallback(int32_t kind, void* value, void* info, void* context) {
  auto* job = static_cast<EncoderParamContext*>(context);
  if (job->hostFunction != nullptr) job->hostFunction(kind, value, info, job->hostContext);
  if (kind != 1 || info == nullptr || *static_cast<const int32_t*>(info) != 1) return 1;

  const auto* record = static_cast<const SourceStreamInfo*>(value);
  int32_t* w = job->settings->words;
  // Read before the copy, while the word still holds the caller's factor; after it, the same word
  // is read as a bit rate in units of 400 bit/s.
  const int32_t f0 = w[Mp2JobSettings::kBitRate400];
  static_assert(sizeof(StreamProbeInfo) <= sizeof(Mp2JobSettings::words));
  std::memcpy(w, job->probeInfo, sizeof(StreamProbeInfo));

  const RateAndGop rate = FrameRateCodeOf(record->frameRateNum, record->frameRateDen);

  const int32_t aspect =
      AspectClassOf(job->aspectX, job->aspectY, job->displayHeight != 0 ? job->displayWidth : 0,
                    job->displayHeight);

  // The output rate: the source's, scaled by the entry's factor word.
  int32_t factor = 20;
  // The factor is in twentieths, so 50 gives 20 and leaves the rate alone, 100 gives 40 and
  // doubles it, and 25 gives 10 and halves it. Values outside 25 to 250 count as unchanged.
  if (f0 >= 25 && f0 <= 250) factor = f0 * 4 / 10;
  bool rounding = factor != 20;
  const int32_t programs = job->patPrograms < 1 ? 1 : job->patPrograms;
  const int64_t measured =
      MeasuredVideoRate(job->sourceBytes, programs, record->duration, record->audioBitRate);
  const bool headerUnknown = HeaderRateUnknown(job->probeInfo->video_kind, job->probeInfo->bit_rate,
                                               job->probeInfo->profile_and_level);
  if (job->sourceRate != nullptr) *job->sourceRate = SourceRate{headerUnknown, measured};
  int64_t bitRate;
  if (headerUnknown) {
    // No rate in the header: the measured one, or none at all (the
    // completion's floors then decide).
    bitRate = measured;
    rounding = true;
  } else if (w[Mp2JobSettings::kVariableRate] == kVariableRateMarker) {
    // Two thirds of the header's rate, as 4000 / 15 is 400 * 2 / 3: a word of 22500, or 9 Mbit/s,
    // gives 6000000.
    const int64_t nominal = static_cast<int64_t>(
        static_cast<uint64_t>(static_cast<uint32_t>(w[Mp2JobSettings::kBitRate400])) * 4000 / 15);
    bitRate = nominal;
    // The measured rate is believed only for sources with a duration above 90000 and near the
    // nominal rate: for 6000000 it must be at least 4000000 and below 9000000.
    if (record->duration > 90000 && measured >= nominal * 10 / 15 && measured < nominal * 15 / 10)
      bitRate = measured;
    rounding = true;
  } else {
    bitRate = static_cast<int64_t>(w[Mp2JobSettings::kBitRate400]) * 400;
  }
  bitRate = bitRate * factor / 20;
  if (rounding) bitRate = RoundTo100k(bitRate);
  // The cap comes after scaling and rounding, so neither can lift the rate above it.
  if (bitRate > 80000000) bitRate = 80000000;

  int32_t level = w[Mp2JobSettings::kProfileLevel] & 15;
  // The steps build on each other, so one pass can climb several levels: a 1920x1080 source at
  // level 10 goes to 8, 6 and then 4. A level is never lowered.
  if (level == 10 && (record->height > 288 || bitRate > 4000000)) level = 8;
  if (level == 8 && (record->height > 576 || bitRate > 15000000)) level = 6;
  if (level == 6 && (record->width > 1440 || bitRate > 60000000)) level = 4;
  // The source's profile bits are replaced by Main profile; only the level is carried over.
  w[Mp2JobSettings::kProfileLevel] = level + 0x40;

  w[Mp2JobSettings::kProgressive] = record->progressive;
  // Progressive pictures have no first field, so the flag is 0. For interlaced ones only field
  // order 1 clears it.
  w[Mp2JobSettings::kTopFieldFirst] = record->progressive ? 0 : (record->fieldOrder != 1 ? 1 : 0);
  w[Mp2JobSettings::kWidth] = record->width;
  w[Mp2JobSettings::kHeight] = record->height;
  w[Mp2JobSettings::kFrameRateCode] = rate.code;
  w[Mp2JobSettings::kAspectCode] = aspect;
  w[Mp2JobSettings::kBitRate400] = static_cast<int32_t>(bitRate / 400);
  w[Mp2JobSettings::kVariableRate] = 0;

  // Without audio the words still get valid codes, with the same index as the stereo default.
  if (record->audioChannels == 0) {
    w[Mp2JobSettings::kAudioBitRateIndex] = 14;
    w[Mp2JobSettings::kAudioSamplingCode] = 1;
    w[Mp2JobSettings::kAudioChannelMode] = 0;
  } else {
    w[Mp2JobSettings::kAudioSamplingCode] = record->audioSampleRate == 44100   ? 0
                                            : record->audioSampleRate == 32000 ? 2
                                                                               : 1;
    w[Mp2JobSettings::kAudioChannelMode] = record->audioChannels == 1 ? 3 : 0;
    w[Mp2JobSettings::kAudioBitRateIndex] =
        AudioBitRateIndexFor(record->audioBitRate / 1000, record->audioChannels);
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
  // A transport source keeps the PIDs found in it; other sources get the default set.
  const int32_t* pids = job->transportSource ? job->foundPids : kDefaultOutputPids;
  for (int i = 0; i < 4; ++i) w[Mp2JobSettings::kPmtPid + i] = pids[i];
  w[Mp2JobSettings::kSeparatePcr] = 0;
  w[Mp2JobSettings::kMuxFactor] = 0;

  // Either target may be null. Where given, they receive the host's function and context, and only
  // on the call that filled in the settings.
  if (job->hookFunction != nullptr) *job->hookFunction = job->hostFunction;
  if (job->hookContext != nullptr) *job->hookContext = job->hostContext;
  return 1;
}

}  // namespace mp2
