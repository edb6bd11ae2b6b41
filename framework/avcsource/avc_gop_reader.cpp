#include "avcsource/avc_gop_reader.h"

#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/avc_sps.h"
#include "avcsource/mdpm.h"
#include "avcsource/nal_scan.h"
#include "avcsource/ts_demux.h"
#include "avcsource/video_pes_handler.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"

AvcGopReaderState gAvcGop;
int32_t gAvcGopLookAheadMode = 1;

namespace {

constexpr int32_t kTypeI = 0, kTypeP = 1, kTypeB = 2, kNone = -1;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kLargeMemory = 2032 * kMiB, kMediumMemory = 1008 * kMiB;

FrameSlot* Current() { return CurrentFrameSlot(); }
FrameSlot* Previous() { return static_cast<FrameSlot*>(gAvcGop.previous); }

int32_t Add(FrameSlot* slot, AvcEsBuffer* unit) {
  ++slot->pictureCount;
  ++slot->outputCount;
  return AddEsUnitToFrameSlot(slot, unit);
}

// The I picture that opens the new slot is also the old slot's last
// reference: two slots hold it, its count guarded by the unit lock.
int32_t AddShared(FrameSlot* previous, FrameSlot* current, AvcEsBuffer* unit) {
  {
    plat::Guard<plat::CriticalSection> guard(EsUnitLock());
    unit->refCount += 1;
  }
  ++previous->pictureCount;
  ++previous->trailingDrop;
  int32_t rc = AddEsUnitToFrameSlot(previous, unit);
  if (rc != 1) {
    ReleaseEsUnit(unit);
    return rc;
  }
  return Add(current, unit);
}

void Publish(FrameSlot* slot) {
  if (slot != nullptr && slot->pictureCount > 0) WaitFrameMemory(slot);
}

void MeasureGopBytes() {
  AvcGopReaderState& g = gAvcGop;
  if (g.gopBytesMeasured) return;
  g.gopBytesMeasured = true;
  gReader.gopBytes = AvcReaderPosition() - gAvcDemux.firstUnitPosition;
}

// S becomes P, a fresh slot becomes S.
void OpenNextKeepingPrevious() {
  MeasureGopBytes();
  gAvcGop.previous = Current();
  AcquireFrameSlot();
}

void PublishAndOpenNext() {
  MeasureGopBytes();
  Publish(Current());
  AcquireFrameSlot();
}

bool GopStart() {
  const AvcEsBuffer* n = gAvcGop.next;
  return n != nullptr && HasSpsThenPps(n) == 1 && Current()->pictureCount >= gSlots.minGopPictures;
}

void LowerFirstStamp(const AvcEsBuffer* unit) {
  if (unit == nullptr || unit->pts < 0) return;
  std::atomic<int64_t>& first = gReader.firstVideoStamp;
  if (unit->pts < first.load()) first = unit->pts;
}

// The state 2 decisions about U; ownership of U passes.
int32_t DecideOpen(AvcEsBuffer* u, int32_t ut, int32_t nt, int32_t ct, const AvcEsBuffer* c) {
  AvcGopReaderState& g = gAvcGop;
  AvcDemuxState& d = gAvcDemux;
  if (nt == kNone) {
    if (ut != kTypeB) UpdateAvStartOffset();
    const int32_t rc = Add(Current(), u);
    Publish(Current());
    return rc;
  }
  if (ut == kTypeB) {
    if (d.leadingDrop) {
      ReleaseEsUnit(u);
      return 1;
    }
    const int32_t rc = Add(Current(), u);
    if (rc == 1 && nt == kTypeI && GopStart()) {
      OpenNextKeepingPrevious();
      g.state = 3;
    }
    return rc;
  }
  UpdateAvStartOffset();
  if (ut == kTypeI && nt == kTypeB) {
    if (!d.openStart) {
      LowerFirstStamp(g.next);
      LowerFirstStamp(c);
    }
    return Add(Current(), u);
  }
  d.leadingDrop = false;
  const int32_t rc = Add(Current(), u);
  if (rc != 1 || nt != kTypeI || !GopStart()) return rc;
  if (ut == kTypeI && ct != kTypeB) {
    PublishAndOpenNext();
  } else {
    OpenNextKeepingPrevious();
    g.state = 3;
  }
  return rc;
}

// The state 3 decisions: U is the I picture that opened S, or a B picture
// that P still takes.
int32_t DecideOverlap(AvcEsBuffer* u, int32_t ut, int32_t nt, int32_t ct) {
  AvcGopReaderState& g = gAvcGop;
  FrameSlot* p = Previous();
  if (ut == kTypeI) {
    UpdateAvStartOffset();
    gAvcDemux.leadingDrop = false;
    if (nt == kTypeB) return AddShared(p, Current(), u);
    Publish(p);
    g.previous = nullptr;
    const int32_t rc = Add(Current(), u);
    g.state = 2;
    if (rc != 1) return rc;
    if (nt == kNone) {
      Publish(Current());
    } else if (nt == kTypeI && GopStart()) {
      if (ct == kTypeB) {
        OpenNextKeepingPrevious();
        g.state = 3;
      } else {
        PublishAndOpenNext();
      }
    }
    return rc;
  }
  if (ut == kTypeP) {
    // Not a picture an open GOP leaves behind: the overlap is over.
    Publish(p);
    g.previous = nullptr;
    g.state = 2;
    return DecideOpen(u, ut, nt, ct, nullptr);
  }
  const int32_t rc = Add(p, u);
  if (rc != 1 || nt == kTypeB) return rc;
  Publish(p);
  g.previous = nullptr;
  g.state = 2;
  if (nt == kNone) {
    Publish(Current());
  } else if (nt == kTypeI && GopStart()) {
    OpenNextKeepingPrevious();
    g.state = 3;
  }
  return rc;
}

// The probe run's first unit: its camera items decide which ones the
// conversion reads per unit, its parameter sets describe the stream, and it
// alone goes to the probe decoder.
int32_t StartProbe(AvcEsBuffer* c) {
  StreamReaderState& r = gReader;
  AvcSourceState& s = gAvcSource;
  // The report shows the recording date whether or not the job carries
  // the camera words on.
  int64_t* w = r.probeCamera;
  ReadMdpm(c, &w[0], &w[1], &w[2], &w[3]);
  if (gAvcCameraMetadata.load() != 0) {
    const int32_t items = (w[0] != -1 ? 1 : 0) | (w[1] != -1 ? 2 : 0) | (w[2] != -1 ? 4 : 0);
    gAvcCameraItems = items;
    if (items == 0) gAvcCameraMetadata = 0;
  }
  ParseSpsAndSei(c);
  RaiseAvcLastStamp(c->pts);
  const int64_t pts = c->pts;
  const int32_t rc = Add(Current(), c);
  if (rc != 1) return rc;
  Publish(Current());
  AcquireFrameSlot();
  gAvcGop.state = -1;
  if (pts >= 0) {
    s.probeStamps[0] = pts;
    s.probeStampCount.store(1, std::memory_order_release);
  }
  return 1;
}

// The probe run after its first group: the units only move the stamps and
// the picture count, and the first 15 stamps are kept for the rate check.
int32_t FollowStamps(AvcEsBuffer* c, int32_t ct) {
  StreamReaderState& r = gReader;
  AvcSourceState& s = gAvcSource;
  AvcDemuxState& d = gAvcDemux;
  const bool isB = ct == kTypeB;
  if (isB && !d.openStart) LowerFirstStamp(c);
  if (r.queuedUnits >= 2) UpdateAvStartOffset();
  const int32_t held = s.probeStampCount.load(std::memory_order_relaxed);
  if (c->pts >= 0 && held < AvcSourceState::kProbeStamps) {
    s.probeStamps[held] = c->pts;
    s.probeStampCount.store(held + 1, std::memory_order_release);
  }
  if (!(isB && d.leadingDrop)) {
    ++r.queuedUnits;
    RaiseAvcLastStamp(c->pts);
  }
  if (!isB) d.leadingDrop = false;
  ReleaseEsUnit(c);
  return 1;
}

// Takes C in at state 0. 1 or the code; C is owned here.
int32_t Start(AvcEsBuffer* c, int32_t ct) {
  AvcGopReaderState& g = gAvcGop;
  AvcDemuxState& d = gAvcDemux;
  StreamReaderState& r = gReader;
  if (ct != kTypeI || HasSpsThenPps(c) != 1) {
    ReleaseEsUnit(c);
    return 1;
  }
  LearnAvcSps(c);
  d.firstUnitPosition = AvcReaderPosition();
  r.firstVideoStamp = c->pts >= 0 ? c->pts : 0;
  d.openStart = r.startedMidFile != 0 || StartsWithNonIdrSlice(c);
  d.leadingDrop = d.openStart;
  if (d.openStart) UpdateAvStartOffset();
  if (gAvcSource.probeRun) return StartProbe(c);
  g.next = c;
  g.nextType = ct;
  g.state = AvcSourceInterlaced() && IsAvcFirstFieldOnly(c) ? 9 : 1;
  return 1;
}

// One step of the pipeline with C (null at the end).
int32_t Step(AvcEsBuffer* c, int32_t ct) {
  AvcGopReaderState& g = gAvcGop;
  AvcEsBuffer* u = g.leaving;
  const int32_t ut = g.leavingType;
  int32_t rc = 1;
  if (g.state == 1) {
    g.state = 2;
    if (u != nullptr) ReleaseEsUnit(u);
  } else if (u != nullptr) {
    rc = g.state == 3 ? DecideOverlap(u, ut, g.nextType, ct) : DecideOpen(u, ut, g.nextType, ct, c);
  }
  g.leaving = g.next;
  g.leavingType = g.nextType;
  g.next = c;
  g.nextType = c != nullptr ? ct : kNone;
  return rc;
}

int32_t Fail(int32_t rc) { return rc == 1 ? 1 : SetJobError(rc); }

}  // namespace

