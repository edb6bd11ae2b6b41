#include <cstring>

#include "avcsource/avc_pes.h"
#include "avcsource/ts_demux.h"
#include "probecommon/job_error.h"

namespace {

// Checks a PES that must be whole: 1, 0 when it is cut short, -8.
int32_t WholePes(const AvcEsBuffer* b, uint32_t* header) {
  const uint8_t* d = b->data;
  if (d == nullptr || b->used < 9 || d[0] != 0 || d[1] != 0 || d[2] != 1) return -8;
  *header = 9 + uint32_t(d[8]);
  if (*header > b->used) return 0;
  const uint32_t declared = uint32_t(d[4]) << 8 | d[5];
  if (declared != 0 && 6 + declared != b->used) return 6 + declared > b->used ? 0 : -8;
  return 1;
}

// The offset of the start code (its leading zero of a four-byte code
// included) of the next NAL unit at or after from whose type is in mask;
// n when there is none. The scan stays inside [0, n).
uint32_t NextNalOf(const uint8_t* p, uint32_t n, uint32_t from, uint32_t mask) {
  for (uint32_t i = from; i + 3 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    if (mask & (1u << (p[i + 3] & 0x1F))) return i > from && p[i - 1] == 0 ? i - 1 : i;
  }
  return n;
}

bool StartsWithNal(const uint8_t* p, uint32_t n, int type) {
  const int32_t at = LeadingNalOffset(p, n);
  return at >= 0 && uint32_t(at) < n && (p[at] & 0x1F) == type;
}

}  // namespace

int32_t MergeMvcViewPes(AvcEsBuffer** out, AvcEsBuffer* base, AvcEsBuffer* dependent, bool last) {
  *out = nullptr;
  uint32_t baseHeader = 0, depHeader = 0;
  const int32_t baseWhole = WholePes(base, &baseHeader);
  const int32_t depWhole = WholePes(dependent, &depHeader);
  int32_t rc = 1;
  AvcEsBuffer* joined = nullptr;
  if (baseWhole == 0 && last) {
    rc = 1;  // the stream ended inside it: dropped
  } else if (baseWhole != 1 || depWhole != 1) {
    rc = -8;
  } else {
    const uint8_t* b = base->data + baseHeader;
    const uint32_t bn = base->used - baseHeader;
    const uint8_t* q = dependent->data + depHeader;
    const uint32_t qn = dependent->used - depHeader;
    if (!StartsWithNal(b, bn, 9) || !StartsWithNal(q, qn, 24)) {
      rc = -8;
    } else if (CloneAvcEsBuffer(&joined, base) != 1 ||
               GrowEsUnit(joined, baseHeader + bn + qn) != 1) {
      rc = GetJobResult();
    } else {
      memcpy(joined->data, base->data, baseHeader);
      joined->data[4] = 0;
      joined->data[5] = 0;
      uint32_t used = baseHeader;
      constexpr uint32_t kBaseEnds = 1u << 9 | 1u << 10 | 1u << 11;
      constexpr uint32_t kDepEnds = 1u << 24 | 1u << 10;
      uint32_t bAt = 0, qAt = 0;
      while (bAt < bn && qAt < qn) {
        // Each segment runs from its delimiter to the next one of its side.
        const uint32_t bEnd = NextNalOf(b, bn, bAt + 3, kBaseEnds);
        const uint32_t qEnd = NextNalOf(q, qn, qAt + 3, kDepEnds);
        memcpy(joined->data + used, b + bAt, bEnd - bAt);
        used += bEnd - bAt;
        memcpy(joined->data + used, q + qAt, qEnd - qAt);
        used += qEnd - qAt;
        bAt = bEnd;
        qAt = qEnd;
      }
      joined->used = used;
      joined->headerLength = baseHeader;
      joined->payloadLength = used - baseHeader;
    }
  }
  ReleaseEsUnit(base);
  ReleaseEsUnit(dependent);
  if (rc != 1) {
    ReleaseEsUnit(joined);
    return rc;
  }
  *out = joined;
  return 1;
}
