/*
 * Writes the headers that turn raw MP4 audio samples into PES packets; the caller provides the
 * room and puts the ADTS or LPCM header right behind the PES header. For AAC, Mp4AdtsFields turns
 * the sound entry into header codes, which WriteAdtsHeader then packs with each frame's length.
 * Nothing is kept between calls.
 */
#include "avcsource/mp4_audio_units.h"

#include <cstring>

#include "probecommon/es_buffer.h"

namespace {

constexpr uint32_t Tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

}  // namespace

void WriteMp4AudioPesHeader(uint8_t* out, int64_t pts) {
  // The packet length stays 0. The second 0x80 announces a PTS without a DTS, and 5 is the size of
  // that stamp, which gives 9 + 5 = 14 bytes.
  const uint8_t head[9] = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5};
  memcpy(out, head, 9);
  out[9] = 0x20;
  WritePesTimestamp(out + 9, pts);
}

AdtsFields Mp4AdtsFields(const Mp4AudioEntry& sound) {
  AdtsFields f;
  // 0x66 is AAC Main and 0x68 is SSR; everything else is written as LC.
  f.profile = sound.objectType == 0x66 ? 0 : sound.objectType == 0x68 ? 2 : 1;
  switch (sound.sampleRate) {
    case 8000:
      f.rateIndex = 11;
      break;
    case 11025:
      f.rateIndex = 10;
      break;
    case 12000:
      f.rateIndex = 9;
      break;
    case 16000:
      f.rateIndex = 8;
      break;
    case 22050:
      f.rateIndex = 7;
      break;
    case 24000:
      f.rateIndex = 6;
      break;
    case 32000:
      f.rateIndex = 5;
      break;
    case 44100:
      f.rateIndex = 4;
      break;
    case 64000:
      f.rateIndex = 2;
      break;
    // 48000 lands here, and so does any rate not listed.
    default:
      f.rateIndex = 3;
      break;
  }
  // ISO files write 2 channels in every audio entry: the decoder
  // configuration knows the real layout.
  const uint32_t channels = sound.configChannels != 0
                                ? (sound.configChannels == 7 ? 8 : sound.configChannels)
                                : sound.channels;
  // Eight channels have the code 7; seven, or more than eight, give 0.
  f.channelConfig = channels <= 6 ? uint8_t(channels) : channels == 8 ? 7 : 0;
  return f;
}

int32_t WriteAdtsHeader(uint8_t* out, const AdtsFields& f, uint32_t frameBytes) {
  // The frame length field counts the header too and has 13 bits.
  if (frameBytes > 0x1FFF - 7) return -8;
  const uint32_t n = frameBytes + 7;
  out[0] = 0xFF;
  out[1] = 0xF1;
  // LC at 48 kHz in stereo gives 0x4C here. A 1000-byte frame makes n 1007, so the length spreads
  // over the next three bytes as 0x80, 0x7D and 0xFF.
  out[2] = uint8_t(f.profile << 6 | f.rateIndex << 2 | f.channelConfig >> 2);
  out[3] = uint8_t(f.channelConfig << 6 | n >> 11);
  out[4] = uint8_t(n >> 3);
  out[5] = uint8_t(n << 5 | 0x1F);
  out[6] = 0xFC;
  return 1;
}

void WriteMp4LpcmHeader(uint8_t* out, const Mp4AudioEntry& sound, uint32_t blockBytes) {
  const uint8_t channels = sound.channels == 1 ? 2 : sound.channels == 2 ? 3 : 0;
  const uint8_t rate = sound.sampleRate == 48000   ? 1
                       : sound.sampleRate == 44100 ? 2
                       : sound.sampleRate == 32000 ? 3
                                                   : 0;
  out[0] = uint8_t(blockBytes >> 8);
  out[1] = uint8_t(blockBytes);
  out[2] = uint8_t(channels << 4 | rate);
  // Bit 0 marks the little-endian samples of sowt.
  out[3] = uint8_t((sound.type == Tag("sowt") ? 0x01 : 0) | 0x20 | (sound.bits == 16 ? 0x40 : 0));
}

bool IsMp4LpcmType(uint32_t type) { return type == Tag("twos") || type == Tag("sowt"); }
