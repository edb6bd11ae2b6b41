#include "avcsource/video_pes_handler.h"

#include <cstring>
#include <new>
#include <vector>

#include "avcsource/access_unit_queue.h"
#include "avcsource/avc_gop_reader.h"
#include "avcsource/avc_pes.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/mdpm.h"
#include "avcsource/nal_scan.h"
#include "avcsource/slice_picture_type.h"
#include "avcsource/ts_demux.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"

namespace {

constexpr uint32_t kDelimiterBytes = 6;

std::vector<NalRef> UnitNals(const uint8_t* p, uint32_t n) {
  std::vector<NalRef> nals;
  NalWalker walk(p, n);
  const uint8_t* nal;
  size_t size;
  while (walk.next(&nal, &size)) nals.push_back({nal, static_cast<uint32_t>(size)});
  return nals;
}

// A delimiter in front of a unit that has none, so that every later stage
// finds the unit as a camcorder writes it. 1 or -2.
int32_t InsertDelimiter(AvcEsBuffer* unit, uint32_t type) {
  if (GrowEsUnit(unit, kDelimiterBytes) != 1) return GetJobResult();
  uint8_t* payload = unit->data + unit->headerLength;
  memmove(payload + kDelimiterBytes, payload, unit->used - unit->headerLength);
  // primary_pic_type and the stop bit that ends the delimiter.
  const uint8_t delimiter[kDelimiterBytes] = {0, 0, 0, 1, 9, uint8_t(type << 5 | 0x10)};
  memcpy(payload, delimiter, kDelimiterBytes);
  unit->used += kDelimiterBytes;
  unit->payloadLength += kDelimiterBytes;
  // The PES length no longer describes the bytes when it would overflow.
  const uint32_t declared = uint32_t(unit->data[4]) << 8 | unit->data[5];
  const uint32_t grown = declared + kDelimiterBytes;
  const uint32_t length = declared != 0 && grown <= 0xFFFF ? grown : 0;
  unit->data[4] = uint8_t(length >> 8);
  unit->data[5] = uint8_t(length);
  return 1;
}

}  // namespace

// The PES and delimiter checks; the picture type in *type. 1 or the code.
int32_t CheckAvcVideoUnit(AvcEsBuffer* unit, bool last, uint32_t* type) {
  const int32_t rc = ParseAvcPes(unit, last, gReader.videoStamps);
  if (rc != 1) return rc;
  unit->info.timestamp = unit->pts;
  uint8_t* p = unit->data + unit->headerLength;
  const uint32_t n = AvcPayloadLength(unit);
  const int32_t at = LeadingNalOffset(p, n);
  if (at < 0 || uint32_t(at) + 1 >= n) return -8;
  const bool delimited = (p[at] & 0x1F) == 9;
  if (delimited && p[at + 1] >> 5 <= 2) {
    *type = p[at + 1] >> 5;
  } else {
    // No delimiter, or one that allows every slice type (multiplexers put
    // 0xF0 in front of units that lack one): the slices decide.
    std::vector<NalRef> nals;
    try {
      nals = UnitNals(p, n);
    } catch (const std::bad_alloc&) {
      return SetErrorNoMemory();
    }
    if (CountPictureStarts(nals) == 0) return -8;
    *type = PictureTypeOfSlices(nals);
    if (delimited) {
      p[at + 1] = uint8_t(*type << 5 | (p[at + 1] & 0x1F));
    } else if (InsertDelimiter(unit, *type) != 1) {
      return GetJobResult();
    }
  }
  unit->pictureType = *type;
  return 1;
}

void RaiseAvcLastStamp(int64_t pts) {
  if (pts < 0) return;
  std::atomic<int64_t>& last = gReader.lastVideoStamp;
  const int64_t held = last.load();
  if (held == kUnknownStamp || pts > held) last = pts;
}

void ReadAvcCameraWords(AvcEsBuffer* unit) {
  const int32_t items = gAvcCameraItems.load();
  if (gAvcCameraMetadata.load() == 0 || items == 0) return;
  PictureInfo& i = unit->info;
  ReadMdpm(unit, (items & 1) ? &i.timeCode : nullptr, (items & 2) ? &i.userWord : nullptr,
           (items & 4) ? &i.date : nullptr, (items & 4) ? &i.time : nullptr);
}

// The first slice of a non-IDR unit comes before any IDR slice.
bool StartsWithNonIdrSlice(const AvcEsBuffer* unit) {
  NalWalker walk(AvcPayload(unit), AvcPayloadLength(unit));
  const uint8_t* nal;
  size_t size;
  while (walk.next(&nal, &size)) {
    const int t = NalType(nal);
    if (t == 5) return false;
    if (t == 1) return true;
  }
  return false;
}

bool AvcSourceInterlaced() { return gAvcFirstScanWord.load() == 0; }

