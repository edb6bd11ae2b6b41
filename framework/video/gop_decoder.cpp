#include "video/gop_decoder.h"

#include <memory>
#include <new>
#include <vector>

#include "common/job_timeline.h"
#include "common/job_words.h"
#include "plat/clock.h"
#include "plat/thread.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/decoded_picture_pool.h"
#include "video/decoder/mvd.h"
#include "video/sequential_decoder.h"

GopDecoderState gGopDecoder;

namespace {

constexpr uint32_t kWaitStepMs = 250;
const uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7};

std::unique_ptr<plat::Thread> gManagerThread;
std::vector<std::unique_ptr<plat::Thread>> gWorkerThreads;
std::atomic<bool> gRunning{false};
// The job's sequence data is taken from the first picture start of the
// job, whichever worker sees it.
std::atomic<int32_t> gSequenceTaken{0};
std::atomic<GopDecoderInit> gDecoderInit{mvd_initialize};

bool CameraMetadataWanted() { return gReader.cameraMetadataWanted.load() != 0; }

// A failure recorded anywhere stops the pool's waits as a stop does.
bool PoolKeepsRunning() { return JobKeepsRunning() && GetJobResult() == 1; }

// Waits for a pointer on q; false when the job stops or when ended() turns
// true while the queue is empty.
template <typename Ended>
bool TakePointer(ByteQueue* q, void* out, Ended ended) {
  for (;;) {
    if (!PoolKeepsRunning()) return false;
    if (q->stored.load() >= kPointerBytes) return ByteQueueGet(q, out, kPointerBytes) == 1;
    if (ended() && q->stored.load() < kPointerBytes) return false;
    q->dataEvent.wait(kWaitStepMs);
  }
}

// The one-exchange order of the sequential decoder's stamp table: a unit
// stamped earlier than the one before it (a B picture behind its reference)
// takes that entry's place. The table holds one entry per unit of a slot.
void PutSlotStamp(GopDecodeSlot& s, const PictureInfo& info) {
  const uint32_t w = s.stampWrite;
  if (w >= kFrameSlotUnits) return;
  s.stamps[w] = info;
  if (w > 0 && info.timestamp < s.stamps[w - 1].timestamp) {
    s.stamps[w] = s.stamps[w - 1];
    s.stamps[w - 1] = info;
  }
  s.stampWrite = w + 1;
}

void DecodeBytes(mvd_instance* inst, const uint8_t* data, uint32_t length) {
  inst->head.data = data;
  inst->head.length = static_cast<int32_t>(length);
  mvd_decode(inst);
}

// Lets the reader reuse the FrameSlot.
void ReleaseFrameSlot(FrameSlot* f) {
  f->busy = 0;
  f->freeEvent.set();
}

void FinishSlot(GopDecodeSlot& s) {
  s.state = kGopSlotDecoded;
  s.doneEvent.set();
}

void DecodeSlot(uint32_t index) {
  GopDecodeSlot& s = gGopDecoder.slots[index];
  FrameSlot* f = s.frameSlot;
  mvd_params params{};
  params.picture_out = OnMpvGopPicture;
  mvd_instance* inst = gDecoderInit.load()(&params);
  if (inst == nullptr) {
    // Nothing will decode these units: they go, and both slots are
    // released so that neither the reader nor the consumer waits on them.
    SetErrorNoMemory();
    while (EsUnit* unit = TakeFrameSlotUnit(f)) ReleaseEsUnit(unit);
    ReleaseFrameSlot(f);
    FinishSlot(s);
    return;
  }
  inst->picture_start = OnMpvGopPictureStart;
  // The engine's caller word is 32 bits wide: it holds the slot's index.
  inst->head.reserved = index;
  const bool stamped = CameraMetadataWanted();
  bool ended = false;
  while (!ended) {
    if (!JobKeepsRunning()) {
      inst->head.flags |= io_end;
      break;
    }
    EsUnit* unit = TakeFrameSlotUnit(f);
    if (unit == nullptr) {
      DecodeBytes(inst, kSequenceEnd, sizeof kSequenceEnd);
      break;
    }
    if (stamped) PutSlotStamp(s, unit->info);
    DecodeBytes(inst, unit->data + unit->headerLength, unit->payloadLength);
    ReleaseEsUnit(unit);
    ended = (inst->head.flags & io_end) != 0;
  }
  // Units left behind by an early end are dropped here.
  while (EsUnit* unit = TakeFrameSlotUnit(f)) ReleaseEsUnit(unit);
  ReleaseFrameSlot(f);
  mvd_deinitialize(inst);
  FinishSlot(s);
}

}  // namespace

