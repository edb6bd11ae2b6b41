/*
 * Recognises MPEG audio frame headers and derives each frame's size from them; the search tries
 * the header reader at successive bytes until one is accepted.
 */
#include "mpadeclib/mpa_frame_scan.h"

#include "mpa_header_tables.h"

// Needs four readable bytes at p. A refusal can leave h partly written, so its fields count only
// after true.
bool MpaReadFrameHeader(const uint8_t* p, MpaFrameHeader* h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || (p[1] & 0x10) == 0) return false;
  h->id = (p[1] >> 3) & 1;
  const int layerBits = (p[1] >> 1) & 3;
  h->bitrateIndex = p[2] >> 4;
  h->samplingIndex = (p[2] >> 2) & 3;
  if (layerBits == 0 || h->bitrateIndex == 0 || h->bitrateIndex == 15 || h->samplingIndex == 3)
    return false;
  h->layer = 4 - layerBits;
  h->protection = p[1] & 1;
  h->padding = (p[2] >> 1) & 1;
  h->mode = p[3] >> 6;
  h->bitRate = mpa_bitrate_kbps(h->id, h->layer, h->bitrateIndex);
  h->sampleRate = mpa_sampling_rate(h->id, h->samplingIndex);
  if (h->bitRate <= 0 || h->sampleRate <= 0) return false;
  const long br = h->bitRate * 1000L;
  if (h->layer == 1) {
    h->samplesPerFrame = 384;
    h->length = static_cast<int32_t>(4 * (12 * br / h->sampleRate + h->padding));
  } else {
    const bool lsf3 = h->layer == 3 && h->id == 0;
    h->samplesPerFrame = lsf3 ? 576 : 1152;
    // The division drops the fraction before padding is added: 128 kbit/s at 44100 Hz with factor
    // 144 gives 417 bytes, or 418 padded.
    h->length = static_cast<int32_t>((lsf3 ? 72 : 144) * br / h->sampleRate + h->padding);
  }
  return true;
}

const uint8_t* MpaFindHeader(const uint8_t* p, const uint8_t* end, MpaFrameHeader* h) {
  if (end - p < 4) return p;
  for (; end - p >= 4; ++p) {
    if (p[0] == 0xFF && MpaReadFrameHeader(p, h)) return p;
  }
  // Fewer than four bytes remain here, which is how callers tell a miss from a hit.
  return p;
}
