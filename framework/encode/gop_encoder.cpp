#include "encode/gop_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/job_timeline.h"
#include "common/job_words.h"
#include "encode/video_encoder.h"
#include "plat/system.h"
#include "plat/thread.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "system/mux/mxe_video_flags.h"
#include "video/encoder_picture_pool.h"
#include "video/picture_block_pool.h"
#include "video/picture_stage.h"

namespace {

constexpr uint32_t kWaitStepMs = 250;
const uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7};

// An encode worker as the manager sees it: where its runs go, and the flag
// that ends the lending of its thread while it waits for one.
struct EncodeWorker {
  ByteQueue* jobs = nullptr;
  int32_t released = 0;
};

struct GopEncoderState {
  bool started = false;
  mp2::OutputStreamParams out{};
  int32_t bitRate = 0;
  uint32_t runLength = 1;
  int32_t pictureStep = 1;
  uint32_t workers = 0;
  std::vector<GopInputQueue> inputs;
  std::vector<GopOutputSlot> slots;
  ByteQueue* readyRing = nullptr;
  ByteQueue* orderedRing = nullptr;
  ByteQueue* idleWorkers = nullptr;
  std::vector<ByteQueue*> jobQueues;
  // One per worker, fixed in place for the job: the idle queue holds
  // pointers to them.
  std::vector<EncodeWorker> encodeWorkers;
  std::atomic<int32_t> inputEnded{1};
  std::atomic<int32_t> managerEnded{1};
  std::atomic<int32_t> workersStopped{1};
  std::atomic<int32_t> activeWorkers{0};
  // Raised by the last worker to leave: until then the workers without a
  // run lend their threads to the instances still encoding.
  int32_t lendReleased = 0;
  std::unique_ptr<plat::Thread> distributor;
  // Threads for the processors none of the job's encode workers uses,
  // lent with lendReleased from the start of the encode to its end: the
  // pool gives them items only on processors the system has idle, so
  // while decoding keeps those busy they mostly sleep.
  std::vector<std::unique_ptr<plat::Thread>> spareLenders;
  std::unique_ptr<plat::Thread> manager;
  std::vector<std::unique_ptr<plat::Thread>> workerThreads;
  // The multiplexer's side.
  GopOutputSlot* current = nullptr;
  CodedPicture* pending = nullptr;
  bool pendingFetched = false;
  CodedPicture* delivered = nullptr;
};

GopEncoderState* gGop = nullptr;
std::atomic<GopEncodeStep> gEncodeStep{mve_encode};

// Stops every wait of the pool: a stop, a cancel or a failure anywhere.
bool PoolKeepsRunning() { return JobKeepsRunning() && GetJobResult() == 1; }

template <typename Ended>
bool TakePointer(ByteQueue* q, void* out, Ended ended) {
  for (;;) {
    if (!PoolKeepsRunning()) return false;
    if (q->stored.load() >= kPointerBytes) return ByteQueueGet(q, out, kPointerBytes) == 1;
    if (ended() && q->stored.load() < kPointerBytes) return false;
    q->dataEvent.wait(kWaitStepMs);
  }
}

void FreeCoded(CodedPicture** c) {
  if (*c == nullptr) return;
  free((*c)->data);
  free((*c)->timeCode);
  delete *c;
  *c = nullptr;
}

void DrainPictures(ByteQueue* q) {
  while (q != nullptr && q->stored.load() >= kPointerBytes) {
    VideoPicture* p = nullptr;
    ByteQueueGet(q, &p, kPointerBytes);
    FreeVideoPicture(&p);
  }
}

void DrainCoded(ByteQueue* q) {
  while (q != nullptr && q->stored.load() >= kPointerBytes) {
    CodedPicture* c = nullptr;
    ByteQueueGet(q, &c, kPointerBytes);
    FreeCoded(&c);
  }
}

void UpdateState(TimeCodeState& s, const PictureInfo& info) {
  if (info.timeCode != -1) s.timeCode = info.timeCode;
  if (info.userWord != -1) s.userWord = info.userWord;
  if (info.date != -1) s.date = info.date;
  if (info.time != -1) s.time = info.time;
}

