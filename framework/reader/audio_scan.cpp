/*
 * Finds frame boundaries in buffered audio bytes and hands the frames on to the audio queue. Newly
 * appended bytes enter through ScanAudioFrames, which picks a scan by the kind in gReader or first
 * detects that kind. The MPEG audio, AC-3 and ADTS scans share one search, which keeps its place
 * in the stamped buffer between calls. Completed units are wrapped as PES packets and pass through
 * HandleAudioPes, which keeps the first stamp and queues the payload. CreateAudioEsQueues has to
 * run before any scan, since it makes the buffer and queue and resets the kind.
 */
#include "reader/audio_scan.h"

#include <cstring>

#include "common/job_words.h"
#include "mpa_header_tables.h"
#include "probecommon/es_buffer.h"
#include "reader/audio_frame_tables.h"
#include "reader/reader_state.h"
#include "reader/ts_packet.h"

namespace {

// Holds the longest frame a 13-bit ADTS length can state, 8191 bytes, together with the header
// that follows it.
constexpr uint32_t kDetectBytes = 9216;
// Smaller than kAudioQueueBytes, so a single piece can fit the queue however long the payload is.
constexpr uint32_t kQueuePiece = 65536;

bool gGaveUp = false;

// What the shared search needs to know about a format: how to measure a header, how to tell that
// two belong to the same stream, and how strictly their distance is judged.
struct FrameFormat {
  uint32_t (*length)(const uint8_t*);
  bool (*agree)(const uint8_t*, const uint8_t*);
  uint32_t headerBytes;  // bytes a header needs to be read
  uint32_t backStep;     // how far before new bytes a split header may start
  bool exactDistance;    // ADTS: the next header lies exactly one frame on
};

const FrameFormat kMpegFormat{MpegAudioFrameLength, MpegAudioHeadersAgree, 4, 4, false};
const FrameFormat kAc3Format{Ac3FrameLength, Ac3HeadersAgree, 6, 6, false};
const FrameFormat kAdtsFormat{AdtsFrameLength, AdtsHeadersAgree, 6, 6, true};

// No usable audio in this stream: it is then read like a source without
// an audio stream.
void GiveUpAudio() {
  // Besides dropping the data, this clears the scan position, which would otherwise point into
  // bytes that are gone. With the kind set to none, later calls of ScanAudioFrames return 1 at
  // once.
  StreamReaderState& r = gReader;
  gGaveUp = true;
  r.audioFrameKind = kAudioKindNone;
  StampedEsBuffer* b = r.audioBuffer;
  DropStampedEsBufferFront(b, 0, b->used);
  b->scanState = 0;
  b->unitStart = b->unitEnd = 0;
  r.audioPid = kNoPid;
  UpdateAvStartOffset();
}

int32_t HandOnFrame(bool flush) {
  // Wraps [unitStart, unitEnd) as a PES packet in the reused audioUnit and takes it in at once.
  // Setting used to 0 afterwards empties the unit for the next frame.
  StreamReaderState& r = gReader;
  uint32_t a = 0, z = 0;
  if (BuildEsUnitPes(r.audioBuffer, r.audioUnit, &a, &z, false) != 1) return GetJobResult();
  int32_t rc = HandleAudioPes(r.audioUnit, flush);
  r.audioUnit->used = 0;
  return rc;
}

int32_t ScanFrames(const FrameFormat& f, uint32_t firstOffset, uint32_t endOffset) {
  // scanState 0 means that no header is held; 1 means that unitStart is the candidate start of a
  // frame. A frame is complete only when an agreeing header follows it, so the newest one stays in
  // the buffer until more data or the flush arrives.
  StreamReaderState& r = gReader;
  StampedEsBuffer* b = r.audioBuffer;
  if (firstOffset == 0 && endOffset == 0) {
    // The last frame ends with the data.
    if (b->scanState == 1 && b->used - b->unitStart >= r.frameLength) {
      DropStampedEsBufferFront(b, 0, b->unitStart);
      b->unitStart = 0;
      b->unitEnd = b->used;
      b->scanState = 0;
      return HandOnFrame(true);
    }
    return 1;
  }
  uint32_t end = endOffset;
  uint32_t p;
  // A header may straddle two appends, so the search steps back a little before the new bytes. It
  // never goes back to the held header itself, which would then be compared with itself.
  if (b->scanState == 1 && b->unitStart == firstOffset) {
    p = b->unitStart + 2;
  } else {
    p = firstOffset > f.backStep ? firstOffset - f.backStep : 0;
    if (b->scanState == 1 && p < b->unitStart + 2) p = b->unitStart + 2;
  }
  while (p + f.headerBytes <= end) {
    const uint8_t* d = b->data;
    uint32_t length = f.length(d + p);
    if (length == 0) {
      ++p;
      continue;
    }
    if (b->scanState == 0) {
      // The first header found is only a candidate: its length sets how far on the next header is
      // expected.
      r.frameLength = length;
      b->scanState = 1;
      b->unitStart = p;
      p += 2;
      continue;
    }
    uint32_t distance = p - b->unitStart;
    bool complete = false;
    if (f.exactDistance) {
      if (distance == r.frameLength && f.agree(d + b->unitStart, d + p)) {
        complete = true;
      } else if (distance >= r.frameLength) {
        b->scanState = 0;
        // The candidate was a chance match inside other data. The search resumes one byte behind
        // it, because the true header may lie within the bytes already passed.
        p = b->unitStart + 1;
        continue;
      }
    } else if (distance >= r.frameLength) {
      // Any distance from the frame length upwards is accepted, since the computed length leaves
      // out padding. MPEG audio at 192 kbit/s and 44.1 kHz computes to 626 bytes, but a padded
      // frame has 627.
      if (f.agree(d + b->unitStart, d + p)) {
        complete = true;
      } else {
        b->scanState = 0;
        p = b->unitStart + 1;
        continue;
      }
    }
    if (!complete) {
      ++p;
      continue;
    }
    // Bytes before the frame go first, so that the unit starts at 0; p and end move down by the
    // same amount to keep pointing at the same bytes.
    uint32_t dropped = DropStampedEsBufferFront(b, 0, b->unitStart);
    p -= dropped;
    end -= dropped;
    b->unitStart = 0;
    b->unitEnd = p;
    int32_t rc = HandOnFrame(false);
    if (rc != 1) return rc;
    // The frame has left the buffer, so the header that ended it now stands at 0 and becomes the
    // start of the next frame. scanState stays 1.
    end -= p;
    p = 0;
    b->unitStart = 0;
    // ADTS frames differ in length, so each header sets the distance to its successor. The other
    // formats keep the length of the first frame.
    if (f.exactDistance) r.frameLength = length;
    p = 2;
  }
  b->unitEnd = end;
  // Completed frames leave the buffer, so it can grow past the limit only while no frame boundary
  // is found.
  if (b->used > kAudioSearchLimit) GiveUpAudio();
  return 1;
}

// Two ADTS headers one frame apart, from offset 0.
bool LooksLikeAdts(const uint8_t* d, uint32_t used) {
  for (uint32_t p = 0; p + 6 <= used; ++p) {
    uint32_t length = AdtsFrameLength(d + p);
    if (length == 0) continue;
    if (p + length + 6 > used) continue;
    if (AdtsFrameLength(d + p + length) != 0 && AdtsHeadersAgree(d + p, d + p + length))
      return true;
  }
  return false;
}

// A header whose first valid follower at least one frame on agrees.
bool LooksLikeMpegAudio(const uint8_t* d, uint32_t used) {
  for (uint32_t p = 0; p + 4 <= used; ++p) {
    uint32_t length = MpegAudioFrameLength(d + p);
    if (length == 0) continue;
    for (uint32_t q = p + length; q + 4 <= used; ++q) {
      if (MpegAudioFrameLength(d + q) == 0) continue;
      if (MpegAudioHeadersAgree(d + p, d + q)) return true;
      break;
    }
  }
  return false;
}

// Ignores the offsets of the new bytes, because nothing is dropped while the kind is unknown and
// the buffer still holds everything from the start. Once the kind is known, the whole buffer is
// scanned at once. The stream type set here must be one that HandleAudioPes accepts.
int32_t DetectAudioKind() {
  StreamReaderState& r = gReader;
  StampedEsBuffer* b = r.audioBuffer;
  if (b->used < kDetectBytes) return 1;
  if (LooksLikeAdts(b->data, b->used)) {
    r.audioFrameKind = kAudioKindAdts;
    // A source without a PID gets 0, so that it no longer counts as having no audio.
    if (r.audioPid == kNoPid) r.audioPid = 0;
    r.audioUnit->streamType = 0x0F;
    return ScanAdtsFrames(0, b->used);
  }
  if (LooksLikeMpegAudio(b->data, b->used)) {
    r.audioFrameKind = kAudioKindMpeg;
    if (r.audioPid == kNoPid) r.audioPid = 0;
    r.audioUnit->streamType = 3;
    return ScanMpegAudioFrames(0, b->used);
  }
  // Unlike GiveUpAudio, this leaves AudioScanGaveUp false and audioPid as it was.
  r.audioFrameKind = kAudioKindNone;
  DropStampedEsBufferFront(b, 0, b->used);
  return 1;
}

}  // namespace