// A unit that holds one field of a picture whose second field follows in
// the next unit. A frame picture (MBAFF among them) stands alone even
// with a single delimiter.
bool IsAvcFirstFieldOnly(const AvcEsBuffer* unit) {
  const AvcDemuxState& d = gAvcDemux;
  const uint8_t* p = AvcPayload(unit);
  const uint32_t n = AvcPayloadLength(unit);
  if (CountDelimiters(p, n) >= 2 || !d.spsKnown) return false;
  // Units without delimiters of their own carry one in front only: a
  // second slice at macroblock 0 is the second field.
  std::vector<NalRef> nals;
  try {
    nals = UnitNals(p, n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (CountPictureStarts(nals) >= 2) return false;
  return FirstSliceIsField(p, n, d.sps) == 1;
}

void LearnAvcSps(const AvcEsBuffer* unit) {
  AvcDemuxState& d = gAvcDemux;
  NalWalker walk(AvcPayload(unit), AvcPayloadLength(unit));
  const uint8_t* nal;
  size_t size;
  while (walk.next(&nal, &size)) {
    if (NalType(nal) == 7) {
      d.spsKnown = ParseSpsNal(nal, size, &d.sps);
      return;
    }
  }
}

// Appends the payload of second to first; second is released. 1 or -2.
int32_t AppendAvcField(AvcEsBuffer* first, AvcEsBuffer* second) {
  const uint8_t* p = AvcPayload(second);
  const uint32_t n = AvcPayloadLength(second);
  // The joined unit's PES length no longer describes its bytes.
  first->data[4] = 0;
  first->data[5] = 0;
  int32_t rc = 1;
  if (n > 0) {
    if (GrowEsUnit(first, n) != 1) {
      rc = GetJobResult();
    } else {
      memcpy(first->data + first->used, p, n);
      first->used += n;
      first->payloadLength += n;
    }
  }
  ReleaseEsUnit(second);
  return rc;
}

int64_t AvcReaderPosition() {
  return gReader.input != nullptr ? int64_t(TellFile(gReader.input)) : 0;
}

namespace {

constexpr uint32_t kTypeI = 0, kTypeB = 2;

// States 1 to 3 and the queue; ownership of unit passes.
int32_t RunAndQueue(AvcEsBuffer* unit, uint32_t type) {
  StreamReaderState& r = gReader;
  AvcDemuxState& d = gAvcDemux;
  if (d.startState == 1) {
    if (type == kTypeB && d.leadingDrop) {
      ReleaseEsUnit(unit);
      return 1;
    }
    if (!d.openStart && unit->pts >= 0 && unit->pts < r.firstVideoStamp.load()) {
      r.firstVideoStamp = unit->pts;
    }
    if (type != kTypeB) {
      d.startState = 2;
      d.leadingDrop = false;
    }
  } else if (d.startState == 2 && type == kTypeI) {
    d.startState = 3;
    r.gopBytes = AvcReaderPosition() - d.firstUnitPosition;
  }
  UpdateAvStartOffset();
  if (gReaderStopRequest.load() != 0) {
    // The collection is over: nothing waits for the unit any more.
    ReleaseEsUnit(unit);
    return 1;
  }
  return QueueAccessUnit(unit);
}

}  // namespace

int32_t HandleVideoPesAvc(AvcEsBuffer* unit, bool last) {
  StreamReaderState& r = gReader;
  AvcDemuxState& d = gAvcDemux;
  if (unit == nullptr) {
    // The end of the input with a first field held.
    AvcEsBuffer* held = d.heldField;
    d.heldField = nullptr;
    if (held == nullptr) return 1;
    if (d.startState == 9) d.startState = 1;
    return RunAndQueue(held, d.heldType);
  }
  uint32_t type = 0;
  int32_t rc = CheckAvcVideoUnit(unit, last, &type);
  if (rc != 1) {
    ReleaseEsUnit(unit);
    return SetJobError(rc);
  }
  RaiseAvcLastStamp(unit->pts);
  ReadAvcCameraWords(unit);

  if (AvcSourceInterlaced() && d.startState > 0) {
    if (d.heldField != nullptr) {
      AvcEsBuffer* held = d.heldField;
      if (unit->pts <= held->pts) {
        gAvcSource.fieldPairingFailed = 1;
        ReleaseEsUnit(unit);
        return SetErrorDemux();
      }
      d.heldField = nullptr;
      if (AppendAvcField(held, unit) != 1) {
        ReleaseEsUnit(held);
        return GetJobResult();
      }
      unit = held;
      type = d.heldType;
      if (d.startState == 9) d.startState = 1;
      return RunAndQueue(unit, type);
    }
    if (IsAvcFirstFieldOnly(unit)) {
      d.heldField = unit;
      d.heldType = type;
      return 1;
    }
  }

  if (d.startState == 0) {
    if (type != kTypeI || !HasSpsThenPps(unit)) {
      ReleaseEsUnit(unit);
      return 1;
    }
    LearnAvcSps(unit);
    d.firstUnitPosition = AvcReaderPosition();
    r.firstVideoStamp = unit->pts >= 0 ? unit->pts : 0;
    d.startState = 1;
    d.openStart = r.startedMidFile != 0 || StartsWithNonIdrSlice(unit);
    if (d.openStart) {
      d.leadingDrop = true;
      UpdateAvStartOffset();
    }
    if (AvcSourceInterlaced() && IsAvcFirstFieldOnly(unit)) {
      d.heldField = unit;
      d.heldType = kTypeI;
      d.startState = 9;
      return 1;
    }
    UpdateAvStartOffset();
    return QueueAccessUnit(unit);
  }
  return RunAndQueue(unit, type);
}

int32_t ParseVideoPesHeaderTs(AvcEsBuffer* unit, bool last) {
  uint32_t type = 0;
  const int32_t rc = CheckAvcVideoUnit(unit, last, &type);
  if (rc == 1) RaiseAvcLastStamp(unit->pts);
  ReleaseEsUnit(unit);
  // The scan starts anywhere and ends with the file: only a damaged unit
  // inside it is an error.
  if (rc == 1 || last) return 1;
  return SetJobError(rc);
}

int32_t HandleVideoUnitAvc(AvcEsBuffer* unit, bool last) {
  if (gAvcSource.tailScan.load() != 0) return ParseVideoPesHeaderTs(unit, last);
  if (gAvcSource.gopMode != 0) return HandleVideoPesAvcGop(unit, last);
  return HandleVideoPesAvc(unit, last);
}
