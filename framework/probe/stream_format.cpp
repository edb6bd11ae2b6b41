/*
 * Turns the stream probe's record into the job's StreamFormat. StreamFormatFromProbe reads the
 * record as 32-bit words and fills the picture and audio parts, each when its flag in word 0 is
 * set. ApplyPulldownOverride works on a format filled that way, since it recounts the frames from
 * the stored duration. The globals hold the job's formats, and SnapshotStreamFormat copies the
 * current one for encoding.
 */
#include "probe/stream_format.h"

#include <cstdint>
#include <cstring>

#include "common/job_words.h"

StreamFormat gStreamFormat{};
StreamFormat gEncodeStreamFormat{};
StreamProbeInfo gProbeInfo{};
std::atomic<int64_t> gJobBaseStamp{0};
std::atomic<int64_t> gJobLastStamp{0};

void SnapshotStreamFormat() { gEncodeStreamFormat = gStreamFormat; }

void FrameRateOfCode(uint32_t code, int32_t* num, int32_t* den) {
  static const int32_t kNum[9] = {30000, 24000, 24, 25, 30000, 30, 50, 60000, 60};
  static const int32_t kDen[9] = {1001, 1001, 1, 1, 1001, 1, 1, 1001, 1};
  // Codes outside 1 to 8 fall back to 30000/1001, so the denominator and the rate are never zero
  // for the divisions that follow.
  if (code > 8) code = 0;
  *num = kNum[code];
  *den = kDen[code];
}

namespace {

// The indexes used below are word positions: w[10] is the word at byte 40 of the record. A change
// to the record's layout moves them.
const uint32_t* Words(const StreamProbeInfo& info) {
  return reinterpret_cast<const uint32_t*>(&info);
}

void VideoFromProbe(const uint32_t* w, StreamFormat& f) {
  const int32_t width = static_cast<int32_t>(w[10]);
  const int32_t height = static_cast<int32_t>(w[11]);
  BitmapInfoHeader& p = f.picture;
  p.size = 40;
  p.width = width;
  p.height = height;
  p.planes = 1;
  p.bitCount = 12;
  memcpy(&p.compression, "IYUV", 4);
  // In 64 bits: the probe gives sizes of up to 14 bits each, whose product
  // overflows 32; such a source is refused before anything is allocated.
  const int64_t image = ((int64_t(width) + 3) & ~int64_t(3)) * height * 12 / 8;
  // A width of 718 counts as 720, so 718x480 gives 720 x 480 x 12 / 8 = 518400 bytes. A negative
  // or too large result is stored as 0.
  p.imageSize = image >= 0 && image <= int64_t(UINT32_MAX) ? uint32_t(image) : 0;

  FrameRateOfCode(w[13], &f.frameRateNum, &f.frameRateDen);
  f.frameRate = double(f.frameRateNum) / f.frameRateDen;

  const bool mpeg1 = w[2] == 1;
  if (mpeg1 || w[17] != 0) {
    f.progressive = 1;
    f.fieldOrder = 2;
  } else {
    f.progressive = 0;
    if (w[31] == 3) {
      f.fieldOrder = w[32] == 0 ? 1 : 0;
    } else {
      f.fieldOrder = w[31] == 2 ? 1 : 0;
    }
  }

  // The picture size itself is the fallback, which means square pixels, for codes not matched
  // below. MPEG-1 and MPEG-2 number their aspect codes differently, hence the two lists.
  f.aspectX = width;
  f.aspectY = height;
  const uint32_t code = w[12];
  if (!mpeg1) {
    if (code == 2) f.aspectX = 4, f.aspectY = 3;
    if (code == 3) f.aspectX = 16, f.aspectY = 9;
    if (code == 4) f.aspectX = 221, f.aspectY = 100;
  } else {
    if (code == 3 || code == 6) f.aspectX = 16, f.aspectY = 9;
    if (code == 8 || code == 12) f.aspectX = 4, f.aspectY = 3;
  }

  const uint32_t dw = w[26], dh = w[27];
  f.displayWidth = f.displayHeight = 0;
  // Widens the full picture so that its dw x dh part has the aspect ratio. For 720x480 at 16:9
  // with a 540x480 part, 480 x 16 x 720 / 9 / 540 gives 1137x480. Without a differing display size
  // both values stay 0.
  if (dw != 0 && dh != 0 && f.aspectY > 0 && (dw != uint32_t(width) || dh != uint32_t(height))) {
    const uint64_t x =
        uint64_t(dh) * uint32_t(f.aspectX) * uint32_t(width) / uint32_t(f.aspectY) / dw;
    f.displayWidth = x <= uint64_t(INT32_MAX) ? static_cast<int32_t>(x) : 0;
    f.displayHeight = height;
  }

  f.frameCount = static_cast<int32_t>(w[4]);
  f.duration = double(w[4]) / f.frameRate;
  SendHostTextF("Width=%d Height=%d FrameRate=%f\n", width, height, f.frameRate);
}

// Sample rate and channels of the source's audio by kind; bits stay 16
// unless the kind says otherwise.
void AudioFromProbe(const uint32_t* w, WaveFormatExtensible& a) {
  a.formatTag = kWaveFormatPcm;
  // A kind not listed below keeps zero rate and channels, which makes the block size and byte rate
  // zero too.
  int32_t bits = 16, rate = 0, channels = 0;
  switch (w[3]) {
    case 1:
    case 2: {
      static const int32_t kMpeg1[4] = {44100, 48000, 32000, 0};
      static const int32_t kLower[4] = {22050, 24000, 16000, 0};
      // The mask keeps the index inside the tables, whose last entry, 0, stands for no known rate.
      const uint32_t code = w[44] & 3;
      rate = w[52] == 1 ? kMpeg1[code] : kLower[code];
      channels = w[47] == 3 ? 1 : 2;
      break;
    }
    case 4: {
      static const int32_t kRates[4] = {48000, 44100, 32000, 0};
      static const int32_t kFull[8] = {2, 1, 2, 3, 3, 4, 4, 5};
      rate = kRates[w[80] & 3];
      // The table counts the full-range channels and w[88] adds the low-frequency one: mode 7 with
      // it gives 5 + 1 = 6.
      channels = kFull[w[84] & 7] + (w[88] == 1 ? 1 : 0);
      break;
    }
    case 6: {
      static const int32_t kBits[4] = {16, 20, 24, 0};
      // These words are not masked, so they are checked against the table size first; a value
      // outside gives 0.
      bits = w[122] < 4 ? kBits[w[122]] : 0;
      rate = w[123] == 0 ? 48000 : w[123] == 1 ? 96000 : 0;
      channels = static_cast<int32_t>(w[124]);
      break;
    }
    case 9: {
      static const int32_t kBits[4] = {0, 16, 20, 24};
      static const int32_t kChannels[12] = {0, 1, 0, 2, 3, 3, 4, 4, 5, 6, 7, 8};
      bits = w[132] < 4 ? kBits[w[132]] : 0;
      channels = w[130] < 12 ? kChannels[w[130]] : 0;
      rate = w[131] == 1 ? 48000 : w[131] == 4 ? 96000 : w[131] == 5 ? 192000 : 0;
      break;
    }
    case 5: {
      static const int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                         24000, 22050, 16000, 12000, 11025, 8000};
      static const int32_t kChannels[11] = {0, 1, 2, 3, 4, 5, 6, 8, 3, 4, 2};
      rate = w[143] < 12 ? kRates[w[143]] : 0;
      channels = w[145] < 11 ? kChannels[w[145]] : 0;
      break;
    }
    default:
      break;
  }
  a.bitsPerSample = static_cast<uint16_t>(bits);
  a.channels = static_cast<uint16_t>(channels);
  a.samplesPerSec = static_cast<uint32_t>(rate);
  // 16 bits and 2 channels make 4 bytes, which at 48000 Hz is 192000 bytes a second.
  a.blockAlign = static_cast<uint16_t>(bits * channels / 8);
  a.avgBytesPerSec = uint32_t(a.blockAlign) * a.samplesPerSec;
  SendHostTextF("Ch=%d Freq=%d\n", channels, rate);
}

}  // namespace