void DistributeGopPicturesThread() {
  GopEncoderState& g = *gGop;
  TimeCodeState tc;
  const SourceCameraWords& src = CurrentTimeCodeJob().source;
  if (src.timeCode != -1 || src.userWord != -1 || (src.date != -1 && src.time != -1)) {
    tc = TimeCodeState{0, src.timeCode, src.userWord, src.date, src.time};
  }
  size_t next = 0;
  job_timeline::NameThread("distributor");
  while (PoolKeepsRunning()) {
    GopInputQueue& q = g.inputs[next];
    next = (next + 1) % g.inputs.size();
    while (PoolKeepsRunning() &&
           (q.pictures->stored.load() != 0 || q.taken.load() != q.put.load())) {
      job_timeline::Span wait("wait-queue");
      q.pictures->spaceEvent.wait(kWaitStepMs);
    }
    if (!PoolKeepsRunning()) break;
    q.runLength = g.runLength;
    q.put = 0;
    q.taken = 0;
    q.timeCode = tc;
    bool announced = false;
    bool ended = false;
    for (uint32_t i = 0; i < g.runLength; ++i) {
      VideoPicture* p = nullptr;
      job_timeline::Span pull("pull");
      if (PullEncoderPicture(&p) == 0) {
        ended = true;
        break;
      }
      if (!PoolKeepsRunning()) {
        FreeVideoPicture(&p);
        ended = true;
        break;
      }
      UpdateState(tc, p->info);
      if (ByteQueuePut(q.pictures, &p, kPointerBytes) != 1) {
        FreeVideoPicture(&p);
        ended = true;
        break;
      }
      q.put += 1;
      // A run is announced with its first picture: the end of the source
      // at a run's border makes no empty run.
      if (!announced) {
        GopInputQueue* pq = &q;
        if (ByteQueuePut(g.readyRing, &pq, kPointerBytes) != 1) {
          ended = true;
          break;
        }
        announced = true;
      }
    }
    if (ended) break;
  }
  g.inputEnded = 1;
}

// Encodes one run into its slot. The slot ends done whatever happens, so
// that neither the manager nor the multiplexer waits on it.
void EncodeRun(uint32_t index) {
  GopEncoderState& g = *gGop;
  GopOutputSlot& s = g.slots[index];
  MpegVideoRun run;
  run.firstPicture = s.firstPicture;
  run.firstRun = (s.runFlags.load() & kRunFirst) != 0;
  run.lend = GopPictureLendCallback;
  run.giveBack = GiveBackGopPicture;
  mve_instance* inst = CreateMpegVideoEncoder(g.out, GopPictureInputCallback, false, &run);
  if (inst != nullptr) {
    // The engine's caller word is 32 bits wide: it holds the slot's index.
    inst->head.reserved = index;
    const int64_t shift = int64_t(inst->frame_period) * s.firstPicture;
    while (gCancelFlag.load() == 0) {
      {
        job_timeline::Span busy("encode");
        gEncodeStep.load()(inst);
      }
      ReportVbvFlags(inst);
      if (inst->head.flags & io_failed) {
        if (inst->head.error != 0) {
          SetErrorMpegEncode();
          SendHostTextF("\nMPEG video encoding failed, error code = %d\n", inst->head.error);
        }
        break;
      }
      auto* c = new (std::nothrow) CodedPicture;
      const uint32_t length = uint32_t(inst->head.length > 0 ? inst->head.length : 0);
      if (c != nullptr) c->data = static_cast<uint8_t*>(malloc(length + sizeof kSequenceEnd));
      const bool camera = (inst->head.flags & mve_io_ext_area) != 0 && inst->ext_area != nullptr;
      if (c != nullptr && camera) {
        c->timeCode = static_cast<uint8_t*>(malloc(kTimeCodeExtensionBytes));
      }
      if (c == nullptr || c->data == nullptr || (camera && c->timeCode == nullptr)) {
        FreeCoded(&c);
        SetErrorNoMemory();
        break;
      }
      memcpy(c->data, inst->head.data, length);
      c->length = length;
      c->flags = inst->head.flags;
      c->pts = inst->pts + shift;
      c->dts = inst->dts + shift;
      c->endTime = inst->end_time + shift;
      c->pictureOffset = inst->picture_header_offset;
      if (camera) memcpy(c->timeCode, inst->ext_area, kTimeCodeExtensionBytes);
      // With the rate-control node every run ends the sequence; only the
      // stream's last picture keeps that end.
      if (g.out.rateControlSwitch && (c->flags & mve_io_seq_end) && c->length >= 4 &&
          memcmp(c->data + c->length - 4, kSequenceEnd, 4) == 0) {
        c->length -= 4;
        c->flags &= ~uint32_t(mve_io_seq_end);
      }
      if (ByteQueuePut(s.coded, &c, kPointerBytes) != 1) {
        FreeCoded(&c);
        break;
      }
      s.queued += 1;
      if (GetJobResult() != 1 || gJobState.load() >= kJobStoppedByError) break;
    }
    mve_deinitialize(inst);
  }
  s.state = kRunSlotDone;
  s.doneEvent.set();
  // The multiplexer waits on the coded queue for the run's end as well.
  s.coded->dataEvent.set();
}

