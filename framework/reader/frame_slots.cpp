/*
 * Sorts coded pictures into slots, each of which goes to a decoder as one piece of work.
 * HandleVideoPesGop waits for a usable start picture; after it the probe run just follows time
 * stamps, while the conversion run slides a three-picture window and lets the pictures behind one
 * decide its slot. startState steers this: 0 waits for the start, -1 is the probe run after it, 1
 * has the start picture in the window, 2 fills one slot and 3 fills two at an open group's border.
 * CreateFrameSlots must run first.
 */
#include "reader/frame_slots.h"

#include "common/job_timeline.h"
#include "common/job_words.h"
#include "job/job_settings.h"
#include "plat/clock.h"
#include "plat/system.h"
#include "reader/camera_metadata.h"
#include "reader/reader_state.h"
#include "reader/video_cutting.h"

FrameSlotRing gSlots;
FrameSlotMemoryFn gFrameSlotMemory = plat::memoryStatus;

namespace {

constexpr uint32_t kWaitStepMs = 250;
constexpr uint64_t kMB = 1024 * 1024;

// Leaves the unit queue and the event alone. Display counts start at 1; PlaceRunning raises one to
// cover dropped B pictures.
void ResetSlot(FrameSlot& slot) {
  slot.busy = 0;
  slot.pictureCount = 0;
  slot.leadingDrop = 0;
  slot.trailingDrop = 0;
  slot.outputCount = 0;
  slot.handedOn = 0;
  for (uint8_t& c : slot.displayCounts) c = 1;
}

bool VirtualRoom(const plat::MemoryStatus& m) {
  return m.availableVirtual >= gSlots.availableVirtualLimit;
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
  // at is the index of the code byte, so the start code begins three bytes earlier. The walk ends
  // at the first group header; everything from the first sequence header up to there, extensions
  // included, is stored.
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
      // After the 4-byte start code come 3 bytes of width and height, then one byte with the
      // aspect ratio in its high half and the frame rate code in its low half: 0x14 gives code 4.
      uint32_t code = p[seq + 7] & 0x0F;
      FrameRateFromCode(code, &r.frameRateNum, &r.frameRateDen);
    }
  }
  r.sliceCount = HighestSliceCode(unit);
  if (r.cameraMetadataWanted) {
    GetPictureTimecode(unit, &r.probeCamera[0], &r.probeCamera[1], &r.probeCamera[2],
                       &r.probeCamera[3]);
    // The time word does not count here: with the other three absent, the conversion run asks no
    // picture for camera words.
    if (r.probeCamera[0] == -1 && r.probeCamera[1] == -1 && r.probeCamera[2] == -1) {
      r.cameraMetadataWanted = 0;
    }
  }
}

// Moves the last stamp forward, never back. A picture without a PTS is placed by its distance in
// temporal reference from the picture that last moved the stamp: 3 further at 30000/1001 adds 3 *
// 1001 * 90000 / 30000 = 9009. A smaller reference, as after a new group restarts the count,
// changes nothing.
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

