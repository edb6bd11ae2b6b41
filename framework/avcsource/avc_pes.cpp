/*
 * Checks a completed PES packet against the bytes held and scans its payload for NAL units.
 * ParseAvcPes proves each length before relying on it and passes the stamps through the caller's
 * unwrapper, which carries state from packet to packet.
 */
#include "avcsource/avc_pes.h"

#include "avcsource/nal_scan.h"
#include "probecommon/es_buffer.h"
#include "probecommon/job_error.h"

int32_t ParseAvcPes(AvcEsBuffer* b, bool last, StampUnwrapper& stamps) {
  const uint8_t* d = b->data;
  const uint32_t used = b->used;
  if (d == nullptr || used < 9) return last ? -7 : -8;
  if (d[0] != 0 || d[1] != 0 || d[2] != 1) return -8;
  const uint32_t header = 9 + uint32_t(d[8]);
  if (header > used) return last ? -7 : -8;
  // Zero declares no length, so nothing is compared. Otherwise the field counts what follows the
  // first 6 bytes: 256 declared needs 262 held, so 200 held gives -8, or -7 when last, and 300
  // gives -8 either way.
  const uint32_t declared = uint32_t(d[4]) << 8 | d[5];
  if (declared != 0) {
    const uint32_t whole = 6 + declared;
    if (whole > used) return last ? -7 : -8;
    if (whole < used) return -8;
  }
  b->headerLength = header;
  b->payloadLength = used - header;
  b->ptsDtsFlags = d[7] & 0xC0;
  int64_t pts = -1, dts = -1;
  if (b->ptsDtsFlags != 0 && !ReadPesPtsDts(d, header, &pts, &dts)) return -8;
  b->pts = stamps.unwrap(pts, gReader.stampAnchor);
  b->dts = stamps.unwrap(dts, gReader.stampAnchor);
  return 1;
}

int32_t LeadingNalOffset(const uint8_t* p, uint32_t n) {
  if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
  if (n >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
  return -1;
}

uint32_t CountDelimiters(const uint8_t* p, uint32_t n) {
  NalWalker walk(p, n);
  const uint8_t* nal;
  size_t size;
  uint32_t count = 0;
  while (walk.next(&nal, &size)) count += NalType(nal) == 9 ? 1 : 0;
  return count;
}