uint32_t MpegAudioFrameLength(const uint8_t* h) {
  // Twelve sync bits are required, which leaves out the MPEG-2.5 extension.
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return 0;
  uint32_t layerBits = (h[1] >> 1) & 3;
  uint32_t bitrateIndex = h[2] >> 4;
  uint32_t rateIndex = (h[2] >> 2) & 3;
  if (layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  uint32_t version = (h[1] & 0x08) ? 0 : 1;  // 0 MPEG-1, 1 MPEG-2
  uint32_t layer = 4 - layerBits;            // 1, 2, 3
  const int id = version == 0 ? 1 : 0;
  uint32_t bitrate = uint32_t(mpa_bitrate_kbps(id, int(layer), int(bitrateIndex)));
  uint32_t rate = uint32_t(mpa_sampling_rate(id, int(rateIndex)));
  uint32_t samples = layer == 1 ? 384 : (layer == 3 && version == 1) ? 576 : 1152;
  // The factor 125 turns kbit/s into bytes per second: 192 * 1152 * 125 / 48000 = 576. The padding
  // bit is not counted.
  uint32_t length = bitrate * samples * 125 / rate;
  if (layer == 1) length &= ~3u;
  return length;
}

bool MpegAudioHeadersAgree(const uint8_t* a, const uint8_t* b) {
  // The masks leave out the protection bit and the padding bit, which may change from frame to
  // frame.
  return a[0] == b[0] && (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0xFD) == (b[2] & 0xFD);
}

uint32_t Ac3FrameLength(const uint8_t* h) {
  if (h[0] != 0x0B || h[1] != 0x77) return 0;
  uint32_t fscod = h[4] >> 6;
  uint32_t frmsizecod = h[4] & 0x3F;
  // Rate code 3 is reserved, and the table ends at size code 37; both must be refused before the
  // lookup.
  if (fscod == 3 || frmsizecod > 37) return 0;
  return 2u * kAc3FrameWords[frmsizecod][fscod];
}

// At 44.1 kHz the size code's low bit alternates (frames of one word more
// keep the rate): only rate, bit rate and stream id must agree.
bool Ac3HeadersAgree(const uint8_t* a, const uint8_t* b) {
  return (a[4] & 0xFE) == (b[4] & 0xFE) && a[5] == b[5];
}

uint32_t AdtsFrameLength(const uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return 0;
  // The layer bits are 0 in ADTS and must not be 0 in MPEG audio, so no header passes both tests.
  if (((h[1] >> 1) & 3) != 0) return 0;
  if ((h[2] >> 6) == 3 || ((h[2] >> 2) & 0x0F) > 11) return 0;
  uint32_t length = (uint32_t(h[3] & 3) << 11) | (uint32_t(h[4]) << 3) | (h[5] >> 5);
  return length >= 7 ? length : 0;  // a frame holds at least its header
}

bool AdtsHeadersAgree(const uint8_t* a, const uint8_t* b) {
  // Compares the fixed part of the header and leaves out the length bits, which vary with each
  // frame.
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && (a[3] & 0xC0) == (b[3] & 0xC0);
}

int32_t CreateAudioEsQueues() {
  StreamReaderState& r = gReader;
  // Frees what an earlier job left, so the function may be called again without a leak.
  FreeAudioEsQueues();
  if (CreateStampedEsBuffer(&r.audioBuffer, 16) != 1) return GetJobResult();
  r.frameLength = 672;
  r.lpcmState = 0;
  r.audioFrameKind = kAudioKindUnknown;
  gGaveUp = false;
  return CreateByteQueue(&r.audioQueue, kAudioQueueBytes);
}

void FreeAudioEsQueues() {
  DestroyByteQueue(&gReader.audioQueue);
  FreeStampedEsBuffer(&gReader.audioBuffer);
}

bool AudioScanGaveUp() { return gGaveUp; }

int32_t ScanMpegAudioFrames(uint32_t firstOffset, uint32_t endOffset) {
  return ScanFrames(kMpegFormat, firstOffset, endOffset);
}
int32_t ScanAc3Frames(uint32_t firstOffset, uint32_t endOffset) {
  return ScanFrames(kAc3Format, firstOffset, endOffset);
}
int32_t ScanAdtsFrames(uint32_t firstOffset, uint32_t endOffset) {
  return ScanFrames(kAdtsFormat, firstOffset, endOffset);
}

int32_t ScanLpcmFrames(uint32_t firstOffset, uint32_t endOffset) {
  StampedEsBuffer* b = gReader.audioBuffer;
  // LPCM has no headers to search for, so each append goes on as one unit. The (0, 0) flush ends
  // here, as nothing is held back.
  if (firstOffset >= endOffset) return 1;
  b->unitStart = firstOffset;
  b->unitEnd = endOffset;
  return HandOnFrame(false);
}

int32_t ScanAudioFrames(uint32_t firstOffset, uint32_t endOffset) {
  switch (gReader.audioFrameKind) {
    case kAudioKindMpeg:
      return ScanMpegAudioFrames(firstOffset, endOffset);
    case kAudioKindAc3:
      return ScanAc3Frames(firstOffset, endOffset);
    case kAudioKindAdts:
      return ScanAdtsFrames(firstOffset, endOffset);
    case kAudioKindLpcm:
      return ScanLpcmFrames(firstOffset, endOffset);
    case kAudioKindUnknown:
      if (firstOffset == 0 && endOffset == 0) return 1;
      return DetectAudioKind();
    default:
      return 1;
  }
}

int32_t HandleAudioPes(EsUnit* unit, bool last) {
  StreamReaderState& r = gReader;
  const uint8_t* d = unit->data;
  if (unit->used < 4 || d[0] != 0 || d[1] != 0 || d[2] != 1) return SetErrorBadStream();
  int32_t header = PesHeaderLength(d, unit->used);
  // The last packet may be cut off by the end of input, so a header that cannot be read is an
  // error only before that.
  if (unit->used < 9 || header < 0) return last ? 1 : SetErrorBadStream();
  unit->headerLength = static_cast<uint32_t>(header);
  unit->payloadLength = unit->used - unit->headerLength;
  unit->ptsDtsFlags = d[7] & 0xC0;
  int64_t pts = -1, dts = -1;
  ReadPesPtsDts(d, unit->headerLength, &pts, &dts);
  switch (unit->streamType & 0xFF) {
    case 0x03:
    case 0x04:
    case 0x0F:
    case 0x80:
    case 0x81:
      break;
    default:
      return last ? 1 : SetErrorBadStream();
  }
  if (r.endScan) return 1;
  // Stamps are unwrapped against the shared anchor before use, so that the first audio stamp lies
  // on the same time line as the others.
  unit->pts = r.audioStamps.unwrap(pts, r.stampAnchor);
  unit->dts = r.audioStamps.unwrap(dts, r.stampAnchor);
  if (unit->pts != -1 && r.firstAudioStamp == kUnknownStamp) {
    r.firstAudioStamp = unit->pts;
    if (gInputEnded) UpdateAvStartOffset();
  }
  // Audio ahead of the first stamped packet is dropped, because its time is not known.
  if (r.firstAudioStamp == kUnknownStamp || r.audioReaderEnded) return 1;
  const uint8_t* payload = d + unit->headerLength;
  uint32_t left = unit->payloadLength;
  while (left > 0) {
    // A payload of 150000 bytes goes in as 65536, 65536 and 18928.
    uint32_t n = left < kQueuePiece ? left : kQueuePiece;
    ByteQueuePutWaiting(r.audioQueue, n, payload);
    payload += n;
    left -= n;
  }
  r.audioBytes += unit->payloadLength;
  return 1;
}
