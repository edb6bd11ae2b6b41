/*
 * Sorts a source by its opening bytes, without keeping any state. File signatures are refused
 * first, then a bare MPEG video stream is looked for, then ID3 tags and MPEG or AC-3 audio are
 * refused. Whatever matches nothing counts as a program stream, so that answer is a default and
 * not a proof.
 */
#include "progstream/format_check.h"

#include <cstring>

#include "reader/audio_scan.h"

namespace {

bool StartsWith(const uint8_t* d, uint32_t n, const void* prefix, uint32_t length,
                uint32_t at = 0) {
  // The length test comes first, so a short input gives false without being read past its end;
  // "ftyp" at offset 4 needs 8 bytes.
  return n >= at + length && memcmp(d + at, prefix, length) == 0;
}

// A sequence header followed, in this order, by an optional GOP header, a
// picture and a slice before any second picture.
bool LooksLikeElementaryVideo(const uint8_t* d, uint32_t n) {
  static const uint8_t kSequence[4] = {0, 0, 1, 0xB3};
  if (!StartsWith(d, n, kSequence, 4)) return false;
  bool pictureSeen = false;
  for (uint32_t p = 4; p + 4 <= n; ++p) {
    if (d[p] != 0 || d[p + 1] != 0 || d[p + 2] != 1) continue;
    uint8_t code = d[p + 3];
    if (code == 0x00) {
      if (pictureSeen) return false;
      pictureSeen = true;
    } else if (code >= 0x01 && code <= 0xAF) {
      return pictureSeen;
    } else if (code == 0xB8) {
      if (pictureSeen) return false;
    }
    // With the loop's own step this passes the whole four-byte start code.
    p += 3;
  }
  return false;
}

// A sync word can turn up by chance, so a second header must follow exactly one frame later and
// agree with the first. A 576 byte frame with a 4 byte header needs 580 bytes; with fewer the
// answer is false.
bool TwoFrames(const uint8_t* d, uint32_t n, uint32_t (*length)(const uint8_t*),
               bool (*agree)(const uint8_t*, const uint8_t*), uint32_t headerBytes) {
  if (n < headerBytes) return false;
  uint32_t first = length(d);
  if (first == 0 || first + headerBytes > n) return false;
  return length(d + first) != 0 && agree(d, d + first);
}

}  // namespace

SourceKind ClassifySourceStart(const uint8_t* d, uint32_t n) {
  static const uint8_t kAsf[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static const uint8_t kJpeg[2] = {0xFF, 0xD8};
  if (StartsWith(d, n, "RIFF", 4) || StartsWith(d, n, "ftyp", 4, 4) || StartsWith(d, n, kAsf, 16) ||
      StartsWith(d, n, kJpeg, 2) || StartsWith(d, n, kPng, 8) || StartsWith(d, n, "GIF", 3) ||
      StartsWith(d, n, "BM", 2) || StartsWith(d, n, "II", 2) || StartsWith(d, n, "MM", 2)) {
    return SourceKind::kRefused;
  }
  if (LooksLikeElementaryVideo(d, n)) return SourceKind::kElementaryVideo;
  if (StartsWith(d, n, "ID3", 3)) return SourceKind::kRefused;
  if (n >= 2 && d[0] == 0xFF && (d[1] & 0xF8) == 0xF8 &&
      TwoFrames(d, n, MpegAudioFrameLength, MpegAudioHeadersAgree, 4)) {
    return SourceKind::kRefused;
  }
  if (n >= 2 && d[0] == 0x0B && d[1] == 0x77 &&
      TwoFrames(d, n, Ac3FrameLength, Ac3HeadersAgree, 6)) {
    return SourceKind::kRefused;
  }
  return SourceKind::kProgramStream;
}