void GopEncodeWorker(EncodeWorker* w) {
  GopEncoderState& g = *gGop;
  job_timeline::NameThread("mpeg-encode");
  while (gCancelFlag.load() == 0 && g.managerEnded.load() == 0) {
    // Nobody reads or writes the flag now: the manager releases it only
    // after taking this worker from the idle queue, and no thread is lent
    // with it.
    w->released = 0;
    if (ByteQueuePut(g.idleWorkers, &w, kPointerBytes) != 1) break;
    GopOutputSlot* slot = nullptr;
    {
      job_timeline::Span idle("idle");
      // While decoding holds back the next run the thread works on the
      // rows of the runs being encoded; the manager releases it when it
      // hands over a run (it then leaves within one row item) or when it
      // ends. It ends after raising managerEnded and then releases every
      // worker left in the idle queue: a worker that finds managerEnded
      // still clear after joining the queue is released by it.
      if (g.managerEnded.load() == 0) {
        job_timeline::Span help("help");
        mve_lend_thread(&w->released);
      }
      if (!TakePointer(w->jobs, &slot, [&] { return g.managerEnded.load() != 0; })) break;
    }
    EncodeRun(static_cast<uint32_t>(slot - g.slots.data()));
    if (gJobState.load() > kJobRunning) break;
  }
  // No run is left for this worker. Its processor would sit idle while
  // the others finish the job's last runs, so the thread works on their
  // rows until the last of them is done; what they write does not depend
  // on who runs a row.
  if (g.activeWorkers.fetch_sub(1) == 1) {
    mve_release_threads(&g.lendReleased);
  } else {
    job_timeline::Span help("help");
    mve_lend_thread(&g.lendReleased);
  }
}