int32_t CreateAvcFrameSlots() {
  StreamReaderState& r = gReader;
  AvcSourceState& s = gAvcSource;
  FreeAvcGopReader();
  r.frameSlotCount = s.frameSlots;
  r.probeRun = s.probeRun;
  r.slotConsumer = s.probeRun ? s.probeDecode : nullptr;
  if (CreateFrameSlots() != 1) return GetJobResult();
  const MachineInfo m = s.machine != nullptr ? s.machine() : CurrentMachine();
  const bool large = m.physicalBytes > kLargeMemory;
  const bool medium = m.physicalBytes > kMediumMemory;
  uint32_t g = 0;
  if (gAvcGopLookAheadMode == 1) g = large ? 23 : medium ? 15 : 0;
  if (gAvcGopLookAheadMode == 2) g = large ? 45 : medium ? 22 : 4;
  const int32_t view = gAvcDemux.viewModeInForce;
  if (medium && (view == 2 || view == 3)) g /= 2;
  gSlots.minGopPictures = s.probeRun ? 0 : g;
  // The probe run's memory wait passes at once: its slot goes straight to
  // the probe decoder, and no worker frees memory it could wait for.
  gSlots.reserve = s.probeRun ? 0 : large ? 512 * kMiB : medium ? 256 * kMiB : 0;
  gAvcGop = AvcGopReaderState{};
  return 1;
}

