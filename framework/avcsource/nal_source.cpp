/*
 * Hands out NAL units from one held access unit and fetches the next when it is used up, either
 * from a frame slot or from the queue. Of the bit reader only cursor, end and bytesLeft serve
 * here, as the scan position. A returned pointer lies inside the held unit, which the next fetch
 * releases, so the caller must finish with it before asking again.
 */
#include "avcsource/nal_source.h"

#include "avcsource/avc_gop_decode.h"
#include "avcsource/nal_scan.h"
#include "avcsource/picture_stamp_order.h"
#include "common/job_words.h"
#include "plat/clock.h"

namespace {

constexpr uint32_t kQueueWaitMs = 250;
constexpr uint32_t kStampWaitMs = 50;
constexpr uint32_t kPointerSize = sizeof(AvcEsBuffer*);

bool FetchSlotUnit(NalSource* s) {
  ReleaseNalSource(s);
  if (s->slotFreed || !JobKeepsRunning()) return false;
  AvcEsBuffer* unit = TakeFrameSlotUnit(s->slot);
  if (unit != nullptr && s->job != nullptr) InsertGopStamp(s->job, unit->info);
  // Less than one pointer stored means the last unit was just taken. slotFreed keeps later fetches
  // from touching a slot that has been given back.
  if (s->slot->units->stored.load() < kPointerSize) {
    FreeAvcFrameSlot(s->slot);
    s->slotFreed = true;
  }
  if (unit == nullptr) return false;
  s->unit = unit;
  NalBitInit(&s->reader, AvcPayload(unit), AvcPayloadLength(unit));
  return true;
}

bool FetchUnit(NalSource* s) {
  if (s->slot != nullptr) return FetchSlotUnit(s);
  ReleaseNalSource(s);
  ByteQueue* q = s->queue;
  if (q == nullptr) return false;
  // The count is read again after the flags, because a last unit may arrive between the first
  // check and the flag reads. The timed wait lets a stopping job be noticed without an event.
  for (;;) {
    if (!JobKeepsRunning()) return false;
    if (q->stored.load() >= kPointerSize) break;
    // The reader has put its last unit before it sets either flag.
    if ((gInputEnded.load() != 0 || gReaderEnded.load() != 0) && q->stored.load() < kPointerSize) {
      return false;
    }
    q->dataEvent.wait(kQueueWaitMs);
  }
  AvcEsBuffer* unit = nullptr;
  if (ByteQueueGet(q, &unit, kPointerSize) != 1 || unit == nullptr) return false;
  if (s->stamps != nullptr) {
    // The sorted insert needs a free entry. The unit is not yet held by s, so stopping here has to
    // release it.
    while (s->stamps->pending.load() >= kPictureStampCount) {
      if (!JobKeepsRunning()) {
        ReleaseEsUnit(unit);
        return false;
      }
      plat::sleepMs(kStampWaitMs);
    }
    InsertPictureStampSorted(*s->stamps, unit->info);
  }
  s->unit = unit;
  NalBitInit(&s->reader, AvcPayload(unit), AvcPayloadLength(unit));
  return true;
}

// The next NAL unit of the held bytes, or 0 when they hold no more.
uint32_t ScanHeld(NalBitReader* r, const uint8_t** nal) {
  const uint8_t* p = r->cursor;
  const uint8_t* end = r->end;
  // Skip to behind the next start code.
  for (;;) {
    if (end - p < 3) {
      r->cursor = end;
      r->bytesLeft = 0;
      return 0;
    }
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
      p += 3;
      break;
    }
    ++p;
  }
  const uint8_t* start = p;
  const uint8_t* stop = NalUnitStop(start, end);
  r->cursor = stop;
  r->bytesLeft = uint32_t(end - stop);
  // Two start codes back to back enclose no unit; the cursor already stands at the second.
  if (stop == start) return ScanHeld(r, nal);
  *nal = start;
  return uint32_t(stop - start);
}

}  // namespace

uint32_t NextNalUnit(NalSource* s, const uint8_t** nal) {
  if (s->exhausted) return 0;
  for (;;) {
    if (s->unit != nullptr) {
      const uint32_t size = ScanHeld(&s->reader, nal);
      if (size != 0) return size;
    }
    if (!FetchUnit(s)) {
      s->exhausted = true;
      return 0;
    }
  }
}

void ReleaseNalSource(NalSource* s) {
  ReleaseEsUnit(s->unit);
  s->unit = nullptr;
}

void FreeAvcFrameSlot(FrameSlot* slot) {
  slot->busy = 0;
  slot->freeEvent.set();
}