void SetGopDecoderInit(GopDecoderInit init) {
  gDecoderInit = init != nullptr ? init : mvd_initialize;
}

namespace {

void GopDecodeWorker(ByteQueue* jobs) {
  GopDecoderState& g = gGopDecoder;
  job_timeline::NameThread("mpeg-decode");
  while (JobKeepsRunning()) {
    if (ByteQueuePut(g.idleWorkers, &jobs, kPointerBytes) != 1) break;
    GopDecodeSlot* slot = nullptr;
    {
      job_timeline::Span idle("idle");
      if (!TakePointer(jobs, &slot, [&] { return g.managerEnded.load() != 0; })) break;
    }
    job_timeline::Span busy("decode");
    DecodeSlot(static_cast<uint32_t>(slot - g.slots));
  }
  g.liveWorkers -= 1;
}

// Binds a filled FrameSlot to a GopDecodeSlot the consumer has finished.
void BindSlot(GopDecodeSlot& s, FrameSlot* f) {
  // Pictures a damaged group delivered beyond its count are not shown.
  while (s.output->stored.load() >= kPointerBytes) {
    VideoPicture* p = nullptr;
    ByteQueueGet(s.output, &p, kPointerBytes);
    FreeVideoPicture(&p);
  }
  s.state = kGopSlotIdle;
  s.frameSlot = f;
  s.pictureCount = f->pictureCount;
  s.leadingDrop = f->leadingDrop;
  s.trailingDrop = f->trailingDrop;
  s.outputCount = f->outputCount;
  s.decodedCount = s.takenCount = s.displayIndex = 0;
  s.stampWrite = s.stampRead = 0;
  s.firstInfo = PictureInfo{};
  for (uint32_t i = 0; i < kFrameSlotUnits; ++i) {
    s.displayCounts[i] = i < f->outputCount ? f->displayCounts[i] : 1;
    s.stamps[i] = PictureInfo{};
  }
  s.consumed = 0;
  s.doneEvent.reset();
}

void GopDecodeManagerThread() {
  GopDecoderState& g = gGopDecoder;
  g.managerEnded = 0;
  gWorkerThreads.clear();
  for (uint32_t i = 0; i < g.workerCount; ++i) {
    auto t = std::make_unique<plat::Thread>();
    g.liveWorkers += 1;
    ByteQueue* jobs = g.jobQueues[i];
    if (!t->start([jobs] { GopDecodeWorker(jobs); })) {
      g.liveWorkers -= 1;
      SetErrorInternal();
      break;
    }
    gWorkerThreads.push_back(std::move(t));
  }
  ByteQueue* filled = gSlots.filledSlots;
  while (PoolKeepsRunning() && filled != nullptr) {
    FrameSlot* f = nullptr;
    if (!TakePointer(filled, &f,
                     [] { return gReaderEnded.load() != 0 || gInputEnded.load() != 0; })) {
      break;
    }
    GopDecodeSlot& s = g.slots[g.nextSlot];
    g.nextSlot = (g.nextSlot + 1) % g.slotCount;
    while (PoolKeepsRunning() && s.state.load() == kGopSlotDecoding) s.doneEvent.wait(kWaitStepMs);
    while (PoolKeepsRunning() && s.consumed.load() == 0) s.output->spaceEvent.wait(kWaitStepMs);
    if (!PoolKeepsRunning()) {
      // The units stay in the FrameSlot for the reader's release.
      break;
    }
    BindSlot(s, f);
    GopDecodeSlot* ps = &s;
    if (ByteQueuePut(g.orderQueue, &ps, kPointerBytes) != 1) break;
    ByteQueue* jobs = nullptr;
    if (!TakePointer(g.idleWorkers, &jobs, [] { return false; })) {
      s.consumed = 1;
      FinishSlot(s);
      break;
    }
    s.state = kGopSlotDecoding;
    if (ByteQueuePut(jobs, &ps, kPointerBytes) != 1) {
      FinishSlot(s);
      break;
    }
  }
  g.managerEnded = 1;
  for (auto& t : gWorkerThreads) t->join();
  gWorkerThreads.clear();
  // A worker that saw the job stop before it took its slot left the slot
  // in its queue: nothing decodes it, so it is finished here, and its units
  // go back, or the slots' release would wait on it.
  for (uint32_t i = 0; i < g.workerCount; ++i) {
    GopDecodeSlot* left = nullptr;
    while (g.jobQueues[i]->stored.load() >= kPointerBytes &&
           ByteQueueGet(g.jobQueues[i], &left, kPointerBytes) == 1) {
      while (EsUnit* unit = TakeFrameSlotUnit(left->frameSlot)) ReleaseEsUnit(unit);
      ReleaseFrameSlot(left->frameSlot);
      FinishSlot(*left);
    }
  }
  CloseDecodedPicturePool();
  gDecodersDone = 1;
}

}  // namespace