void GopEncodeManager() {
  GopEncoderState& g = *gGop;
  job_timeline::NameThread("encode-manager");
  for (uint32_t i = 0; i < g.workers; ++i) {
    auto t = std::make_unique<plat::Thread>();
    g.activeWorkers += 1;
    EncodeWorker* w = &g.encodeWorkers[i];
    if (!t->start([w] { GopEncodeWorker(w); })) {
      g.activeWorkers -= 1;
      SetErrorInternal();
      break;
    }
    g.workerThreads.push_back(std::move(t));
  }
  const int32_t spare = plat::processorCount() - int32_t(g.workerThreads.size());
  for (int32_t i = 0; i < spare && GetJobResult() == 1; ++i) {
    auto t = std::make_unique<plat::Thread>();
    const bool started = t->start([&g] {
      job_timeline::NameThread("spare-lender");
      job_timeline::Span help("help");
      mve_lend_thread(&g.lendReleased);
    });
    // One fewer lender costs only speed.
    if (!started) break;
    g.spareLenders.push_back(std::move(t));
  }
  size_t next = 0;
  int32_t firstPicture = 0;
  uint32_t flags = kRunFirst;
  while (PoolKeepsRunning()) {
    GopInputQueue* q = nullptr;
    if (!TakePointer(g.readyRing, &q, [&] { return g.inputEnded.load() != 0; })) break;
    GopOutputSlot& s = g.slots[next];
    next = (next + 1) % g.slots.size();
    {
      job_timeline::Span wait("wait-slot");
      while (PoolKeepsRunning() && s.state.load() == kRunSlotEncoding)
        s.doneEvent.wait(kWaitStepMs);
      while (PoolKeepsRunning() && s.consumed.load() == 0) s.coded->spaceEvent.wait(kWaitStepMs);
    }
    if (!PoolKeepsRunning()) break;
    DrainCoded(s.coded);
    s.state = kRunSlotFree;
    s.runPictures = q->runLength;
    s.input = q;
    s.queued = 0;
    s.taken = 0;
    s.firstPicture = firstPicture;
    s.runFlags = flags;
    s.timeCode = q->timeCode;
    s.consumed = 0;
    s.doneEvent.reset();
    firstPicture += g.pictureStep;
    flags = 0;
    GopOutputSlot* ps = &s;
    if (ByteQueuePut(g.orderedRing, &ps, kPointerBytes) != 1) break;
    EncodeWorker* w = nullptr;
    job_timeline::Span waitWorker("wait-worker");
    if (!TakePointer(g.idleWorkers, &w, [] { return false; })) {
      s.state = kRunSlotDone;
      s.doneEvent.set();
      break;
    }
    ByteQueue* jobs = w->jobs;
    s.state = kRunSlotEncoding;
    const bool handed = ByteQueuePut(jobs, &ps, kPointerBytes) == 1;
    // Taken from the idle queue, the worker is released here or never.
    mve_release_threads(&w->released);
    if (!handed) {
      s.state = kRunSlotDone;
      s.doneEvent.set();
      break;
    }
    while (PoolKeepsRunning() && jobs->stored.load() != 0) jobs->spaceEvent.wait(kWaitStepMs);
  }
  g.managerEnded = 1;
  // The idle workers learn at once that no run will come.
  while (g.idleWorkers->stored.load() >= kPointerBytes) {
    EncodeWorker* w = nullptr;
    if (ByteQueueGet(g.idleWorkers, &w, kPointerBytes) != 1) break;
    mve_release_threads(&w->released);
  }
  for (ByteQueue* q : g.jobQueues) q->dataEvent.set();
  for (auto& t : g.workerThreads) t->join();
  g.workerThreads.clear();
  // The last worker has released the lent threads; with no worker started
  // nobody has, and a second release changes nothing.
  mve_release_threads(&g.lendReleased);
  for (auto& t : g.spareLenders) t->join();
  g.spareLenders.clear();
  g.workersStopped = 1;
}

void FreeState() {
  GopEncoderState*& g = gGop;
  if (g == nullptr) return;
  for (GopOutputSlot& s : g->slots) {
    DrainCoded(s.coded);
    DestroyByteQueue(&s.coded);
  }
  for (GopInputQueue& q : g->inputs) {
    DrainPictures(q.pictures);
    DestroyByteQueue(&q.pictures);
  }
  for (ByteQueue*& q : g->jobQueues) DestroyByteQueue(&q);
  DestroyByteQueue(&g->readyRing);
  DestroyByteQueue(&g->orderedRing);
  DestroyByteQueue(&g->idleWorkers);
  FreeCoded(&g->pending);
  FreeCoded(&g->delivered);
  delete g;
  g = nullptr;
}

// The next coded picture in source order, or null at the end of the runs
// (or at a stop).
CodedPicture* FetchCoded() {
  GopEncoderState& g = *gGop;
  for (;;) {
    if (!PoolKeepsRunning()) return nullptr;
    if (g.current == nullptr) {
      GopOutputSlot* s = nullptr;
      if (!TakePointer(g.orderedRing, &s, [&] { return g.managerEnded.load() != 0; }))
        return nullptr;
      g.current = s;
    }
    GopOutputSlot& s = *g.current;
    if (s.coded->stored.load() >= kPointerBytes) {
      CodedPicture* c = nullptr;
      if (ByteQueueGet(s.coded, &c, kPointerBytes) != 1) return nullptr;
      s.taken += 1;
      return c;
    }
    if (s.state.load() == kRunSlotDone && s.coded->stored.load() < kPointerBytes) {
      s.state = kRunSlotFree;
      s.consumed = 1;
      s.coded->spaceEvent.set();
      g.current = nullptr;
      continue;
    }
    job_timeline::Span wait("wait-coded");
    s.coded->dataEvent.wait(kWaitStepMs);
  }
}

}  // namespace