// A picture that cannot start the stream is released with result 1 and startState still 0, so the
// next one is tried. In the conversion run an accepted unit stays with the caller, which puts it
// in the window.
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
  // The leading B pictures of an open or broken group need a picture from before the start, so
  // skipB drops them until the next reference picture.
  bool openOrBroken = !(closed && !broken);
  if (openOrBroken) r.startedMidFile = 1;
  if (r.probeRun) {
    StoreProbeParameters(unit);
    // The probe's start picture fills a slot alone and is handed on at once. The unit may be gone
    // afterwards, so the code below relies on flags read earlier.
    int32_t rc = AddToCurrent(unit);
    if (rc != 1) return rc;
    WaitFrameMemory(CurrentFrameSlot());
    AcquireFrameSlot();
    r.startState = -1;
  } else {
    r.startState = 1;
  }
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
      // Cleared so that the first B picture of a later group does not move the stamp a second
      // time.
      r.firstIPictureTr = 0;
    }
  }
  // WaitFrameMemory counted the start picture, so the offset stays open until one more picture has
  // had its chance to lower the first stamp.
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
  // With a consumer set, WaitFrameMemory calls it directly and needs no queue.
  if (r.slotConsumer == nullptr) {
    if (CreateByteQueue(&ring.filledSlots, ring.count * kPointerBytes) != 1) return GetJobResult();
  }
  r.startState = 0;
  r.skipB = 0;
  r.trBase = 0;
  ring.reserve = 0;
  ring.minGopPictures = 0;
  ring.availableVirtualLimit = 0;
  ring.usedVirtualLimit = 0;
  // The probe run keeps the reserve and both limits at 0, so FrameMemoryAllowsSlot is true for it
  // at once.
  if (!r.probeRun) {
    ring.availableVirtualLimit = 512 * kMB;
    ring.usedVirtualLimit = 512 * kMB;
    // The thresholds are 2032 MB and 1008 MB, a little under 2 and 1 GB: a machine reporting 2040
    // MB gets the larger reserve and a minimum of 23 pictures, one reporting 1020 MB gets 256 MB
    // and 15.
    uint64_t total = gFrameSlotMemory().totalPhysical;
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

// The queue of filled slots points into the slot array, so it goes first. Each slot is drained
// before its queue goes, to release the references held there, and count is cleared after the loop
// that needs it. No thread may still use a slot.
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

// Moves currentIndex before waiting, so a caller that still needs the old slot must take its
// pointer first. If the job stops, it returns without resetting the slot.
void AcquireFrameSlot() {
  FrameSlotRing& ring = gSlots;
  ring.currentIndex = (ring.currentIndex + 1) % ring.count;
  FrameSlot& slot = ring.slots[ring.currentIndex];
  job_timeline::Span wait(slot.busy ? "wait-frame-slot" : nullptr);
  while (slot.busy) {
    if (!JobKeepsRunning()) return;
    // The timeout lets a stopped job be noticed even if no decoder frees the slot; busy, not the
    // event, ends the loop.
    slot.freeEvent.wait(kWaitStepMs);
    if (gReader.avStartOffset == kUnknownStamp) UpdateAvStartOffset();
  }
  ResetSlot(slot);
}

// Takes over the caller's reference even on failure: with a full queue the unit is released and an
// error recorded, so the caller must not release it again.
int32_t AddEsUnitToFrameSlot(FrameSlot* slot, EsUnit* unit) {
  if (!slot->busy) {
    slot->busy = 1;
    slot->freeEvent.reset();
  }
  // refCount must have its final value here, which is why PlaceBorder raises it before the first
  // of its two adds.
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

// With a reserve set, low physical memory is tolerated while little is mapped: with both limits
// and the reserve at 512 MB, 300 MB free passes at 400 MB mapped but waits at 600 MB.
bool FrameMemoryAllowsSlot() {
  const FrameSlotRing& ring = gSlots;
  const plat::MemoryStatus m = gFrameSlotMemory();
  if (ring.reserve == 0) return VirtualRoom(m);
  return (m.availablePhysical > ring.reserve && VirtualRoom(m)) ||
         m.usedVirtual < ring.usedVirtualLimit;
}

// Waits for memory, then passes the slot on and adds its outputCount to queuedUnits, so a
// reference the slot drops is not counted twice. With nothing queued it goes ahead despite low
// memory if there is address room or fewer than 3 slots are busy. A stopped job leaves handedOn at
// 0.
void WaitFrameMemory(FrameSlot* slot) {
  FrameSlotRing& ring = gSlots;
  while (gJobState.load() < kJobStoppedByError && gCancelFlag.load() == 0) {
    if (FrameMemoryAllowsSlot()) break;
    // The decoders must not starve.
    if (ring.filledSlots != nullptr && ring.filledSlots->stored.load() == 0 &&
        (VirtualRoom(gFrameSlotMemory()) || BusySlots() < 3)) {
      break;
    }
    job_timeline::Span wait("wait-memory");
    plat::sleepMs(100);
  }
  if (gJobState.load() > kJobRunning) return;
  slot->handedOn = 1;
  gReader.queuedUnits += slot->outputCount;
  if (gReader.slotConsumer != nullptr) {
    gReader.slotConsumer(slot);
  } else if (ring.filledSlots != nullptr) {
    job_timeline::Span wait("hand-slot");
    ByteQueuePut(ring.filledSlots, &slot, kPointerBytes);
  }
}

namespace {

enum : int32_t { kNone = -1, kI = 1, kP = 2, kB = 3 };

bool HasGopHeader(const EsUnit* u) { return u != nullptr && (u->pictureFlags & 0x80) != 0; }
bool IsClosed(const EsUnit* u) { return (u->pictureFlags & 0x40) != 0; }
bool IsBroken(const EsUnit* u) { return (u->pictureFlags & 0x20) != 0; }

// Adding count first keeps the unsigned index from wrapping: index 0 of 3 gives (0 + 3 - 1) % 3 =
// 2.
FrameSlot* PreviousFrameSlot() {
  FrameSlotRing& ring = gSlots;
  return &ring.slots[(ring.currentIndex + ring.count - 1) % ring.count];
}

int32_t AddTo(FrameSlot* slot, EsUnit* unit) {
  ++slot->pictureCount;
  ++slot->outputCount;
  return AddEsUnitToFrameSlot(slot, unit);
}

// The start picture of a group, cut out as the middle picture of the window.
bool MiddleStartsSlot(const EsUnit* middle) {
  // A broken group cuts at any size. Otherwise the slot must have reached the minimum: with 15,
  // closed groups of 12 pictures are cut after 24.
  return HasGopHeader(middle) &&
         (IsBroken(middle) || CurrentFrameSlot()->pictureCount >= gSlots.minGopPictures);
}

// gopBytes measures the first group; the doubled form allows for the
// pictures the window still holds when the next group is seen behind a
// reference picture.
void MeasureGop(const EsUnit* middle, bool doubled) {
  StreamReaderState& r = gReader;
  // StartFromFirstGop zeroes gopBytes. The next group header is measured whether or not it leads
  // to a cut; once a size is stored, later ones change nothing.
  if (r.gopBytes != 0 || !HasGopHeader(middle)) return;
  const int64_t at = r.input != nullptr ? static_cast<int64_t>(TellFile(r.input)) : 0;
  const int64_t bytes = at - r.gopStartPosition;
  r.gopBytes = doubled ? 2 * bytes : bytes;
}

// A new slot starts at the middle picture. An open group keeps the old
// slot for its leading B pictures; a closed or broken one hands the old
// slot on at once. 1 when cut, 0 when not, or a result code.
int32_t CutAtMiddle(EsUnit* middle) {
  StreamReaderState& r = gReader;
  if (!MiddleStartsSlot(middle)) return 0;
  FrameSlot* old = CurrentFrameSlot();
  AcquireFrameSlot();
  if (IsClosed(middle) || IsBroken(middle)) {
    WaitFrameMemory(old);
    r.startState = 2;
  } else {
    // The old slot is not handed on yet; PlaceBorder does that once the leading B pictures are in
    // it.
    r.startState = 3;
  }
  // The new slot is decoded apart from the old one, so its first picture has to bring the sequence
  // header along.
  if (InsertSequenceHeader(middle) != 1) return GetJobResult();
  return 1;
}

// I picture followed by a second I picture that is not followed by a B
// picture: the new group needs no shared picture.
int32_t StartPlainSlot(EsUnit* middle) {
  if (!MiddleStartsSlot(middle)) return 1;
  WaitFrameMemory(CurrentFrameSlot());
  AcquireFrameSlot();
  return InsertSequenceHeader(middle) == 1 ? 1 : GetJobResult();
}

void ClearForReference(bool clearMidFile) {
  StreamReaderState& r = gReader;
  r.skipB = 0;
  UpdateAvStartOffset();
  if (clearMidFile) r.startedMidFile = 0;
}

// Places the older picture of the window while groups run one per slot.
// placed: the older picture went into a slot (else the caller releases it).
int32_t PlaceRunning(EsUnit* older, EsUnit* middle, int32_t mt, int32_t nt, bool* placed) {
  StreamReaderState& r = gReader;
  FrameSlot* cur = CurrentFrameSlot();
  const int32_t ot = gSlots.windowTypes[0];
  if (ot == kI && IsBroken(older) && HasGopHeader(older)) {
    r.skipB = 1;
    if (!r.startedMidFile && cur->pictureCount < kFrameSlotUnits) {
      cur->displayCounts[cur->pictureCount] = static_cast<uint8_t>(older->temporalRef + 1);
    }
  }
  int32_t rc = 1;
  if (ot == kB) {
    // placed stays false, so StepWindow releases the picture. This step neither cuts nor hands on
    // a slot, whatever the middle picture is.
    if (r.skipB) return 1;
    *placed = true;
    if ((rc = AddTo(cur, older)) != 1) return rc;
    if (mt == kNone) {
      WaitFrameMemory(cur);
    } else if (mt == kI) {
      rc = CutAtMiddle(middle);
      MeasureGop(middle, false);
    }
  } else if (ot == kP) {
    ClearForReference(true);
    *placed = true;
    // placed is already true because a failed add has released the unit itself.
    if ((rc = AddTo(cur, older)) != 1) return rc;
    if (mt == kNone) {
      WaitFrameMemory(cur);
    } else if (mt == kI) {
      rc = CutAtMiddle(middle);
      MeasureGop(middle, true);
    }
  } else if (ot == kI) {
    if (mt == kB) {
      if (!r.startedMidFile && !r.skipB) {
        int64_t first = r.firstVideoStamp;
        if (middle->pts != -1) {
          if (first == kUnknownStamp || middle->pts < first) r.firstVideoStamp = middle->pts;
        } else if (middle->temporalRef == 0 && older->pts != -1) {
          int64_t back =
              older->pts - int64_t(older->temporalRef) * r.frameRateDen * 90000 / r.frameRateNum;
          if (first == kUnknownStamp || back < first) r.firstVideoStamp = back;
        }
      }
      // Must follow the correction above, since UpdateAvStartOffset leaves an offset alone once it
      // is known.
      UpdateAvStartOffset();
    } else {
      ClearForReference(mt == kI);
    }
    *placed = true;
    if ((rc = AddTo(cur, older)) != 1) return rc;
    if (mt == kNone) {
      WaitFrameMemory(cur);
    } else if (mt == kI) {
      rc = nt == kB ? CutAtMiddle(middle) : StartPlainSlot(middle);
      MeasureGop(middle, true);
    }
  }
  // A 0 from CutAtMiddle means no cut, which is no error, and becomes 1.
  return rc < 0 ? rc : 1;
}

// Places the older picture at an open group's border: the old group's slot
// (previous) takes the new I picture as a reference it drops and the
// leading B pictures; the new slot (current) takes the rest.
int32_t PlaceBorder(EsUnit* older, EsUnit* middle, int32_t mt, int32_t nt, bool* placed) {
  // Example in coded order: I2 B0 B1 P5. I2 goes into both slots, B0 and B1 into the previous one;
  // seeing P5 behind B1 hands that slot on and returns to state 2, so P5 goes to the current slot.
  StreamReaderState& r = gReader;
  FrameSlot* cur = CurrentFrameSlot();
  FrameSlot* prev = PreviousFrameSlot();
  const int32_t ot = gSlots.windowTypes[0];
  int32_t rc = 1;
  if (ot == kI) {
    *placed = true;
    if (mt == kB) {
      // outputCount is left as it is: the previous slot needs this picture for its B pictures,
      // while the current slot puts it out.
      ++prev->pictureCount;
      ++prev->trailingDrop;
      {
        plat::Guard<plat::CriticalSection> guard(EsUnitLock());
        older->refCount = 2;
      }
      if ((rc = AddEsUnitToFrameSlot(prev, older)) != 1) {
        // The failed add dropped one of the two references; the caller
        // drops the other.
        *placed = false;
        return rc;
      }
      return AddTo(cur, older);
    }
    // No leading B pictures came after all, so the old slot is complete.
    WaitFrameMemory(prev);
    if ((rc = AddTo(cur, older)) != 1) return rc;
    if (mt == kNone) {
      WaitFrameMemory(cur);
    } else if (mt == kI) {
      rc = nt == kB ? CutAtMiddle(middle) : StartPlainSlot(middle);
      // After a cut CutAtMiddle has chosen the state itself; without one, or after StartPlainSlot,
      // the border is over.
      if (rc == 0 || nt != kB) r.startState = 2;
    } else {
      r.startState = 2;
    }
  } else if (ot == kB) {
    *placed = true;
    if ((rc = AddTo(prev, older)) != 1) return rc;
    if (mt == kNone) {
      WaitFrameMemory(prev);
      WaitFrameMemory(cur);
    } else if (mt == kI) {
      // Handed on before the cut, because after it PreviousFrameSlot names what is now the current
      // slot.
      WaitFrameMemory(prev);
      rc = CutAtMiddle(middle);
      if (rc == 0) r.startState = 2;
    } else if (mt == kP) {
      WaitFrameMemory(prev);
      r.startState = 2;
    }
  }
  return rc < 0 ? rc : 1;
}

// One step over the window with the newest picture just added (or none at
// the end of the input).
int32_t StepWindow() {
  StreamReaderState& r = gReader;
  FrameSlotRing& ring = gSlots;
  EsUnit* older = ring.window[0];
  EsUnit* middle = ring.window[1];
  const int32_t mt = ring.windowTypes[1];
  const int32_t nt = ring.windowTypes[2];
  int32_t rc = 1;
  // The first step finds the start picture in the middle and no older one, so it just shifts the
  // window.
  if (r.startState == 1) {
    r.startState = 2;
  } else if (older != nullptr) {
    bool placed = false;
    rc = r.startState == 3 ? PlaceBorder(older, middle, mt, nt, &placed)
                           : PlaceRunning(older, middle, mt, nt, &placed);
    if (!placed) ReleaseEsUnit(older);
    ring.window[0] = nullptr;
  }
  // The shift happens even after an error, so the window no longer holds a picture that was placed
  // or released, and FreeGopReader cannot release it again.
  ring.window[0] = ring.window[1];
  ring.windowTypes[0] = ring.windowTypes[1];
  ring.window[1] = ring.window[2];
  ring.windowTypes[1] = ring.windowTypes[2];
  ring.window[2] = nullptr;
  ring.windowTypes[2] = kNone;
  ++r.pictureCounter;
  if (rc != 1) return rc;
  int32_t recorded = GetJobResult();
  return recorded == 1 ? 1 : recorded;
}

// End of the input: the window empties, which hands on the last slots.
int32_t FlushWindow() {
  FrameSlotRing& ring = gSlots;
  if (gReader.startState <= 0) return 1;
  // With pictures A and B left, the first step places A with B behind it; the second places B with
  // nothing behind it, which hands its slot on.
  while (ring.window[0] != nullptr || ring.window[1] != nullptr) {
    int32_t rc = StepWindow();
    if (rc != 1) return rc;
  }
  // A group whose last pictures were dropped (leading B pictures of a
  // broken link) has not been handed on by the table.
  for (FrameSlot* slot : {PreviousFrameSlot(), CurrentFrameSlot()}) {
    if (slot->pictureCount > 0 && slot->handedOn == 0) WaitFrameMemory(slot);
  }
  return 1;
}

}  // namespace

int32_t HandleVideoPesGop(EsUnit* unit, bool last) {
  StreamReaderState& r = gReader;
  if (!JobKeepsRunning()) {
    ReleaseEsUnit(unit);
    return 1;
  }
  int32_t rc = ParsePictureUnit(unit, last, true);
  if (rc < 0) return rc;
  if (rc == 0) return last ? FlushWindow() : 1;
  // Read once, before StartFromFirstGop changes it, so the start picture is not also handled as a
  // following one.
  const int32_t state = r.startState.load();
  if (state >= 0 && !r.probeRun && r.cameraMetadataWanted &&
      (r.probeCamera[0] != -1 || r.probeCamera[1] != -1 || r.probeCamera[2] != -1)) {
    // Words the probe run did not find get a null output, which leaves those fields of the picture
    // untouched.
    GetPictureTimecode(unit, r.probeCamera[0] != -1 ? &unit->info.timeCode : nullptr,
                       r.probeCamera[1] != -1 ? &unit->info.userWord : nullptr,
                       r.probeCamera[2] != -1 ? &unit->info.date : nullptr,
                       r.probeCamera[3] != -1 ? &unit->info.time : nullptr);
  }
  if (state == 0) {
    rc = StartFromFirstGop(unit);
    if (rc != 1) return rc;
    // The conversion run goes on with the window: the start picture
    // becomes its middle picture.
    if (r.startState == 1) {
      gSlots.window[1] = unit;
      gSlots.windowTypes[1] = kI;
    }
    return last ? FlushWindow() : 1;
  }
  if (state < 0) return FollowStamps(unit);
  gSlots.window[2] = unit;
  gSlots.windowTypes[2] = static_cast<int32_t>(unit->pictureType);
  rc = StepWindow();
  if (rc != 1) return rc;
  return last ? FlushWindow() : 1;
}