int32_t CreateGopDecodeSlots() {
  FreeGopDecodeSlots();
  GopDecoderState& g = gGopDecoder;
  const StreamReaderState& r = gReader;
  g.workerCount = static_cast<uint32_t>(r.workerCount > 0 ? r.workerCount : 1);
  g.slotCount = static_cast<uint32_t>(r.decodeSlotCount > 1 ? r.decodeSlotCount : 2);
  g.nextSlot = 0;
  g.current = nullptr;
  g.managerEnded = 0;
  g.liveWorkers = 0;
  gSequenceTaken = 0;
  g.slots = new (std::nothrow) GopDecodeSlot[g.slotCount];
  if (g.slots == nullptr) return SetErrorNoMemory();
  for (uint32_t i = 0; i < g.slotCount; ++i) {
    if (CreateByteQueue(&g.slots[i].output, kFrameSlotUnits * kPointerBytes) != 1)
      return GetJobResult();
  }
  if (CreateByteQueue(&g.orderQueue, g.slotCount * kPointerBytes) != 1) return GetJobResult();
  if (CreateByteQueue(&g.idleWorkers, g.workerCount * kPointerBytes) != 1) return GetJobResult();
  g.jobQueues = new (std::nothrow) ByteQueue*[g.workerCount]();
  if (g.jobQueues == nullptr) return SetErrorNoMemory();
  for (uint32_t i = 0; i < g.workerCount; ++i) {
    if (CreateByteQueue(&g.jobQueues[i], kPointerBytes) != 1) return GetJobResult();
  }
  gRunning = true;
  return 1;
}

void FreeGopDecodeSlots() {
  GopDecoderState& g = gGopDecoder;
  gRunning = false;
  if (g.jobQueues != nullptr) {
    for (uint32_t i = 0; i < g.workerCount; ++i) DestroyByteQueue(&g.jobQueues[i]);
    delete[] g.jobQueues;
    g.jobQueues = nullptr;
  }
  DestroyByteQueue(&g.idleWorkers);
  DestroyByteQueue(&g.orderQueue);
  if (g.slots != nullptr) {
    for (uint32_t i = 0; i < g.slotCount; ++i) {
      GopDecodeSlot& s = g.slots[i];
      while (s.state.load() == kGopSlotDecoding) s.doneEvent.wait(100);
      if (s.output == nullptr) continue;
      while (s.output->stored.load() >= kPointerBytes) {
        VideoPicture* p = nullptr;
        ByteQueueGet(s.output, &p, kPointerBytes);
        FreeVideoPicture(&p);
      }
      DestroyByteQueue(&s.output);
    }
    delete[] g.slots;
    g.slots = nullptr;
  }
  g.slotCount = 0;
  g.current = nullptr;
}

