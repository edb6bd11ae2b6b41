/*
 * Fills one OutputStreamParams from the job's settings words, then lets a pulldown mode or an HDV
 * preset rewrite that record in place. BuildOutputStreamParams has to run first: it clears the
 * record and stores the scan, level, size, rate and frame-rate code that the two Apply functions
 * test. Those functions can replace the frame-rate code and the group length, keeping the number
 * of source pictures per group beside the number of coded ones. A result of -10 can leave the
 * record partly changed, so it is not to be used after a failure.
 */
#include "settings/output_stream_params.h"

#include <algorithm>
#include <cstring>

#include "settings/mpeg2_level.h"
#include "settings/mpeg_audio_table.h"

namespace mp2 {
namespace {

// Level codes fall as the level rises, so the code below compares them with == and not by size.
constexpr int32_t kLevelHigh = 4;
constexpr int32_t kLevelHigh1440 = 6;
constexpr int32_t kLevelMain = 8;
constexpr int32_t kLevelLow = 10;
constexpr int32_t kProfileMain = 4;

// The rate the level limits apply to: the peak for variable bit rate.
int64_t LimitedRate(const OutputStreamParams& r) {
  // With a variable rate, bitRate holds only the average. A peak of 18000000 has an average of
  // 12000000, which would wrongly pass for main level.
  return r.rateControlSwitch ? r.rateControl[1] : r.bitRate;
}

// Main-profile MPEG-2 with the given scan; the fields every preset sets.
void SetMpeg2Block(OutputStreamParams& r, bool progressive) {
  // Overwrites the scan, so InterlacedMpeg2 has to be asked before this call if the source's scan
  // still matters.
  r.mpeg2Switch = 1;
  r.profile = kProfileMain;
  r.chromaFormat = 1;
  r.progressive = progressive ? 1 : 0;
  r.fieldOrder = progressive ? 0 : 1;
  r.wordAfterChroma = 0;
}

// False for MPEG-1 as well, so an MPEG-1 record passes the checks that refuse interlaced input.
bool InterlacedMpeg2(const OutputStreamParams& r) { return r.mpeg2Switch && !r.progressive; }

// Steps the level up by picture size and rate, one step after another.
void StepLevelUp(OutputStreamParams& r) {
  // The tests run from low to high, so one call can climb several levels: a low-level record of
  // 1920x1080 goes from 10 to 8, 6 and then 4. A level is never lowered.
  const int64_t rate = LimitedRate(r);
  if (r.level == kLevelLow && (r.height > 288 || rate > 4000000)) r.level = kLevelMain;
  if (r.level == kLevelMain && (r.height > 576 || rate > 15000000)) r.level = kLevelHigh1440;
  if (r.level == kLevelHigh1440 && (r.width > 1440 || rate > 60000000)) r.level = kLevelHigh;
}

// A division that gives `fallback` where the integer result is 0.
int32_t PerOr(int32_t value, int32_t divisor, int32_t multiple, int32_t fallback) {
  // Rounds down to whole groups before scaling: PerOr(30, 12, 6, 6) takes 30 / 12 = 2 and gives
  // 12, while a value of 10 gives the fallback 6.
  const int32_t q = value / divisor;
  return q == 0 ? fallback : multiple * q;
}

void FixAnchorDistance(OutputStreamParams& r) {
  // The anchor distance has to divide the group's source pictures. The fallback 3 fits every count
  // ApplyPulldownMode sets, as these are multiples of 6, 12 or 15; with 6 pictures a distance of 4
  // becomes 3 and 2 stays.
  if (r.anchorDistance > 1 && r.gopSourcePictures % r.anchorDistance != 0) r.anchorDistance = 3;
}

}  // namespace

bool FrameRateOfCode(int32_t code, uint32_t& numerator, uint32_t& denominator) {
  static constexpr uint32_t kNum[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
  static constexpr uint32_t kDen[9] = {0, 1001, 1, 1, 1001, 1, 1, 1001, 1};
  // Entry 0 of both tables is a filler. On false the outputs keep what the caller put there.
  if (code < 1 || code > 8) return false;
  numerator = kNum[code];
  denominator = kDen[code];
  return true;
}

int32_t BuildOutputStreamParams(OutputStreamParams& r, const Mp2JobSettings& settings,
                                const char* outputPathBuffer, int32_t videoSwitch,
                                int32_t audioSwitch, int32_t splitSwitch) {
  const int32_t* w = settings.words;
  // Fields of a section skipped below (video, audio or transport) stay 0 because of this.
  std::memset(&r, 0, sizeof r);
  r.outputPath = outputPathBuffer;
  r.videoSwitch = videoSwitch;
  r.audioSwitch = audioSwitch;
  r.splitSwitch = splitSwitch;
  r.mpeg2Switch = w[Mp2JobSettings::kVideoKind] == 2;
  r.rateControlSwitch = w[Mp2JobSettings::kVariableRate] == kVariableRateMarker;
  r.transportStreamSwitch = w[Mp2JobSettings::kContainer] == 6;

  if (videoSwitch) {
    // The word counts units of 400 bit/s; widening it before the product avoids a 32-bit overflow.
    const int64_t rate = static_cast<int64_t>(w[Mp2JobSettings::kBitRate400]) * 400;
    if (r.mpeg2Switch) {
      const int32_t pl = w[Mp2JobSettings::kProfileLevel];
      // Bits 4 to 6 hold the profile and bits 0 to 3 the level, so 0x48 is profile 4 at level 8. A
      // profile of 0 becomes main, and so does a level other than the four known codes.
      const int32_t profile = (pl >> 4) & 7;
      r.profile = profile == 0 ? kProfileMain : profile;
      const int32_t level = pl & 15;
      r.level = (level == kLevelHigh || level == kLevelHigh1440 || level == kLevelLow) ? level
                                                                                       : kLevelMain;
      r.progressive = static_cast<uint8_t>(w[Mp2JobSettings::kProgressive]);
      r.fieldOrder = r.progressive ? 0 : w[Mp2JobSettings::kTopFieldFirst];
      r.chromaFormat = 1;
      r.intraDcPrecision = w[Mp2JobSettings::kIntraDcPrecision];
    }
    if (r.rateControlSwitch) {
      uint32_t num = 0, den = 0;
      uint64_t seconds = 0;
      // A code without a rate leaves seconds at 0, and the budget then rests on its five-second
      // minimum.
      if (FrameRateOfCode(w[Mp2JobSettings::kFrameRateCode], num, den))
        seconds = static_cast<uint64_t>(static_cast<uint32_t>(w[Mp2JobSettings::kDurationFrames])) *
                  den / num;
      // Bytes of the average rate over 3 % of the running time, at least 5 seconds, capped to fit
      // 32 bits. A peak of 9000000 over 1000 seconds gives 6000000 * 30 / 8 = 22500000.
      const int64_t budget = std::min<int64_t>(
          (2 * rate / 3) * std::max<int64_t>(5, static_cast<int64_t>(seconds * 3 / 100)) / 8,
          2000000000);
      r.rateControl[0] = 10;
      r.rateControl[1] = static_cast<int32_t>(rate);
      r.rateControl[2] = 0;
      r.rateControl[3] = static_cast<int32_t>(budget);
      r.rateControl[4] = static_cast<int32_t>(budget);
    }
    r.encoderFlags = 256;
    r.groupPeriod = 1;
    r.width = w[Mp2JobSettings::kWidth];
    r.height = w[Mp2JobSettings::kHeight];
    r.aspectCode = w[Mp2JobSettings::kAspectCode];
    r.vbvSize = 0;
    // For a variable rate the setting is the peak, and the average is two thirds of it: 9000000
    // gives 6000000.
    r.bitRate = static_cast<int32_t>(r.rateControlSwitch ? 2 * rate / 3 : rate);
    r.frameRateCode = w[Mp2JobSettings::kFrameRateCode];
    r.gopLength = w[Mp2JobSettings::kGopLength];
    r.gopSourcePictures = w[Mp2JobSettings::kGopLength];
    r.anchorDistance = w[Mp2JobSettings::kAnchorDistance];
    r.encoderPreset = w[Mp2JobSettings::kEncoderPreset];
    r.timeCodeStart = 0;
    if (r.mpeg2Switch) {
      // Tests the full setting, which is the peak for a variable rate, not the reduced average.
      // The level is one of the four known codes here, so the limit is never -1.
      if (rate > LevelMaxRate(r.level)) return kErrorInvalidParameter;
    } else if (r.transportStreamSwitch && rate > 1856000) {
      return kErrorInvalidParameter;
    }
  }

  if (audioSwitch) {
    const int32_t layerCode = w[Mp2JobSettings::kAudioLayer];
    const int32_t index = w[Mp2JobSettings::kAudioBitRateIndex];
    const bool single = w[Mp2JobSettings::kAudioChannelMode] == 3;
    // Some indexes have a table rate but not for this mode: index 14 passes for stereo and is
    // refused for a single channel.
    if (layerCode == 2 && !Layer2IndexAllowsMode(index, single)) return kErrorInvalidParameter;
    // An index or layer outside the table has no bit rate to code.
    const int32_t kbps = MpegAudioTableRate(layerCode, index);
    if (kbps == 0) return kErrorInvalidParameter;
    r.audioBitRate = kbps * 1000;
    switch (w[Mp2JobSettings::kAudioSamplingCode]) {
      case 0:
        r.sampleRate = 44100;
        break;
      case 2:
        r.sampleRate = 32000;
        break;
      default:
        r.sampleRate = 48000;
        break;
    }
    r.layer = 4 - layerCode;
    // A word of 0 turns the switch on, as in the MPEG audio header, where a protection bit of 0
    // means that a CRC follows.
    r.crcSwitch = w[Mp2JobSettings::kAudioProtection] ^ 1;
    r.audioMode = w[Mp2JobSettings::kAudioChannelMode];
    r.privateBit = static_cast<uint8_t>(w[Mp2JobSettings::kAudioPrivateBit]);
    r.copyBit = static_cast<uint8_t>(w[Mp2JobSettings::kAudioCopyBit]);
    r.originalBit = static_cast<uint8_t>(w[Mp2JobSettings::kAudioOriginalBit]);
    r.emphasis = static_cast<uint8_t>(w[Mp2JobSettings::kAudioEmphasis]);
  }

  if (r.transportStreamSwitch) {
    const int32_t pmt = w[Mp2JobSettings::kPmtPid];
    const int32_t pcr = w[Mp2JobSettings::kPcrPid];
    const int32_t video = w[Mp2JobSettings::kVideoPid];
    const int32_t audio = w[Mp2JobSettings::kAudioPid];
    // The PCR may share the video or audio PID, but not the PMT's; the other three must all
    // differ.
    if (pmt == video || pmt == audio || video == audio || pcr == pmt) return kErrorInvalidParameter;
    // The split pair's second stream takes the audio PID plus one.
    if (splitSwitch && (audio + 1 == pmt || audio + 1 == video)) return kErrorInvalidParameter;
    r.pmtPid = pmt;
    r.pcrPid = pcr;
    r.videoPid = static_cast<uint16_t>(video);
    r.audioPid = static_cast<uint16_t>(audio);
    r.separatePcr = w[Mp2JobSettings::kSeparatePcr];
    r.muxFactor = w[Mp2JobSettings::kMuxFactor];
  }

  r.muxMode = r.transportStreamSwitch ? 5 : 0;
  r.packSize = 2048;
  r.muxWords[0] = 1;
  r.muxWords[1] = 0;
  r.muxFlagByte = (r.rateControlSwitch && !r.transportStreamSwitch) ? 0 : 1;
  return kResultOk;
}

int32_t ApplyPulldownMode(OutputStreamParams& r, int32_t mode) {
  // Mode 0 and unknown modes succeed and change nothing.
  if (mode != kPulldownRepeat && mode != kPulldownInterlaced) return kResultOk;
  // Both modes start from whole progressive pictures. MPEG-1 passes too and becomes MPEG-2 in
  // SetMpeg2Block.
  if (InterlacedMpeg2(r)) return kErrorInvalidParameter;
  // The requested length is kept because the cases below overwrite gopLength while deriving both
  // group counts from it.
  const int32_t n = r.gopLength;

  if (mode == kPulldownRepeat) {
    if (!r.mpeg2Switch) r.level = 0;
    // Main level ends at 30 frames per second, so output at 50 or 60 needs at least high-1440,
    // whatever the picture size.
    if (r.level == kLevelMain) {
      r.level = kLevelHigh1440;
      r.vbvSize = 229376;
    } else if (r.level == kLevelLow) {
      r.level = kLevelHigh1440;
      r.vbvSize = 59392;
    }
    if (r.level == kLevelHigh1440 && (r.width > 1440 || LimitedRate(r) > 60000000))
      r.level = kLevelHigh;
    SetMpeg2Block(r, true);
    switch (r.frameRateCode) {
      case 1:
      case 2:
        // 27000000 * 1001 / 24000 = 1126125 ticks for code 1, and 27000000 / 24 = 1125000 for code
        // 2.
        r.sourceFramePeriod = r.frameRateCode == 1 ? 1126125 : 1125000;
        r.frameRateCode = r.frameRateCode == 1 ? 7 : 8;
        // Two source pictures become five coded ones, so 6 fill 15. A length of 24 gives 12 source
        // pictures and 30 coded ones.
        r.gopSourcePictures = PerOr(n, 12, 6, 6);
        r.gopLength = 15 * (r.gopSourcePictures / 6);
        r.repeatPattern = 6;
        r.pulldownFlag = 1;
        break;
      case 3:
        r.sourceFramePeriod = 1080000;
        r.frameRateCode = 6;
        // Each picture is coded twice, so 6 source pictures fill a group of 12.
        r.gopSourcePictures = PerOr(n, 12, 6, 6);
        r.gopLength = 12 * (r.gopSourcePictures / 6);
        r.repeatPattern = 4;
        break;
      case 4:
      case 5:
        r.sourceFramePeriod = r.frameRateCode == 4 ? 900900 : 900000;
        r.frameRateCode = r.frameRateCode == 4 ? 7 : 8;
        r.gopSourcePictures = PerOr(n, 15, 6, 6);
        r.gopLength = 12 * (r.gopSourcePictures / 6);
        r.repeatPattern = 4;
        break;
      default:
        return kErrorInvalidParameter;
    }
  } else {
    // An MPEG-1 record brings no level; starting at high-1440, StepLevelUp can only keep it or
    // raise it to high.
    if (!r.mpeg2Switch) r.level = kLevelHigh1440;
    StepLevelUp(r);
    SetMpeg2Block(r, false);
    r.repeatPattern = 0;
    switch (r.frameRateCode) {
      case 1:
      case 2:
        r.sourceFramePeriod = r.frameRateCode == 1 ? 1126125 : 1125000;
        r.frameRateCode = r.frameRateCode == 1 ? 4 : 5;
        // Four source pictures become five frames, so 12 fill 15; a length of 24 gives 24 and 30.
        r.gopSourcePictures = PerOr(n, 12, 12, 12);
        r.gopLength = 15 * (r.gopSourcePictures / 12);
        r.repeatPattern = 3;
        r.pulldownFlag = 1;
        break;
      case 3:
        r.sourceFramePeriod = 1080000;
        // The picture count does not change here, only the length is rounded down to whole
        // twelves: 20 becomes 12.
        r.gopLength = PerOr(n, 12, 12, 12);
        r.gopSourcePictures = r.gopLength;
        break;
      case 4:
      case 5:
        r.sourceFramePeriod = r.frameRateCode == 4 ? 900900 : 900000;
        r.gopLength = PerOr(n, 15, 15, 15);
        r.gopSourcePictures = r.gopLength;
        break;
      default:
        return kErrorInvalidParameter;
    }
  }
  r.frameRepeatSwitch = 1;
  // Has to follow the switch, which sets the gopSourcePictures it tests.
  FixAnchorDistance(r);
  return kResultOk;
}

namespace {

// One accepted size and frame-rate code with the values to write for it. The fields period, repeat
// and pulldown count only when newCode is not 0; otherwise gop and sourcePictures are equal.
struct HdvRow {
  int32_t width, height, code;
  int32_t vbv, gop, sourcePictures;
  int32_t newCode;  // 0 = unchanged
  int32_t period;   // with a new code: the source picture period
  uint8_t repeat;
  int32_t pulldown;
  int32_t level;
};

constexpr HdvRow kHdvRows[] = {
    {720, 480, 7, 225280, 12, 12, 0, 0, 0, 0, 6},
    {720, 576, 6, 225280, 12, 12, 0, 0, 0, 0, 6},
    {720, 576, 3, 538624, 12, 6, 6, 1080000, 4, 0, 6},
    {1280, 720, 4, 458752, 6, 6, 0, 0, 0, 0, 6},
    {1280, 720, 1, 573440, 15, 6, 7, 1126125, 6, 1, 6},
    {1280, 720, 3, 550912, 12, 6, 6, 1080000, 4, 0, 6},
    {1280, 720, 6, 739328, 12, 12, 0, 0, 0, 0, 4},
    {1280, 720, 7, 616448, 12, 12, 0, 0, 0, 0, 4},
};

}  // namespace

int32_t ApplyHdvOutputPreset(OutputStreamParams& r, int32_t kind) {
  if (kind == 1) {
    if (InterlacedMpeg2(r)) return kErrorInvalidParameter;
    SetMpeg2Block(r, true);
    r.level = kLevelHigh1440;
    r.intraDcPrecision = 8;
    r.repeatPattern = 0;
    r.rateControlSwitch = 0;
    r.transportStreamSwitch = 0;
    r.muxMode = 6;
    r.muxFlagByte = 1;
    if (r.width == 1280 && r.height == 720 && r.aspectCode != 3) return kErrorInvalidParameter;
    const HdvRow* row = nullptr;
    // No size and code pair occurs twice in the table, so running on to the last match finds the
    // same row as stopping at the first.
    for (const HdvRow& candidate : kHdvRows)
      if (candidate.width == r.width && candidate.height == r.height &&
          candidate.code == r.frameRateCode)
        row = &candidate;
    if (row == nullptr) return kErrorInvalidParameter;
    r.encoderFlags = 368;
    r.bitRate = r.width == 1280 ? 18300000 : 18000000;
    r.vbvSize = row->vbv;
    r.gopLength = row->gop;
    r.gopSourcePictures = row->sourcePictures;
    r.level = row->level;
    // Only rows that raise the frame rate come here: 1280x720 at code 1 becomes code 7, with 6
    // source pictures in 15 coded ones.
    if (row->newCode != 0) {
      r.frameRateCode = row->newCode;
      r.frameRepeatSwitch = 1;
      r.sourceFramePeriod = row->period;
      r.repeatPattern = row->repeat;
      r.pulldownFlag = row->pulldown;
    }
    r.anchorDistance = 3;
  } else if (kind == 2) {
    if (r.width != 1440 || r.height != 1080 || r.aspectCode != 3) return kErrorInvalidParameter;
    r.encoderFlags = 352;
    r.vbvSize = 917504;
    r.bitRate = 25000000;
    r.anchorDistance = 3;
    // The scan still describes the input here; SetMpeg2Block below makes the output interlaced in
    // both branches.
    if (InterlacedMpeg2(r)) {
      if (r.frameRateCode == 3)
        r.gopLength = 12;
      else if (r.frameRateCode == 4)
        r.gopLength = 15;
      else
        return kErrorInvalidParameter;
      r.gopSourcePictures = r.gopLength;
    } else {
      r.frameRepeatSwitch = 1;
      switch (r.frameRateCode) {
        // Only 24000/1001 needs pulldown, 12 source pictures filling 15 frames; codes 3 and 4 keep
        // their rate.
        case 1:
          r.frameRateCode = 4;
          r.sourceFramePeriod = 1126125;
          r.gopLength = 15;
          r.gopSourcePictures = 12;
          r.repeatPattern = 3;
          r.pulldownFlag = 1;
          break;
        case 3:
          r.sourceFramePeriod = 1080000;
          r.gopLength = 12;
          r.gopSourcePictures = 12;
          break;
        case 4:
          r.sourceFramePeriod = 900900;
          r.gopLength = 15;
          r.gopSourcePictures = 15;
          break;
        default:
          return kErrorInvalidParameter;
      }
    }
    SetMpeg2Block(r, false);
    r.level = kLevelHigh1440;
    r.intraDcPrecision = 10;
    r.rateControlSwitch = 0;
    r.displayExtensionSwitch = 1;
    const int32_t ext[6] = {0, 1, 1, 1, 1440, 1080};
    std::memcpy(r.displayExtension, ext, sizeof ext);
    r.transportStreamSwitch = 0;
    r.muxMode = 7;
    r.muxFlagByte = 1;
  } else {
    return kResultOk;
  }
  // Both HDV kinds arrive here and replace the audio taken from the settings; any other kind has
  // returned above with its audio unchanged.
  r.audioBitRate = 384000;
  r.sampleRate = 48000;
  r.layer = 2;
  r.crcSwitch = 1;
  r.audioMode = 0;
  r.privateBit = r.copyBit = r.originalBit = r.emphasis = 0;
  return kResultOk;
}

}  // namespace mp2
