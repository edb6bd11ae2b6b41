#include "common/stamped_es_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "probecommon/es_buffer.h"
#include "probecommon/job_error.h"
#include "probecommon/segmented_file.h"

namespace {

int32_t Grow(StampedEsBuffer* b, uint32_t n, uint32_t step) {
  if (uint64_t(b->used) + n <= b->capacity) return 1;
  uint64_t grown = uint64_t(b->capacity) + (uint64_t(n) + step - 1) / step * step;
  if (grown > INT32_MAX) return SetErrorNoMemory();  // offsets are signed 32-bit
  void* data = realloc(b->data, grown);
  if (data == nullptr) return SetErrorNoMemory();
  b->data = static_cast<uint8_t*>(data);
  b->capacity = static_cast<uint32_t>(grown);
  b->highWater = b->capacity / 4 * 3;
  return 1;
}

}  // namespace

int32_t CreateStampedEsBuffer(StampedEsBuffer** buffer, uint32_t stampCount) {
  *buffer = nullptr;
  if (stampCount == 0) stampCount = 1;
  StampedEsBuffer* b = new (std::nothrow) StampedEsBuffer;
  if (b == nullptr) return SetErrorNoMemory();
  b->stamps = new (std::nothrow) StampEntry[stampCount];
  if (b->stamps == nullptr) {
    delete b;
    return SetErrorNoMemory();
  }
  b->stampCount = stampCount;
  *buffer = b;
  return 1;
}

void FreeStampedEsBuffer(StampedEsBuffer** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  delete[](*buffer)->stamps;
  free((*buffer)->data);
  delete *buffer;
  *buffer = nullptr;
}

int32_t AppendStampedEsBuffer(SegmentedFile* input, StampedEsBuffer* b, uint32_t n,
                              const void* source, int64_t pts, int64_t dts, uint32_t* firstOffset,
                              uint32_t* endOffset) {
  if (Grow(b, n, kStampedAppendStep) != 1) return GetJobResult();
  uint32_t first = b->used;
  if (source != nullptr) {
    if (n > 0) memcpy(b->data + first, source, n);
  } else if (input == nullptr || ReadFileBytes(input, b->data + first, n) != n) {
    return SetErrorEndOfInput();
  }
  b->used = first + n;
  if (firstOffset != nullptr) *firstOffset = first;
  if (endOffset != nullptr) *endOffset = b->used;
  if (pts != -1 || dts != -1) {
    StampEntry& e = b->stamps[b->writeIndex];
    e.pts = pts;
    e.dts = dts;
    e.offset = static_cast<int32_t>(first);
    b->writeIndex = (b->writeIndex + 1) % b->stampCount;
  }
  return 1;
}

uint32_t DropStampedEsBufferFront(StampedEsBuffer* b, uint32_t from, uint32_t to) {
  if (to > b->used) to = b->used;
  if (from >= to) return 0;
  uint32_t count = to - from;
  memmove(b->data + from, b->data + to, b->used - to);
  b->used -= count;
  if (to <= b->unitStart) {
    b->unitStart -= count;
  } else if (from < b->unitStart) {
    b->unitStart = from;
  }
  if (b->unitEnd > from) {
    b->unitEnd = b->unitEnd >= count ? b->unitEnd - count : 0;
    if (b->unitEnd < b->unitStart) b->unitEnd = b->unitStart;
  }
  for (uint32_t i = 0; i < b->stampCount; ++i) {
    StampEntry& e = b->stamps[i];
    if (e.offset == StampEntry::kEmpty) continue;
    if (from != 0 && e.offset < static_cast<int64_t>(from)) continue;
    int64_t moved = int64_t(e.offset) - count;
    if (moved < -0x40000000) {
      e = StampEntry{};
    } else {
      e.offset = static_cast<int32_t>(moved);
    }
  }
  return count;
}

int32_t BuildEsUnitPes(StampedEsBuffer* b, EsUnit* unit, uint32_t* offsetA, uint32_t* offsetB,
                       bool video) {
  int64_t pts = -1, dts = -1;
  StampEntry& e = b->stamps[b->readIndex];
  if (e.offset != StampEntry::kEmpty && e.offset <= static_cast<int64_t>(b->unitStart)) {
    pts = e.pts;
    dts = video ? e.dts : -1;
    e = StampEntry{};
    b->readIndex = (b->readIndex + 1) % b->stampCount;
  }
  uint32_t payload = b->unitEnd > b->used ? b->used : b->unitEnd;
  unit->used = 0;
  if (GrowEsUnit(unit, payload + 19) != 1) return GetJobResult();

  // A DTS is written only beside a PTS.
  bool hasPts = pts != -1;
  bool hasDts = hasPts && dts != -1;
  uint32_t headerData = hasDts ? 10 : hasPts ? 5 : 0;
  uint8_t* p = unit->data;
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  p[3] = video ? 0xE0 : 0xC0;
  uint32_t packetLength = video ? 0 : 3 + headerData + payload;
  if (packetLength > 0xFFFF) packetLength = 0;  // too long to state; 0 means unbounded
  p[4] = static_cast<uint8_t>(packetLength >> 8);
  p[5] = static_cast<uint8_t>(packetLength);
  p[6] = 0x80;
  p[7] = hasDts ? 0xC0 : hasPts ? 0x80 : 0;
  p[8] = static_cast<uint8_t>(headerData);
  if (hasPts) {
    p[9] = hasDts ? 0x30 : 0x20;
    WritePesTimestamp(p + 9, pts);
  }
  if (hasDts) {
    p[14] = 0x10;
    WritePesTimestamp(p + 14, dts);
  }
  uint32_t header = 9 + headerData;
  if (payload > 0) memcpy(p + header, b->data, payload);
  unit->used = header + payload;
  unit->headerLength = header;
  unit->payloadLength = payload;
  unit->ptsDtsFlags = p[7];
  unit->pts = hasPts ? pts : -1;
  unit->dts = hasDts ? dts : -1;

  uint32_t removed = DropStampedEsBufferFront(b, 0, payload);
  if (offsetA != nullptr && offsetB != nullptr && *offsetA < *offsetB) {
    *offsetA = *offsetA >= removed ? *offsetA - removed : 0;
    *offsetB = *offsetB >= removed ? *offsetB - removed : 0;
  }
  return 1;
}
