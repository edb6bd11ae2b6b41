/*
 * Decides from a few bytes whether an MPEG audio, ADTS or AC-3 frame may start there, and how long
 * that frame is. A search tests a position, steps ahead by the length and compares the header
 * found there with the first. The functions keep no state and do no bounds checks, so the caller
 * must have the header bytes at hand. A length of 0 means that the fields give no usable size.
 */
#include "audio_headers.h"

#include "mpa_header_tables.h"

namespace sp {

namespace {

// AC-3 frame sizes in 16-bit words by frmsizecod / 2 (ATSC A/52 table 5.18);
// at 44.1 kHz odd codes add one word.
constexpr int16_t kAc3Words48[19] = {64,  80,  96,  112, 128, 160, 192,  224,  256, 320,
                                     384, 448, 512, 640, 768, 896, 1024, 1152, 1280};
constexpr int16_t kAc3Words44[19] = {69,  87,  104, 121, 139, 174, 208,  243,  278, 348,
                                     417, 487, 557, 696, 835, 975, 1114, 1253, 1393};
constexpr int16_t kAc3Words32[19] = {96,  120, 144, 168, 192,  240,  288,  336,  384, 480,
                                     576, 672, 768, 960, 1152, 1344, 1536, 1728, 1920};

}  // namespace

int MpaBitrate(int id, int layer_code, int index) {
  if (index < 1 || index > 14 || layer_code < 1 || layer_code > 3) return 0;
  return mpa_bitrate_kbps(id == 1 ? 1 : 0, 4 - layer_code, index);
}

int MpaSampleRate(int id, int sf) {
  if (sf < 0 || sf > 2) return 0;
  return mpa_sampling_rate(id == 1 ? 1 : 0, sf);
}

bool IsMpaHeader(const uint8_t* p) {
  if (p[0] != 0xFF || p[1] < 0xF0) return false;
  int layer = (p[1] >> 1) & 3;
  int index = p[2] >> 4;
  int sf = (p[2] >> 2) & 3;
  return layer != 0 && index != 0 && index != 15 && sf != 3;
}

uint32_t MpaFrameLength(const uint8_t* p) {
  int id = (p[1] >> 3) & 1;
  int layer = (p[1] >> 1) & 3;
  int rate = MpaSampleRate(id, (p[2] >> 2) & 3);
  int kbps = MpaBitrate(id, layer, p[2] >> 4);
  if (rate == 0 || kbps == 0) return 0;
  uint32_t samples = layer == 3 ? 384 : (layer == 1 && id == 0) ? 576 : 1152;
  // 125 is 1000 bits per kbit over 8 bits per byte: 128 kbit/s Layer III at 44100 Hz gives 128 *
  // 1152 * 125 / 44100 = 417.
  uint32_t len = static_cast<uint32_t>(uint64_t(kbps) * samples * 125 / rate);
  if (layer == 3) len &= ~3u;
  return len;
}

bool MpaHeadersAgree(const uint8_t* a, const uint8_t* b) {
  // Padding may change from frame to frame within one stream, so it must not break the match.
  return a[0] == b[0] && (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0xFD) == (b[2] & 0xFD);
}

bool IsAdtsHeader(const uint8_t* p) {
  // Mask 0xF6 leaves the ID and protection bits free but requires layer 00, which IsMpaHeader
  // refuses, so no position passes both tests.
  return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0 && (p[2] >> 6) != 3 && ((p[2] >> 2) & 0xF) <= 11;
}

uint32_t AdtsFrameLength(const uint8_t* p) {
  // The 13-bit length spans three bytes: 0 in p[3] & 3, 0x40 in p[4] and 0 in p[5] give 512.
  return (uint32_t(p[3] & 3) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
}

bool AdtsHeadersAgree(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && (a[3] & 0xC0) == (b[3] & 0xC0);
}

uint32_t Ac3FrameSize(uint8_t byte4) {
  int fscod = byte4 >> 6;
  int code = byte4 & 0x3F;
  // Each table entry serves two codes, so 37 is the last that 19 entries cover. Byte 0x55 is fscod
  // 1, code 21: 2 * (417 + 1) = 836 bytes.
  if (code > 37) return 0;
  switch (fscod) {
    case 0:
      return 2u * kAc3Words48[code / 2];
    case 1:
      return 2u * (kAc3Words44[code / 2] + (code & 1));
    case 2:
      return 2u * kAc3Words32[code / 2];
    default:
      return 0;
  }
}

}  // namespace sp