int32_t StartGopVideoEncode(int32_t workers, int32_t runsFactor, const mp2::OutputStreamParams& out,
                            const PictureStageConfig& pictures) {
  FreeState();
  gGop = new (std::nothrow) GopEncoderState;
  if (gGop == nullptr) return SetErrorNoMemory();
  GopEncoderState& g = *gGop;
  g.out = out;
  g.workers = uint32_t(workers);
  const int32_t factor = runsFactor > 0 ? runsFactor : 1;
  g.runLength = uint32_t(std::max(out.gopSourcePictures, 1) * factor);
  g.pictureStep = std::max(out.gopLength, 1) * factor;
  // The trial instance tells the encoder's geometry for the picture stage.
  mve_instance* trial = TryMpegVideoEncoder(out);
  if (trial == nullptr) return GetJobResult();
  g.bitRate = int32_t(trial->bit_rate);
  const EncoderPictureHead head = EncoderPictureHeadOf(trial);
  mve_deinitialize(trial);
  gEncoderLumaSize = head.lumaSize();
  gEncoderChromaSize = head.chromaSize();
  if (StartPictureStage(head, pictures) != 1) return GetJobResult();
  if (GetJobResult() != 1) return GetJobResult();

  const uint32_t inputs = g.workers + 1;
  const uint32_t outputs = std::max(g.workers + 1, 2u);
  g.inputs = std::vector<GopInputQueue>(inputs);
  g.slots = std::vector<GopOutputSlot>(outputs);
  for (GopInputQueue& q : g.inputs) {
    if (CreateByteQueue(&q.pictures, g.runLength * kPointerBytes) != 1) return GetJobResult();
  }
  // A field-coded run delivers two coded pictures per source picture.
  const uint32_t codedCapacity = (2 * g.runLength + 2) * kPointerBytes;
  for (GopOutputSlot& s : g.slots) {
    if (CreateByteQueue(&s.coded, codedCapacity) != 1) return GetJobResult();
  }
  if (CreateByteQueue(&g.readyRing, inputs * kPointerBytes) != 1 ||
      CreateByteQueue(&g.orderedRing, outputs * kPointerBytes) != 1 ||
      CreateByteQueue(&g.idleWorkers, g.workers * kPointerBytes) != 1) {
    return GetJobResult();
  }
  g.jobQueues.assign(g.workers, nullptr);
  for (ByteQueue*& q : g.jobQueues) {
    if (CreateByteQueue(&q, kPointerBytes) != 1) return GetJobResult();
  }
  g.encodeWorkers.assign(g.workers, EncodeWorker{});
  for (uint32_t i = 0; i < g.workers; ++i) g.encodeWorkers[i].jobs = g.jobQueues[i];
  g.inputEnded = 0;
  g.managerEnded = 0;
  g.workersStopped = 0;
  g.started = true;
  g.distributor = std::make_unique<plat::Thread>();
  if (!g.distributor->start(DistributeGopPicturesThread)) {
    g.distributor.reset();
    g.inputEnded = g.managerEnded = g.workersStopped = 1;
    return SetErrorInternal();
  }
  g.manager = std::make_unique<plat::Thread>();
  if (!g.manager->start(GopEncodeManager)) {
    g.manager.reset();
    g.managerEnded = g.workersStopped = 1;
    return SetErrorInternal();
  }
  return 1;
}

void SetGopEncodeStep(GopEncodeStep step) { gEncodeStep = step != nullptr ? step : mve_encode; }

int32_t GopVideoBitRate() { return gGop != nullptr ? gGop->bitRate : 0; }

void StopGopVideoEncode() {
  if (gGop == nullptr) return;
  GopEncoderState& g = *gGop;
  // The multiplexer has ended the job: every thread of the pool leaves.
  if (g.distributor) g.distributor->join();
  if (g.manager) g.manager->join();
  g.distributor.reset();
  g.manager.reset();
  FreeState();
}