int32_t StartGopDecodeManager() {
  gDecodersDone = 0;
  OpenDecodedPicturePool();
  gManagerThread = std::make_unique<plat::Thread>();
  if (!gManagerThread->start(GopDecodeManagerThread)) {
    gManagerThread.reset();
    CloseDecodedPicturePool();
    gDecodersDone = 1;
    return SetErrorInternal();
  }
  return 1;
}

void JoinGopDecodeManager() {
  if (gManagerThread) {
    gManagerThread->join();
    gManagerThread.reset();
  }
  gDecodersDone = 1;
}

bool GopDecodingRuns() { return gRunning.load(); }

void OnMpvGopPictureStart(mvd_instance* inst) {
  inst->picture_start = nullptr;
  // Taken once per job: a later job of another size publishes its own.
  if (gSequenceTaken.exchange(1) == 0) PublishSequenceInfo(SequenceInfoOf(inst));
}

void OnMpvGopPicture(mvd_instance* inst, mvd_picture* picture) {
  GopDecoderState& g = gGopDecoder;
  if (inst->head.reserved >= g.slotCount) return;
  GopDecodeSlot& s = g.slots[inst->head.reserved];
  const bool stamped = CameraMetadataWanted();
  if (stamped) s.stampRead += 1;
  const uint32_t index = s.decodedCount++;
  if (index < s.leadingDrop || index + 1 + s.trailingDrop > s.pictureCount) return;
  if (stamped) {
    s.stampRead -= 1;
    if (s.stampRead == s.leadingDrop && s.stampRead < kFrameSlotUnits)
      s.firstInfo = s.stamps[s.stampRead];
  }
  VideoPicture* p = CopyDecodedPicture(inst, picture);
  if (p == nullptr) return;
  if (stamped && s.stampRead < kFrameSlotUnits) p->info = s.stamps[s.stampRead];
  if (s.displayIndex < kFrameSlotUnits) p->pictureWord = s.displayCounts[s.displayIndex];
  if (ByteQueuePut(s.output, &p, kPointerBytes) != 1) {
    FreeVideoPicture(&p);
    return;
  }
  gDecodedPictures += 1;
  s.displayIndex += 1;
  if (stamped) s.stampRead += 1;
}

int32_t PullGopDecodedPicture(VideoPicture** out) {
  *out = nullptr;
  GopDecoderState& g = gGopDecoder;
  if (g.orderQueue == nullptr) return 0;
  for (;;) {
    if (!JobKeepsRunning()) return 0;
    if (g.current == nullptr) {
      GopDecodeSlot* s = nullptr;
      if (!TakePointer(g.orderQueue, &s, [] { return gDecodersDone.load() != 0; })) return 0;
      g.current = s;
    }
    GopDecodeSlot& s = *g.current;
    bool finished = s.takenCount >= s.outputCount;
    if (!finished && s.output->stored.load() < kPointerBytes) {
      // A decoded slot whose queue is empty delivered all it could: a
      // group with a damaged or lost picture gives fewer than its count.
      if (s.state.load() == kGopSlotDecoded && s.output->stored.load() < kPointerBytes) {
        finished = true;
      } else {
        job_timeline::Span wait("wait-decoded");
        s.output->dataEvent.wait(kWaitStepMs);
        continue;
      }
    }
    if (finished) {
      if (s.state.load() == kGopSlotDecoded) s.state = kGopSlotIdle;
      s.consumed = 1;
      s.output->spaceEvent.set();
      g.current = nullptr;
      continue;
    }
    VideoPicture* p = nullptr;
    if (ByteQueueGet(s.output, &p, kPointerBytes) != 1) return 0;
    s.takenCount += 1;
    *out = p;
    return 1;
  }
}