bool PictureSizeConverted(const StreamFormat& f) {
  return f.picture.width > 0 && f.picture.height > 0 && f.picture.width <= kLargestSourceWidth &&
         f.picture.height <= kLargestSourceHeight;
}

// The picture and audio parts are cleared first, so a missing stream reads as zeros. Without
// video, the rate fraction, aspect, display size and field order keep what f held before.
void StreamFormatFromProbe(const StreamProbeInfo& info, StreamFormat& f) {
  const uint32_t* w = Words(info);
  memset(&f.picture, 0, sizeof f.picture);
  f.frameRate = 1.0;
  f.frameCount = 0;
  f.duration = 0.0;
  if (w[0] & kProbeHasVideo) VideoFromProbe(w, f);
  memset(&f.audio, 0, sizeof f.audio);
  f.audioLength = 0;
  f.audioDuration = 0.0;
  if (w[0] & kProbeHasAudio) {
    AudioFromProbe(w, f.audio);
    // The audio length is not taken from the record; the largest 32-bit value stands in for it. At
    // 48000 Hz that is about 44739 seconds.
    f.audioLength = 2147483647;
    if (f.audio.samplesPerSec != 0) f.audioDuration = 2147483647.0 / f.audio.samplesPerSec;
  }
}

void ApplyPulldownOverride(StreamFormat& f, uint32_t code) {
  FrameRateOfCode(code, &f.frameRateNum, &f.frameRateDen);
  f.frameRate = double(f.frameRateNum) / f.frameRateDen;
  // The duration stays and the frame count follows the new rate, rounded down: 10 seconds at
  // 24000/1001 are 239 frames.
  f.frameCount = static_cast<int32_t>(f.duration * f.frameRate);
  f.progressive = 1;
  f.fieldOrder = 2;
}