void FreeAvcGopReader() {
  AvcGopReaderState& g = gAvcGop;
  ReleaseEsUnit(g.leaving);
  ReleaseEsUnit(g.next);
  ReleaseEsUnit(g.heldField);
  g = AvcGopReaderState{};
  FreeGopReader();
}

int32_t HandleVideoPesAvcGop(AvcEsBuffer* c, bool last) {
  AvcGopReaderState& g = gAvcGop;
  int32_t ct = kNone;
  if (c != nullptr && g.ended) {
    ReleaseEsUnit(c);
    return 1;
  }
  if (c != nullptr) {
    uint32_t type = 0;
    const int32_t rc = CheckAvcVideoUnit(c, last, &type);
    if (rc != 1) {
      ReleaseEsUnit(c);
      return SetJobError(rc);
    }
    ct = int32_t(type);
    const bool probe = gAvcSource.probeRun != 0;
    if (!probe) {
      RaiseAvcLastStamp(c->pts);
      ReadAvcCameraWords(c);
    }
    if (gReaderStopRequest.load() != 0 || !JobKeepsRunning()) {
      ReleaseEsUnit(c);
      return 1;
    }
    if (AvcSourceInterlaced() && g.state > 0) {
      AvcEsBuffer* first = g.state == 9 ? g.next : g.heldField;
      if (first != nullptr) {
        if (c->pts <= first->pts) {
          gAvcSource.fieldPairingFailed = 1;
          ReleaseEsUnit(c);
          return SetErrorDemux();
        }
        const int32_t rc = AppendAvcField(first, c);
        if (rc != 1) return Fail(rc);
        if (g.state == 9) {
          g.state = 1;
          return 1;
        }
        c = first;
        ct = g.heldType;
        g.heldField = nullptr;
      } else if (IsAvcFirstFieldOnly(c)) {
        g.heldField = c;
        g.heldType = ct;
        return 1;
      }
    }
    if (g.state == 0) return Fail(Start(c, ct));
    if (g.state == -1) {
      FollowStamps(c, ct);
      if (!last) return 1;
      c = nullptr;
    }
    const int32_t stepped = Step(c, ct);
    if (stepped != 1) return Fail(stepped);
  }
  if (!last && c != nullptr) return 1;
  // The end: a held first field goes on alone, then the pipeline empties.
  if (g.ended) return 1;
  g.ended = true;
  // The probe run needs no whole group: its decoder tells what it found.
  if (gAvcSource.probeRun && g.state <= 0) return 1;
  if (g.state == 0 || g.state == 9) return SetJobError(-7);
  if (g.heldField != nullptr) {
    AvcEsBuffer* held = g.heldField;
    g.heldField = nullptr;
    const int32_t rc = Step(held, g.heldType);
    if (rc != 1) return Fail(rc);
  }
  bool reachedGops = g.state >= 2;
  while (g.next != nullptr || g.leaving != nullptr) {
    const int32_t rc = Step(nullptr, kNone);
    if (rc != 1) return Fail(rc);
    reachedGops = reachedGops || g.state >= 2;
  }
  return reachedGops ? 1 : SetJobError(-7);
}
