/*
 * Turns the buffered video stream into picture units and passes them on. SplitVideoEs looks for
 * start codes that may begin a new unit, ExamineVideoUnit decides whether a picture is complete,
 * and EmitVideoUnit wraps it as a PES unit for HandleVideoUnit, which picks the handler by mode.
 * Nearly everything is shared through gReader, including scan progress, field pairing and start
 * state. A handler takes over the unit it is given, and 1 means carry on. CreateSeqVideoQueue has
 * to run before HandleVideoPesSeq, which puts units into that queue.
 */
#include "reader/video_cutting.h"

#include <cstdlib>
#include <cstring>

#include "common/job_words.h"
#include "probecommon/es_buffer.h"
#include "probecommon/frame_rate.h"
#include "reader/camera_metadata.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"
#include "reader/ts_packet.h"

namespace {

constexpr uint32_t kWaitStepMs = 250;

int64_t InputPosition() {
  return gReader.input != nullptr ? static_cast<int64_t>(TellFile(gReader.input)) : 0;
}

// Sequence header, GOP header and picture. Slices and extensions are no cut points, so they stay
// with the header they follow.
bool IsCutCode(uint8_t code) { return code == 0xB3 || code == 0xB8 || code == 0x00; }

// Offset of the next 00 00 01 xx with a cut code at or after from whose
// four bytes end before end, or -1.
int64_t FindCutCode(const uint8_t* d, uint32_t from, uint32_t end) {
  for (uint32_t i = from; i + 4 <= end; ++i) {
    // A third byte above 1 can't be part of 00 00 01, which rules out a start at i, i + 1 and i +
    // 2; with the loop's own step the scan moves three bytes.
    if (d[i + 2] > 1) {
      i += 2;
      continue;
    }
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && IsCutCode(d[i + 3])) return i;
  }
  return -1;
}

// Payload offset of the code byte of the picture header, or -1.
int32_t FindPictureCode(const EsUnit* unit) {
  int32_t at = FindStartCode(unit, 0);
  while (at >= 0) {
    const uint8_t* p = unit->data + unit->headerLength;
    if (p[at] == 0x00 && uint32_t(at) + 2 < unit->payloadLength) {
      // The coding type sits in three bits behind the 10-bit temporal reference. Types other than
      // I, P and B are passed over and the search goes on.
      uint32_t type = (p[at + 2] >> 3) & 7;
      if (type >= 1 && type <= 3) return at;
    }
    at = FindStartCode(unit, at + 1);
  }
  return -1;
}

// The picture_structure of a picture coding extension between the picture
// header at pic and the first slice of [pic, end); 3 (a frame) when there
// is none.
uint32_t PictureStructure(const uint8_t* d, uint32_t pic, uint32_t end) {
  for (uint32_t i = pic + 4; i + 7 <= end; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    uint8_t code = d[i + 3];
    // The coding extension comes before the slices, so the first slice ends the search without
    // scanning the picture data.
    if (code >= 0x01 && code <= 0xAF) break;
    if (code == 0xB5 && (d[i + 4] >> 4) == 8) return d[i + 6] & 3;
  }
  return 3;
}

bool HasSequenceExtension(const uint8_t* d, uint32_t from, uint32_t end) {
  for (uint32_t i = from + 4; i + 5 <= end; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB5) {
      uint32_t id = d[i + 4] >> 4;
      // The first extension found decides: only a sequence or sequence display extension marks the
      // stream as MPEG-2.
      return id == 1 || id == 2;
    }
  }
  return false;
}

int32_t EmitVideoUnit() {
  StreamReaderState& r = gReader;
  StampedEsBuffer* b = r.videoBuffer;
  uint32_t a = 0, z = 0;
  if (BuildEsUnitPes(b, r.videoUnit, &a, &z, true) != 1) return GetJobResult();
  r.unitPosition = InputPosition();
  EsUnit* next = nullptr;
  // The replacement is made before the full unit is handed over, because the handler may release
  // that unit. If creation fails, r.videoUnit still owns the full one.
  if (CreateEsUnit(&next, r.videoUnit) != 1) return GetJobResult();
  EsUnit* full = r.videoUnit;
  r.videoUnit = next;
  return HandleVideoUnit(full, false);
}

