#pragma once
// The header form of LPCM: every packet's payload starts with a 4-byte
// header (payload size, channel, rate and sample-size codes, start flag,
// byte order), as recorders and discs write it in transport streams and as
// the MP4/MOV reader writes it for a clip's sound samples. The walk over the packets is a plain
// function of where the bytes come from and where the frames go, so that the decoder thread and the
// fuzz target run the same code.
#include <cstdint>
#include <functional>

struct LpcmHeader {
  uint32_t payloadBytes = 0;
  // 1 one channel carried beside an empty padding channel (the recorders'
  // and discs' form), 2 one channel, 3 two.
  int32_t channelCode = 0;
  int32_t rateCode = 0;  // 1 48 kHz, 2 44.1 kHz, 3 32 kHz
  int32_t sizeCode = 0;  // 1 16 bits
  bool start = false;
  bool bigEndian = false;  // the low five bits of byte 3 are all 0
};
LpcmHeader ReadLpcmHeader(const uint8_t bytes[4]);

// The codes every later header must repeat: the first header's.
struct LpcmReference {
  int32_t channelCode = 0;
  int32_t rateCode = 0;
  int32_t sizeCode = 0;
  uint32_t payloadBytes = 0;
};

// The bytes of one frame in a packet's payload for frames of frameBytes:
// twice that under channel code 1, whose padding channel is dropped.
int32_t LpcmPayloadFrameBytes(int32_t channelCode, int32_t frameBytes);

// Swaps every 16-bit sample of big-endian samples in place.
void SwapLpcmSamples(uint8_t* bytes, uint32_t n);

// Reads n bytes; false when no more input will come.
using LpcmRead = std::function<bool(uint8_t* destination, uint32_t n)>;
// Takes count whole frames; false when the job is stopping.
using LpcmDeliver = std::function<bool(const uint8_t* frames, uint32_t count)>;

// Packet after packet: header, payload, byte swap, delivery of the whole
// frames of frameBytes (the padding channel dropped). 1 when the input ended (a packet cut short is
// dropped), 0 when the delivery stopped, -33 for a header whose codes differ from the reference, -2
// when a payload cannot be allocated.
int32_t WalkLpcmPackets(const LpcmReference& reference, int32_t frameBytes, const LpcmRead& read,
                        const LpcmDeliver& deliver);
