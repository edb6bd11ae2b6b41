#pragma once
// ADTS frames in the demultiplexed audio queue: the 7-byte header unpacked
// word by word, and the reading of one whole frame at a time.
#include <cstdint>

// The header's fields in stream order, one word each.
struct AdtsHeader {
  int32_t syncword;
  int32_t id;
  int32_t layer;
  int32_t protectionAbsent;
  int32_t profile;
  int32_t samplingIndex;
  int32_t privateBit;
  int32_t channelConfig;
  int32_t originalCopy;
  int32_t home;
  int32_t copyrightIdBit;
  int32_t copyrightIdStart;
  int32_t frameLength;  // bytes, header included
  int32_t bufferFullness;
  int32_t rawBlocksMinusOne;
};
static_assert(sizeof(AdtsHeader) == 15 * 4);

constexpr int32_t kAdtsFrameBufferBytes = 5376;
constexpr int32_t kAdtsVariableRateFullness = 0x7FF;
// The element id of a program config element, in a raw block's first bits.
constexpr int32_t kAacProgramConfigElement = 5;

void ParseAdtsHeader(const uint8_t bytes[7], AdtsHeader* header);
// 7, or 9 when a CRC follows the fixed and variable parts.
int32_t AdtsHeaderLength(const AdtsHeader& header);

// Copies the next frame of the audio queue into buffer without taking it.
// 1; -1 for a header this decoder does not read (no syncword, a layer, more
// than one raw block, a length not below maxLength or not above the header);
// 0 when the bytes cannot come (the stream ended, possibly inside a frame,
// or the job stopped).
int32_t ReadAdtsFrame(AdtsHeader* header, int32_t maxLength, uint8_t* buffer);

// From a frame already read: takes frames out of the queue until the one in
// buffer begins with a program config element. 1, or 0 when none is found.
int32_t SkipToPceFrame(AdtsHeader* header, int32_t maxLength, uint8_t* buffer);