// Looks at the unit [unitStart, unitEnd) by its start code; a whole
// picture (or field pair) goes on with everything before it.
int32_t ExamineVideoUnit() {
  StreamReaderState& r = gReader;
  StampedEsBuffer* b = r.videoBuffer;
  const uint8_t* d = b->data;
  uint32_t start = b->unitStart;
  uint32_t end = b->unitEnd;
  if (end < start + 4) return 1;
  uint8_t code = d[start + 3];
  if (code == 0xB3) {
    // Decided once, at the first sequence header. The unit reaches to the next cut code, so an
    // extension behind the header lies inside it.
    if (r.mpegVersion == 0) r.mpegVersion = HasSequenceExtension(d, start, end) ? 2 : 1;
    r.fieldBits = 0;
  } else if (code == 0xB8) {
    r.fieldBits = 0;
  } else if (code == 0x00) {
    bool emit = true;
    if (r.mpegVersion == 2) {
      // Single fields carry structure 1 or 2 and a frame carries 3. A first field alone leaves 1
      // or 2 and waits; its partner makes 1 | 2 = 3 and sends both as one unit.
      r.fieldBits |= PictureStructure(d, start, end);
      emit = r.fieldBits == 3;
    }
    if (emit) {
      r.fieldBits = 0;
      int32_t rc = EmitVideoUnit();
      b->unitStart = 0;
      return rc;
    }
  }
  // Nothing is sent yet: headers and a lone first field stay in the buffer and go out with the
  // picture that completes them. Only the start of the piece under examination moves on.
  b->unitStart = end;
  return 1;
}

int64_t FramesToTicks(int64_t frames) {
  const StreamReaderState& r = gReader;
  // Ticks of the 90 kHz clock. At 30000/1001 three frames give 3 * 1001 * 90000 / 30000 = 9009.
  // The multiplication comes first to keep the fraction, and frameRateNum must not be zero.
  return frames * int64_t(r.frameRateDen) * 90000 / int64_t(r.frameRateNum);
}

}  // namespace

bool FrameRateFromCode(uint32_t code, uint32_t* num, uint32_t* den) {
  return MpegFrameRate(code, num, den);
}

int32_t FindStartCode(const EsUnit* unit, int32_t offset) {
  if (offset < 0) return -1;
  const uint8_t* p = unit->data + unit->headerLength;
  uint32_t n = unit->payloadLength;
  for (uint32_t i = static_cast<uint32_t>(offset); i + 4 <= n; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return static_cast<int32_t>(i + 3);
  }
  return -1;
}

uint32_t HighestSliceCode(const EsUnit* unit) {
  // Counting begins at the picture header when there is one, otherwise at the start of the
  // payload.
  int32_t at = FindPictureCode(unit);
  uint32_t highest = 0;
  const uint8_t* p = unit->data + unit->headerLength;
  for (at = FindStartCode(unit, at < 0 ? 0 : at); at >= 0; at = FindStartCode(unit, at + 1)) {
    uint8_t code = p[at];
    if (code >= 0x01 && code <= 0xAF && code > highest) highest = code;
  }
  return highest;
}

