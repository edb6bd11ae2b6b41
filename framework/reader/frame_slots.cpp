#include "reader/frame_slots.h"

#include "common/job_words.h"
#include "job/job_settings.h"
#include "plat/clock.h"
#include "plat/system.h"
#include "reader/camera_metadata.h"
#include "reader/reader_state.h"
#include "reader/video_cutting.h"

FrameSlotRing gSlots;

namespace {

constexpr uint32_t kWaitStepMs = 250;
constexpr uint64_t kMB = 1024 * 1024;

void ResetSlot(FrameSlot& slot) {
  slot.busy = 0;
  slot.pictureCount = 0;
  slot.leadingDrop = 0;
  slot.trailingDrop = 0;
  slot.outputCount = 0;
  for (uint8_t& c : slot.displayCounts) c = 1;
}

// Enough memory for one more filled slot (physical memory only: the
// address space of a 64-bit process is not the limit it was).
bool MemoryAllowsSlot() {
  if (gSlots.reserve == 0) return true;
  return plat::memoryStatus().availablePhysical > gSlots.reserve;
}

uint32_t BusySlots() {
  uint32_t n = 0;
  for (uint32_t i = 0; i < gSlots.count; ++i) n += gSlots.slots[i].busy != 0;
  return n;
}

// Frame rate, slice count, sequence header and camera words of the first
// start picture, for the conversion run.
void StoreProbeParameters(EsUnit* unit) {
  StreamReaderState& r = gReader;
  const uint8_t* p = unit->data + unit->headerLength;
  int32_t seq = -1, gop = -1;
  for (int32_t at = FindStartCode(unit, 0); at >= 0; at = FindStartCode(unit, at + 1)) {
    if (p[at] == 0xB3 && seq < 0) seq = at - 3;
    if (p[at] == 0xB8) {
      gop = at - 3;
      break;
    }
  }
  if (seq >= 0 && gop > seq) {
    r.sequenceHeader.assign(p + seq, p + gop);
    if (uint32_t(seq) + 8 <= unit->payloadLength) {
      uint32_t code = p[seq + 7] & 0x0F;
      FrameRateFromCode(code, &r.frameRateNum, &r.frameRateDen);
    }
  }
  r.sliceCount = HighestSliceCode(unit);
  if (r.cameraMetadataWanted) {
    GetPictureTimecode(unit, &r.probeCamera[0], &r.probeCamera[1], &r.probeCamera[2],
                       &r.probeCamera[3]);
    if (r.probeCamera[0] == -1 && r.probeCamera[1] == -1 && r.probeCamera[2] == -1) {
      r.cameraMetadataWanted = 0;
    }
  }
}

void MoveLastVideoStamp(const EsUnit* unit) {
  StreamReaderState& r = gReader;
  int64_t latest = r.lastVideoStamp;
  if (unit->pts != -1) {
    if (latest == kUnknownStamp || unit->pts > latest) {
      r.lastVideoStamp = unit->pts;
      r.lastProbeTr = unit->temporalRef;
    }
  } else if (latest != kUnknownStamp && unit->temporalRef > r.lastProbeTr) {
    r.lastVideoStamp = latest + int64_t(unit->temporalRef - r.lastProbeTr) * r.frameRateDen *
                                    90000 / r.frameRateNum;
    r.lastProbeTr = unit->temporalRef;
  }
}

int32_t AddToCurrent(EsUnit* unit) {
  FrameSlot* slot = CurrentFrameSlot();
  ++slot->pictureCount;
  ++slot->outputCount;
  return AddEsUnitToFrameSlot(slot, unit);
}

int32_t StartFromFirstGop(EsUnit* unit) {
  StreamReaderState& r = gReader;
  bool gopHeader = (unit->pictureFlags & 0x80) != 0;
  bool closed = (unit->pictureFlags & 0x40) != 0;
  bool broken = (unit->pictureFlags & 0x20) != 0;
  bool hasSeq = (unit->pictureFlags & 1) != 0;
  r.gopBytes = 0;
  if (unit->pictureType != 1 || !gopHeader || (r.sequenceHeader.empty() && !hasSeq)) {
    ReleaseEsUnit(unit);
    return 1;
  }
  if (InsertSequenceHeader(unit) != 1) {
    ReleaseEsUnit(unit);
    return -2;
  }
  r.gopStartPosition = r.unitPosition;
  if (unit->pts != -1) {
    r.firstVideoStamp = unit->pts;
    r.lastVideoStamp = unit->pts;
    r.lastProbeTr = unit->temporalRef;
  }
  r.firstIPictureTr = unit->temporalRef;
  bool openOrBroken = !(closed && !broken);
  if (openOrBroken) r.startedMidFile = 1;
  if (r.probeRun) StoreProbeParameters(unit);
  int32_t rc = AddToCurrent(unit);
  if (rc != 1) return rc;
  WaitFrameMemory(CurrentFrameSlot());
  AcquireFrameSlot();
  r.startState = -1;
  if (r.startedMidFile && openOrBroken) {
    r.skipB = 1;
    UpdateAvStartOffset();
  }
  return 1;
}

// After the first group the probe run only follows the stamps.
int32_t FollowStamps(EsUnit* unit) {
  StreamReaderState& r = gReader;
  bool isB = unit->pictureType == 3;
  if (isB && !r.startedMidFile && !r.skipB) {
    int64_t first = r.firstVideoStamp;
    if (unit->pts != -1) {
      if (first == kUnknownStamp || unit->pts < first) r.firstVideoStamp = unit->pts;
    } else if (unit->temporalRef == 0 && r.firstIPictureTr != 0 && first != kUnknownStamp) {
      r.firstVideoStamp =
          first - int64_t(r.firstIPictureTr) * r.frameRateDen * 90000 / r.frameRateNum;
      r.firstIPictureTr = 0;
    }
  }
  if (r.queuedUnits >= 2) UpdateAvStartOffset();
  if (!(isB && r.skipB)) {
    ++r.queuedUnits;
    MoveLastVideoStamp(unit);
    if (!isB) r.skipB = 0;
  }
  ReleaseEsUnit(unit);
  return 1;
}

}  // namespace

