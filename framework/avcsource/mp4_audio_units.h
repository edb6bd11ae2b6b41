#pragma once
// The audio of an MP4/MOV clip as the PES packets a transport stream would
// carry: raw AAC frames behind an ADTS header, LPCM blocks behind the
// 4-byte header of the recorders' LPCM packets.
#include <cstdint>

#include "camprobe/mp4_probe.h"

// The 9-byte audio PES header with its PTS (14 bytes).
constexpr uint32_t kMp4AudioPesHeader = 14;
void WriteMp4AudioPesHeader(uint8_t* out, int64_t pts);

struct AdtsFields {
  uint8_t profile = 1, rateIndex = 3, channelConfig = 0;
};
AdtsFields Mp4AdtsFields(const Mp4AudioEntry& sound);
// The 7-byte header of a raw frame of frameBytes. 1, or -8 when the frame
// is too big for the header's 13-bit length.
int32_t WriteAdtsHeader(uint8_t* out, const AdtsFields& f, uint32_t frameBytes);

// The 4-byte LPCM header of a block of blockBytes (at most 65,535).
void WriteMp4LpcmHeader(uint8_t* out, const Mp4AudioEntry& sound, uint32_t blockBytes);
bool IsMp4LpcmType(uint32_t type);