int32_t ParsePictureUnit(EsUnit* unit, bool last, bool checkSlices) {
  StreamReaderState& r = gReader;
  const uint8_t* d = unit->data;
  // A unit that can't be parsed is normal at the end of the stream (0) and an error elsewhere.
  // Either way it is released, so callers must not touch it unless the result is 1.
  auto giveUp = [&]() -> int32_t {
    if (!last) {
      ReleaseEsUnit(unit);
      return SetErrorBadStream();
    }
    ReleaseEsUnit(unit);
    return 0;
  };
  if (unit->used >= 3 && !(d[0] == 0 && d[1] == 0 && d[2] == 1)) {
    ReleaseEsUnit(unit);
    return SetErrorBadStream();
  }
  // The test for 9 bytes comes first because d[7] and d[8] are read from here on.
  if (unit->used < 9 || unit->used < 9u + d[8]) return giveUp();
  int32_t header = PesHeaderLength(d, unit->used);
  if (header < 0) return giveUp();
  unit->headerLength = static_cast<uint32_t>(header);
  unit->payloadLength = unit->used - unit->headerLength;
  unit->ptsDtsFlags = d[7] & 0xC0;
  int64_t pts = -1, dts = -1;
  ReadPesPtsDts(d, unit->headerLength, &pts, &dts);
  unit->pts = r.videoStamps.unwrap(pts, r.stampAnchor);
  unit->dts = r.videoStamps.unwrap(dts, r.stampAnchor);

  uint8_t* p = unit->data + unit->headerLength;
  unit->pictureFlags = 0;
  bool found = false;
  // Collects the headers in front of the picture in pictureFlags: 1 for a sequence header, 0x80
  // for a GOP header, 0x40 for a closed GOP, 0x20 for a broken link. The walk stops at the first
  // valid picture header.
  for (int32_t at = FindStartCode(unit, 0); at >= 0; at = FindStartCode(unit, at + 1)) {
    uint32_t rest = unit->payloadLength - static_cast<uint32_t>(at);
    uint8_t code = p[at];
    if (code == 0xB3) {
      unit->pictureFlags |= 1;
    } else if (code == 0xB8 && rest >= 5) {
      r.pictureCounter = 0;
      // A reference into the payload: the broken link bit is noted in pictureFlags and then
      // cleared in the stream itself, so later readers must ask the flag.
      uint8_t& flags = p[at + 4];
      unit->pictureFlags |= 0x80;
      if (flags & 0x40) unit->pictureFlags |= 0x40;
      if (flags & 0x20) unit->pictureFlags |= 0x20;
      flags &= ~0x20;
      r.trBase = 0;
    } else if (code == 0x00 && rest >= 3) {
      uint32_t type = (p[at + 2] >> 3) & 7;
      if (type >= 1 && type <= 3) {
        // Ten bits over two bytes: 0x01 and 0x80 give 4 + 2 = 6.
        unit->temporalRef = (uint32_t(p[at + 1]) << 2) | (p[at + 2] >> 6);
        unit->pictureType = type;
        found = true;
        break;
      }
    }
  }
  if (!found) return giveUp();
  // Fewer or more slices than the stored count means the final picture is not whole, so it is
  // dropped quietly.
  if (last && checkSlices && HighestSliceCode(unit) != r.sliceCount) {
    ReleaseEsUnit(unit);
    return 0;
  }
  unit->info.timestamp = unit->pts;
  return 1;
}

int32_t InsertSequenceHeader(EsUnit* unit) {
  const std::vector<uint8_t>& seq = gReader.sequenceHeader;
  if ((unit->pictureFlags & 1) != 0 || seq.empty()) return 1;
  uint32_t size = unit->headerLength + static_cast<uint32_t>(seq.size()) + unit->payloadLength;
  // The old block is freed only after the new one is filled, so a failed allocation leaves the
  // unit usable. Pointers and offsets into the payload taken before this call no longer hold
  // afterwards.
  auto* block = static_cast<uint8_t*>(malloc(size));
  if (block == nullptr) return SetErrorNoMemory();
  memcpy(block, unit->data, unit->headerLength);
  memcpy(block + unit->headerLength, seq.data(), seq.size());
  memcpy(block + unit->headerLength + seq.size(), unit->data + unit->headerLength,
         unit->payloadLength);
  free(unit->data);
  unit->data = block;
  unit->used = unit->capacity = size;
  unit->payloadLength += static_cast<uint32_t>(seq.size());
  return 1;
}

int32_t SplitVideoEs(uint32_t firstOffset, uint32_t endOffset) {
  StreamReaderState& r = gReader;
  StampedEsBuffer* b = r.videoBuffer;
  bool flush = firstOffset == 0 && endOffset == 0;
  if (flush) {
    if (b->scanState == 1) {
      // No further start code will come, so the end of the buffered bytes closes the last unit.
      b->unitEnd = b->used;
      int32_t rc = ExamineVideoUnit();
      if (rc != 1) return rc;
    }
    if (r.gopMode && !r.endScan) {
      EsUnit* unit = r.videoUnit;
      EsUnit* empty = nullptr;
      if (CreateEsUnit(&empty, unit) != 1) return GetJobResult();
      r.videoUnit = empty;
      return HandleVideoPesGop(unit, true);
    }
    return 1;
  }
  // unitEnd remembers how far the scan came; a start code split by the
  // previous append is found again from three bytes before it.
  uint32_t from = b->unitEnd > 3 ? b->unitEnd - 3 : 0;
  // Starts behind the current unit's own start code, which would otherwise be found again as its
  // end.
  if (b->scanState == 1 && from < b->unitStart + 4) from = b->unitStart + 4;
  for (;;) {
    int64_t at = FindCutCode(b->data, from, b->used);
    if (at < 0) {
      b->unitEnd = b->used;
      return 1;
    }
    if (b->scanState == 0) {
      // Bytes in front of the first cut code belong to no complete unit and are dropped. From then
      // on a unit starts at offset 0.
      DropStampedEsBufferFront(b, 0, static_cast<uint32_t>(at));
      b->unitStart = 0;
      b->unitEnd = 0;
      b->scanState = 1;
      from = 4;
      continue;
    }
    b->unitEnd = static_cast<uint32_t>(at);
    int32_t rc = ExamineVideoUnit();
    if (rc != 1) return rc;
    // The unit start has moved, so the end mark follows it and the scan resumes behind the four
    // bytes of the next start code.
    b->unitEnd = b->unitStart;
    from = b->unitStart + 4;
  }
}