int32_t CreateFrameSlots() {
  StreamReaderState& r = gReader;
  FreeGopReader();
  FrameSlotRing& ring = gSlots;
  for (int i = 0; i < 3; ++i) {
    ring.window[i] = nullptr;
    ring.windowTypes[i] = -1;
  }
  ring.count = static_cast<uint32_t>(r.frameSlotCount);
  ring.currentIndex = 0;
  ring.slots = new (std::nothrow) FrameSlot[ring.count];
  if (ring.slots == nullptr) return SetErrorNoMemory();
  for (uint32_t i = 0; i < ring.count; ++i) {
    ResetSlot(ring.slots[i]);
    ring.slots[i].freeEvent.set();
    if (CreateByteQueue(&ring.slots[i].units, kFrameSlotUnits * kPointerBytes) != 1)
      return GetJobResult();
  }
  if (r.slotConsumer == nullptr) {
    if (CreateByteQueue(&ring.filledSlots, ring.count * kPointerBytes) != 1) return GetJobResult();
  }
  r.startState = 0;
  r.skipB = 0;
  r.trBase = 0;
  ring.reserve = 0;
  ring.minGopPictures = 0;
  if (!r.probeRun) {
    uint64_t total = plat::memoryStatus().totalPhysical;
    if (total > 0x7F000000ull) {
      ring.reserve = 512 * kMB;
      ring.minGopPictures = 23;
    } else if (total > 0x3F000000ull) {
      ring.reserve = 256 * kMB;
      ring.minGopPictures = 15;
    }
    if (gFrameSlotMode == 0) ring.minGopPictures = 0;
  }
  return 1;
}

void FreeGopReader() {
  FrameSlotRing& ring = gSlots;
  if (ring.filledSlots != nullptr) DestroyByteQueue(&ring.filledSlots);
  for (int i = 0; i < 3; ++i) {
    ReleaseEsUnit(ring.window[i]);
    ring.window[i] = nullptr;
    ring.windowTypes[i] = -1;
  }
  if (ring.slots != nullptr) {
    for (uint32_t i = 0; i < ring.count; ++i) {
      FrameSlot& slot = ring.slots[i];
      while (EsUnit* unit = TakeFrameSlotUnit(&slot)) ReleaseEsUnit(unit);
      DestroyByteQueue(&slot.units);
    }
    delete[] ring.slots;
    ring.slots = nullptr;
  }
  ring.count = 0;
}

FrameSlot* CurrentFrameSlot() { return &gSlots.slots[gSlots.currentIndex]; }

void AcquireFrameSlot() {
  FrameSlotRing& ring = gSlots;
  ring.currentIndex = (ring.currentIndex + 1) % ring.count;
  FrameSlot& slot = ring.slots[ring.currentIndex];
  while (slot.busy) {
    if (!JobKeepsRunning()) return;
    slot.freeEvent.wait(kWaitStepMs);
    if (gReader.avStartOffset == kUnknownStamp) UpdateAvStartOffset();
  }
  ResetSlot(slot);
}

int32_t AddEsUnitToFrameSlot(FrameSlot* slot, EsUnit* unit) {
  if (!slot->busy) {
    slot->busy = 1;
    slot->freeEvent.reset();
  }
  unit->shared = unit->refCount > 1;
  if (slot->units->free.load() < kPointerBytes) {
    ReleaseEsUnit(unit);
    return SetErrorGopTooLong();
  }
  ByteQueuePut(slot->units, &unit, kPointerBytes);
  return 1;
}

EsUnit* TakeFrameSlotUnit(FrameSlot* slot) {
  if (slot->units == nullptr || slot->units->stored.load() < kPointerBytes) return nullptr;
  EsUnit* unit = nullptr;
  ByteQueueGet(slot->units, &unit, kPointerBytes);
  return unit;
}

void WaitFrameMemory(FrameSlot* slot) {
  FrameSlotRing& ring = gSlots;
  while (gJobState.load() < kJobStoppedByError && gCancelFlag.load() == 0) {
    if (MemoryAllowsSlot()) break;
    if (ring.filledSlots != nullptr && ring.filledSlots->stored.load() == 0 && BusySlots() < 3) {
      break;
    }
    plat::sleepMs(100);
  }
  if (gJobState.load() > kJobRunning) return;
  gReader.queuedUnits += slot->outputCount;
  if (gReader.slotConsumer != nullptr) {
    gReader.slotConsumer(slot);
  } else if (ring.filledSlots != nullptr) {
    ByteQueuePut(ring.filledSlots, &slot, kPointerBytes);
  }
}

int32_t HandleVideoPesGop(EsUnit* unit, bool last) {
  StreamReaderState& r = gReader;
  int32_t rc = ParsePictureUnit(unit, last, true);
  if (rc != 1) return rc < 0 ? rc : 1;
  switch (r.startState.load()) {
    case 0:
      return StartFromFirstGop(unit);
    case -1:
      return FollowStamps(unit);
    default:
      // Groups of pictures decoded in parallel are placed by the slot
      // logic, which this reader does not have yet.
      ReleaseEsUnit(unit);
      return SetErrorInternal();
  }
}