namespace {

// The run's next picture from its queue, with its time-code record
// attached; null at the run's end or at a stop. done() counts it taken.
VideoPicture* TakeRunPicture(mve_instance* inst, GopOutputSlot** slot) {
  GopEncoderState& g = *gGop;
  if (inst->head.reserved >= g.slots.size()) return nullptr;
  GopOutputSlot& s = g.slots[inst->head.reserved];
  if (s.runFlags.load() & kRunAllHanded) return nullptr;
  GopInputQueue& q = *s.input;
  VideoPicture* p = nullptr;
  {
    job_timeline::Span wait("wait-picture");
    if (!TakePointer(q.pictures, &p, [&] { return g.inputEnded.load() != 0; })) return nullptr;
  }
  if (q.taken.load() + 1 >= q.runLength) s.runFlags |= kRunAllHanded;
  AttachTimeCodeExtension(inst, p->info, &s.timeCode);
  *slot = &s;
  return p;
}

void CountRunPictureTaken(GopOutputSlot& s) {
  GopInputQueue& q = *s.input;
  // Counted last: the distributor reuses the queue once all are taken.
  q.taken = q.taken.load() + 1;
  q.pictures->spaceEvent.set();
}

bool Aligned16(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Whether the encoder can read the picture where it is: one pool block
// (room past its last plane) whose planes hold the encoder's sizes at
// aligned addresses. The pictures the stages convert come from the
// encoder-picture pool and are; a decoded picture handed on as it is
// usually is.
bool LendsInPlace(const VideoPicture* p) {
  return PictureBlockPool::Holds(p) && p->planar() && Aligned16(p->plane[0]) &&
         Aligned16(p->plane[1]) && Aligned16(p->plane[2]) &&
         size_t(p->plane[1] - p->plane[0]) >= gEncoderLumaSize &&
         size_t(p->plane[2] - p->plane[1]) >= gEncoderChromaSize;
}

}  // namespace

int32_t GopPictureInputCallback(mve_instance* inst, mve_planes* planes) {
  GopOutputSlot* s = nullptr;
  VideoPicture* p = TakeRunPicture(inst, &s);
  if (p == nullptr) return 0;
  CopyToEncoderPlanes(p, planes->y, planes->cb, planes->cr);
  FreeVideoPicture(&p);
  CountRunPictureTaken(*s);
  return 1;
}

int32_t GopPictureLendCallback(mve_instance* inst, mve_planes* planes, void** held) {
  GopOutputSlot* s = nullptr;
  VideoPicture* p = TakeRunPicture(inst, &s);
  if (p == nullptr) return 0;
  if (!LendsInPlace(p)) {
    // Copied once into a block the encoder can read in place.
    VideoPicture* block = nullptr;
    if (TakeEncoderPicture(&block) != 1) {
      FreeVideoPicture(&p);
      CountRunPictureTaken(*s);
      return 0;
    }
    CopyToEncoderPlanes(p, block->plane[0], block->plane[1], block->plane[2]);
    block->info = p->info;
    block->pictureWord = p->pictureWord;
    FreeVideoPicture(&p);
    p = block;
  }
  planes->y = p->plane[0];
  planes->cb = p->plane[1];
  planes->cr = p->plane[2];
  *held = p;
  CountRunPictureTaken(*s);
  return 1;
}

void GiveBackGopPicture(void* held) {
  auto* p = static_cast<VideoPicture*>(held);
  FreeVideoPicture(&p);
}

void PullGopVideoEs(void*, mxe_access_unit* au) {
  au->data = nullptr;
  au->length = 0;
  if (gGop == nullptr) return;
  GopEncoderState& g = *gGop;
  FreeCoded(&g.delivered);
  if (!g.pendingFetched) {
    g.pending = FetchCoded();
    g.pendingFetched = true;
  }
  CodedPicture* c = g.pending;
  if (c == nullptr) return;
  // One picture of look-ahead tells the stream's last picture, which ends
  // the sequence.
  g.pending = FetchCoded();
  if (g.pending == nullptr && PoolKeepsRunning() && g.inputEnded.load() != 0 &&
      (c->flags & mve_io_seq_end) == 0) {
    memcpy(c->data + c->length, kSequenceEnd, sizeof kSequenceEnd);
    c->length += sizeof kSequenceEnd;
    c->flags |= mve_io_seq_end;
  }
  g.delivered = c;
  const uint32_t f = c->flags;
  au->data = c->data;
  au->length = int32_t(c->length);
  au->private_header[0] = au->private_header[1] = au->private_header[2] = 0;
  au->flags = mxe_video_au_flags(f);
  au->start_offset = c->pictureOffset;
  au->pts = c->pts;
  au->dts = c->dts;
  au->end_time = c->endTime;
  au->camera = (f & mve_io_ext_area) ? c->timeCode : nullptr;
}