int32_t HandleVideoUnit(EsUnit* unit, bool last) {
  // The end scan goes first: it wins even when GOP mode is set.
  if (gReader.endScan) return HandleVideoPesProbe(unit, last);
  if (gReader.gopMode) return HandleVideoPesGop(unit, last);
  return HandleVideoPesSeq(unit, last);
}

int32_t HandleVideoPesProbe(EsUnit* unit, bool last) {
  StreamReaderState& r = gReader;
  int32_t rc = ParsePictureUnit(unit, last, false);
  // A last unit that was given up returns 0, which is no failure here; only negative results go
  // up.
  if (rc != 1) return rc < 0 ? rc : 1;
  int64_t latest = r.lastVideoStamp;
  if (unit->pts != -1) {
    if (latest == kUnknownStamp || unit->pts > latest) {
      r.lastVideoStamp = unit->pts;
      r.lastProbeTr = unit->temporalRef;
    }
  } else if (latest != kUnknownStamp && unit->temporalRef > r.lastProbeTr) {
    // Without a stamp the time is carried on from the latest one by temporal reference: from 2 to
    // 5 adds three frames. Pictures shown earlier than the latest leave it unchanged.
    r.lastVideoStamp = latest + FramesToTicks(unit->temporalRef - r.lastProbeTr);
    r.lastProbeTr = unit->temporalRef;
  }
  ReleaseEsUnit(unit);
  return 1;
}

int32_t CreateSeqVideoQueue() {
  StreamReaderState& r = gReader;
  FreeSeqVideoQueue();
  uint32_t fps = (r.frameRateNum + r.frameRateDen / 2) / r.frameRateDen;
  if (fps == 0) fps = 1;
  r.startState = 0;
  r.skipB = 0;
  r.trBase = 0;
  r.displayCountIndex = 0;
  // At 30 frames per second the queue holds 60 pointers and the reserve is 60 - 32 / 4 = 52. Once
  // the reserve applies, a put needs 53 free places, so about a quarter second, 8 units, is
  // queued.
  r.seqQueueReserve = (2 * fps - (fps + 2) / 4) * kPointerBytes;
  r.displayCountRing.assign(fps * 4, 1);
  // Room for two seconds of pictures.
  return CreateByteQueue(&r.seqVideoQueue, 2 * fps * kPointerBytes);
}

void FreeSeqVideoQueue() {
  StreamReaderState& r = gReader;
  ByteQueue* q = r.seqVideoQueue;
  if (q == nullptr) return;
  // The queue holds bare pointers, so the units behind them must be released before it is
  // destroyed.
  while (q->stored.load() >= kPointerBytes) {
    EsUnit* unit = nullptr;
    ByteQueueGet(q, &unit, kPointerBytes);
    ReleaseEsUnit(unit);
  }
  DestroyByteQueue(&r.seqVideoQueue);
}

