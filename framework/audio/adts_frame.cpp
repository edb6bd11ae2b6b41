/*
 * Unpacks the 7-byte ADTS header and copies whole frames out of the audio queue. ReadAdtsFrame
 * only peeks, so a caller must take frameLength bytes before the next read or it gets the same
 * frame again; SkipToPceFrame does so in its loop.
 */
#include "audio/adts_frame.h"

#include "audio/audio_queue_read.h"

void ParseAdtsHeader(const uint8_t b[7], AdtsHeader* h) {
  h->syncword = b[0] << 4 | b[1] >> 4;
  h->id = (b[1] >> 3) & 1;
  h->layer = (b[1] >> 1) & 3;
  h->protectionAbsent = b[1] & 1;
  h->profile = b[2] >> 6;
  h->samplingIndex = (b[2] >> 2) & 15;
  h->privateBit = (b[2] >> 1) & 1;
  h->channelConfig = (b[2] & 1) << 2 | b[3] >> 6;
  h->originalCopy = (b[3] >> 5) & 1;
  h->home = (b[3] >> 4) & 1;
  h->copyrightIdBit = (b[3] >> 3) & 1;
  h->copyrightIdStart = (b[3] >> 2) & 1;
  // Thirteen bits spread over three bytes: with the low bits of b[3] zero, b[4] 0x40 and b[5] 0x20
  // give 512 + 1 = 513.
  h->frameLength = (b[3] & 3) << 11 | b[4] << 3 | b[5] >> 5;
  h->bufferFullness = (b[5] & 31) << 6 | b[6] >> 2;
  h->rawBlocksMinusOne = b[6] & 3;
}

int32_t AdtsHeaderLength(const AdtsHeader& h) { return h.protectionAbsent ? 7 : 9; }

int32_t ReadAdtsFrame(AdtsHeader* h, int32_t maxLength, uint8_t* buffer) {
  uint8_t bytes[7];
  if (PeekAudioBytes(bytes, 7) != 7) return 0;
  ParseAdtsHeader(bytes, h);
  // A length that does not pass the header (a CRC header counts 9 bytes)
  // leaves no raw block to decode.
  if (h->syncword != 0xFFF || h->layer != 0 || h->rawBlocksMinusOne != 0 ||
      h->frameLength >= maxLength || h->frameLength <= AdtsHeaderLength(*h)) {
    return -1;
  }
  const auto n = static_cast<uint32_t>(h->frameLength);
  return PeekAudioBytes(buffer, n) == n ? 1 : 0;
}

int32_t SkipToPceFrame(AdtsHeader* h, int32_t maxLength, uint8_t* buffer) {
  // The first element's id is the top 3 bits after the header, so buffer must already hold the
  // frame h describes.
  while ((buffer[AdtsHeaderLength(*h)] >> 5) != kAacProgramConfigElement) {
    if (TakeAudioBytes(nullptr, static_cast<uint32_t>(h->frameLength)) == 0) return 0;
    if (ReadAdtsFrame(h, maxLength, buffer) != 1) return 0;
  }
  return 1;
}