int32_t HandleVideoPesSeq(EsUnit* unit, bool last) {
  StreamReaderState& r = gReader;
  int32_t rc = ParsePictureUnit(unit, last, true);
  if (rc != 1) return rc < 0 ? rc : 1;
  bool isI = unit->pictureType == 1;
  bool isB = unit->pictureType == 3;
  bool gopHeader = (unit->pictureFlags & 0x80) != 0;
  bool closed = (unit->pictureFlags & 0x40) != 0;
  bool broken = (unit->pictureFlags & 0x20) != 0;
  bool canStart = isI && gopHeader && (!r.sequenceHeader.empty() || (unit->pictureFlags & 1));

  if (r.cameraMetadataWanted &&
      (r.probeCamera[0] != -1 || r.probeCamera[1] != -1 || r.probeCamera[2] != -1)) {
    GetPictureTimecode(unit, r.probeCamera[0] != -1 ? &unit->info.timeCode : nullptr,
                       r.probeCamera[1] != -1 ? &unit->info.userWord : nullptr,
                       r.probeCamera[2] != -1 ? &unit->info.date : nullptr,
                       r.probeCamera[3] != -1 ? &unit->info.time : nullptr);
  }
  ++r.pictureCounter;

  uint32_t displayExtra = 0;
  int32_t state = r.startState;
  if (state == 0) {
    r.gopBytes = 0;
    if (!canStart) {
      ReleaseEsUnit(unit);
      return 1;
    }
    if (InsertSequenceHeader(unit) != 1) {
      ReleaseEsUnit(unit);
      return -2;
    }
    r.gopStartPosition = r.unitPosition;
    r.startState = 1;
    if (unit->pts != -1) r.firstVideoStamp = unit->pts;
    r.firstIPictureTr = unit->temporalRef;
    if (!(closed && !broken)) {
      r.startedMidFile = 1;
      r.skipB = 1;
      r.trBase = unit->temporalRef;
    }
    UpdateAvStartOffset();
  } else if (state == 1) {
    if (isB && r.skipB) {
      ReleaseEsUnit(unit);
      return 1;
    }
    if (isB && !r.startedMidFile) {
      int64_t first = r.firstVideoStamp;
      if (unit->pts != -1) {
        if (first == kUnknownStamp || unit->pts < first) r.firstVideoStamp = unit->pts;
      } else if (unit->temporalRef == 0 && r.firstIPictureTr != 0 && first != kUnknownStamp) {
        r.firstVideoStamp = first - FramesToTicks(r.firstIPictureTr);
        r.firstIPictureTr = 0;
      }
    }
    if (!isB) {
      r.startState = 2;
      r.skipB = 0;
    }
    UpdateAvStartOffset();
  } else {
    if (state == 2 && canStart) {
      r.startState = 3;
      r.gopBytes = InputPosition() - r.gopStartPosition;
    }
    UpdateAvStartOffset();
    if (isI && gopHeader && broken) {
      r.skipB = 1;
      r.trBase = unit->temporalRef;
      displayExtra = unit->temporalRef;
    } else if (!isB) {
      r.skipB = 0;
    } else if (r.skipB) {
      ReleaseEsUnit(unit);
      return 1;
    }
  }

  if (!r.displayCountRing.empty()) {
    r.displayCountRing[r.displayCountIndex] = static_cast<uint8_t>(displayExtra + 1);
    r.displayCountIndex = (r.displayCountIndex + 1) % r.displayCountRing.size();
  }
  // Searched anew because an inserted sequence header shifts the payload.
  int32_t pic = FindPictureCode(unit);
  if (pic >= 0) {
    uint8_t* p = unit->data + unit->headerLength + pic;
    // Modulo 1024, the range of the 10-bit field: reference 5 with base 2 becomes 3. The write
    // below keeps the low six bits of the second byte, which hold the picture type.
    uint32_t tr = (unit->temporalRef - r.trBase) & 0x3FF;
    p[1] = static_cast<uint8_t>(tr >> 2);
    p[2] = static_cast<uint8_t>((p[2] & 0x3F) | ((tr & 3) << 6));
    unit->temporalRef = tr;
  }

  ByteQueue* q = r.seqVideoQueue;
  for (;;) {
    // The reserve counts only once the audio/video offset is known; until then the queue may fill
    // up completely.
    uint32_t need = kPointerBytes + (r.avStartOffset != kUnknownStamp ? r.seqQueueReserve : 0);
    // Without this a need larger than the whole queue would wait forever.
    if (need > q->capacity) need = kPointerBytes;
    if (q->free.load() >= need) break;
    if (!JobKeepsRunning()) {
      ReleaseEsUnit(unit);
      return 1;
    }
    q->spaceEvent.wait(kWaitStepMs);
    // The offset may become known during the wait, which changes the space needed on the next
    // round.
    UpdateAvStartOffset();
  }
  // Only the pointer is stored. From here the unit belongs to the queue and must not be released
  // here.
  ByteQueuePut(q, &unit, kPointerBytes);
  ++r.queuedUnits;
  return 1;
}
