/*
 * Decodes groups of pictures on several workers and returns the pictures in source order. The
 * manager thread binds each filled frame slot to the next job, puts the job in the order queue and
 * then in an idle worker's mailbox. The worker decodes it, and the library's picture callback
 * copies pictures into the job's rings. PullDecodedPictureGop reads the jobs in queue order,
 * whichever worker finishes first. A job's state is 1 from filling to the end of decoding, 2 when
 * decoded and 0 once read out.
 */
#include "avcsource/avc_gop_decode.h"

#include <cstring>
#include <new>
#include <vector>

#include "avcsource/avc_decoder.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/decode_output.h"
#include "avcsource/nal_source.h"
#include "avcsource/sequential_decode.h"
#include "common/job_timeline.h"
#include "common/job_words.h"
#include "plat/clock.h"
#include "probecommon/job_error.h"
#include "video/decoded_picture_pool.h"

// Raised when a group lacks a parameter set or gives an unexpected number of pictures;
// CreateAvcGopJobs clears it.
std::atomic<int32_t> gAvcGopRetry{0};
std::atomic<AvcGopPointHook> gAvcGopPointHook{nullptr};

namespace {

constexpr uint32_t kStepMs = 250;
constexpr uint32_t kFreeStepMs = 100;
constexpr uint32_t kPointer = sizeof(void*);

// The manager thread alone advances nextJob while decoding runs, and the picture stage alone
// follows current. The order queue has a place for each job and the idle queue one for each
// worker.
struct GopManager {
  std::vector<AvcGopJob*> jobs;
  uint32_t nextJob = 0;
  ByteQueue* order = nullptr;  // jobs in source order
  ByteQueue* idle = nullptr;   // mailboxes of idle workers
  std::vector<ByteQueue*> mailboxes;
  std::vector<plat::Thread*> workers;
  std::atomic<int32_t> runningWorkers{0};
  std::atomic<int32_t> managerEnded{0};
  plat::Thread* manager = nullptr;
  AvcGopJob* current = nullptr;  // the job the picture stage reads
};
GopManager gGop;

// Without a hook the answer is true. Only the kStartingWorker point acts on the answer; elsewhere
// the hook is just called.
bool AtPoint(AvcGopPoint point) {
  const AvcGopPointHook hook = gAvcGopPointHook.load();
  return hook == nullptr || hook(point);
}

bool Stopping() { return gJobState.load() > kJobRunning || gCancelFlag.load() != 0; }

void DrainPictures(ByteQueue* ring) {
  if (ring == nullptr) return;
  while (ring->stored.load() >= kPointer) {
    VideoPicture* p = nullptr;
    if (ByteQueueGet(ring, &p, kPointer) != 1) break;
    FreeVideoPicture(&p);
  }
}

bool RingEmpty(const ByteQueue* q) { return q == nullptr || q->stored.load() < kPointer; }

// Whether the picture at this output place is only a reference.
bool Skipped(const AvcGopJob* job, uint32_t place) {
  // With total 10, leadingSkip 2 and trailingSkip 3, places 0, 1 and 7 to 9 are skipped and 2 to 6
  // are kept.
  return place < job->leadingSkip || place + job->trailingSkip >= job->total;
}

// Takes over the picture: it ends up in the ring or is freed here. The running test is repeated
// after the wait, so a picture is not queued once the job has stopped.
bool PutPicture(ByteQueue* ring, VideoPicture* v) {
  job_timeline::Span wait(ring->free.load() < kPointer ? "wait-ring" : nullptr);
  while (ring->free.load() < kPointer) {
    if (!JobKeepsRunning()) break;
    ring->spaceEvent.wait(kStepMs);
  }
  if (!JobKeepsRunning() || ByteQueuePut(ring, &v, kPointer) != 1) {
    FreeVideoPicture(&v);
    return false;
  }
  return true;
}

// Mode 0 sends every view to the base ring and modes 1 and 2 send just one view there, so the
// picture stage reads the same ring in each of them. Only mode 3 fills the dependent ring.
void DispatchGopPicture(const avcd_picture* p) {
  switch (gAvcViewMode.load()) {
    case 0:
      QueueBaseViewPicture(p);
      break;
    case 1:
      if (p->view == 0) QueueBaseViewPicture(p);
      break;
    case 2:
      if (p->view == 1) QueueBaseViewPicture(p);
      break;
    case 3:
      if (p->view == 0) QueueBaseViewPicture(p);
      if (p->view == 1) QueueDependentViewPicture(p);
      break;
    default:
      break;
  }
}

void Retry(const char* text) {
  SendHostText(text);
  SetErrorBadStream();
  gAvcGopRetry = 1;
}

// A worker's decoder, made at its first job and kept for the others: a new
// one would make its tables and picture buffers again for every group,
// and the fresh pages would cost a fault each. Each job starts it afresh.
avcd_decoder* WorkerDecoder(avcd_decoder** kept) {
  if (*kept == nullptr) {
    avcd_callbacks callbacks{};
    callbacks.picture_out = DispatchGopPicture;
    *kept = CreateAvcDecoder(&callbacks, 1);
  } else {
    avcd_reset_decoder(*kept);
  }
  return *kept;
}

void DecodeJob(AvcGopJob* job, avcd_decoder** kept) {
  avcd_decoder* decoder = WorkerDecoder(kept);
  NalSource source;
  source.slot = job->slot;
  if (gAvcCameraMetadata.load() != 0) source.job = job;
  if (decoder == nullptr) {
    SetErrorNoMemory();
  } else {
    // The kept decoder serves one job after another, so the job is set afresh; the picture
    // callbacks find it through the picture's user pointer.
    decoder->user = job;
    decoder->option = 0;
    decoder->frame_output = 0;
    const int32_t missing = FeedAvcParameterSets(decoder, &source);
    if (missing == 1 && JobKeepsRunning()) Retry("\nno SPS in GOP\n");
    if (missing == 2 && JobKeepsRunning()) Retry("\nno PPS in GOP\n");
    if (missing == 0) DecodeAvcNalUnits(decoder, &source);
    // The count is compared only after an undisturbed decode, because a stop or an earlier error
    // can leave pictures out for its own reasons.
    if (missing == 0 && GetJobResult() == 1 && gCancelFlag.load() == 0 &&
        job->baseOutput.load() != job->expected) {
      SendHostTextF("\nPicture count does not match. in=%u out=%u\n", job->expected,
                    job->baseOutput.load());
      SetErrorBadStream();
      gAvcGopRetry = 1;
    }
  }
  ReleaseNalSource(&source);
  // The NAL source may have freed the slot already. If not, the units left in it are released
  // before the slot goes back.
  if (!source.slotFreed) {
    while (EsUnit* unit = TakeFrameSlotUnit(job->slot)) ReleaseEsUnit(unit);
    FreeAvcFrameSlot(job->slot);
  }
  // Set after the last picture was queued, so state 2 with an empty ring means that no more will
  // come. The event follows the state, so a woken waiter sees it.
  job->state = 2;
  job->done.set();
}

void Fill(AvcGopJob* job, FrameSlot* slot) {
  // Taken from here on: the picture stage waits for its decode to end.
  job->state = 1;
  job->slot = slot;
  job->total = slot->pictureCount;
  job->leadingSkip = slot->leadingDrop;
  job->trailingSkip = slot->trailingDrop;
  job->expected = slot->outputCount;
  job->baseSeen = 0;
  job->taken = 0;
  job->baseOutput = 0;
  job->dependentSeen = 0;
  job->dependentOutput = 0;
  job->stampFill = 0;
  for (PictureInfo& stamp : job->stamps) stamp = PictureInfo{};
  // Removes the signal left by the job's previous decode, which would end the next wait too early.
  job->done.reset();
  job->inUse = 1;
}

// A filled job that no worker will take: its units go back and it ends as
// a decode that gave no picture, or whoever frees the jobs or reads its
// pictures waits for ever on a job still marked as decoding.
void EndUntakenJob(AvcGopJob* job) {
  job->inUse = 0;
  while (EsUnit* unit = TakeFrameSlotUnit(job->slot)) ReleaseEsUnit(unit);
  FreeAvcFrameSlot(job->slot);
  job->state = 2;
  job->done.set();
}

// Waits in steps to take a pointer from q; false when should stop says so.
template <typename Stop>
bool TakePointer(ByteQueue* q, void* out, Stop stop) {
  for (;;) {
    // The queue is looked at before the stop condition, so a pointer already queued is delivered
    // even when stop would say true.
    if (q->stored.load() >= kPointer) return ByteQueueGet(q, out, kPointer) == 1;
    if (stop()) return false;
    q->dataEvent.wait(kStepMs);
  }
}

// The value is the address of the pointer to be queued, not the pointer itself.
bool PutPointer(ByteQueue* q, void* value) {
  while (q->free.load() < kPointer) {
    if (Stopping()) return false;
    q->spaceEvent.wait(kStepMs);
  }
  return ByteQueuePut(q, value, kPointer) == 1;
}

}  // namespace

// Keeps the stamps sorted while units arrive in decode order, so that an output place can index
// them: stamps 0, 9, 3 become 0, 3, 9. An entry with stamp -1 stays where it was appended, and
// later stamps do not move ahead of it. Entries beyond kFrameSlotUnits are dropped.
void InsertGopStamp(AvcGopJob* job, const PictureInfo& info) {
  if (job->stampFill >= kFrameSlotUnits) return;
  uint32_t at = job->stampFill++;
  if (info.timestamp != -1) {
    while (at > 0 && job->stamps[at - 1].timestamp > info.timestamp) {
      job->stamps[at] = job->stamps[at - 1];
      --at;
    }
  }
  job->stamps[at] = info;
}

void QueueBaseViewPicture(const avcd_picture* p) {
  auto* job = static_cast<AvcGopJob*>(p->user);
  // Skipped pictures are counted too, because the skip limits and the stamps both refer to places
  // in the whole group.
  const uint32_t place = job->baseSeen++;
  if (Skipped(job, place)) return;
  PublishAvcGeometry(p);
  VideoPicture* v = nullptr;
  if (CopyAvcPictureForSequence(&v, p) != 1) return;
  if (gAvcCameraMetadata.load() != 0 && place < kFrameSlotUnits) v->info = job->stamps[place];
  v->pictureWord = 1;
  if (!PutPicture(job->baseRing, v)) return;
  // Counts only pictures the ring accepted; DecodeJob compares this number with the expected one.
  job->baseOutput += 1;
  gAvcOutput.picturesHandedOn += 1;
}

// Applies the same skip limits with a counter of its own, so both rings leave out the same places
// and their pictures stay paired.
void QueueDependentViewPicture(const avcd_picture* p) {
  auto* job = static_cast<AvcGopJob*>(p->user);
  const uint32_t place = job->dependentSeen++;
  if (Skipped(job, place)) return;
  VideoPicture* v = nullptr;
  if (CopyAvcPictureForSequence(&v, p) != 1) return;
  v->pictureWord = 1;
  if (PutPicture(job->dependentRing, v)) job->dependentOutput += 1;
}

int32_t CreateAvcGopJobs() {
  FreeAvcGopJobs();
  GopManager& m = gGop;
  const AvcSourceState& s = gAvcSource;
  const uint32_t jobs = uint32_t(s.decodeSlots > 0 ? s.decodeSlots : 2);
  const uint32_t workers = uint32_t(s.workers > 0 ? s.workers : 1);
  const bool dependent = gAvcViewMode.load() == 3;
  try {
    for (uint32_t i = 0; i < jobs; ++i) {
      auto* job = new AvcGopJob;
      // Listed before its rings are made, so FreeAvcGopJobs also finds a job whose rings could not
      // be created.
      m.jobs.push_back(job);
      if (CreateByteQueue(&job->baseRing, kFrameSlotUnits * kPointer) != 1) break;
      if (dependent && CreateByteQueue(&job->dependentRing, kFrameSlotUnits * kPointer) != 1) break;
    }
    // The loops leave by break on a failure, so each later stage looks at the job result to see
    // whether to go on.
    if (GetJobResult() == 1) {
      for (uint32_t i = 0; i < jobs; ++i) {
        m.mailboxes.push_back(nullptr);
        if (CreateByteQueue(&m.mailboxes.back(), kPointer) != 1) break;
      }
    }
  } catch (const std::bad_alloc&) {
    SetErrorNoMemory();
  }
  if (GetJobResult() == 1) CreateByteQueue(&m.order, jobs * kPointer);
  if (GetJobResult() == 1) CreateByteQueue(&m.idle, workers * kPointer);
  if (GetJobResult() != 1) {
    const int32_t rc = GetJobResult();
    FreeAvcGopJobs();
    return rc;
  }
  m.nextJob = 0;
  m.current = nullptr;
  m.managerEnded = 0;
  m.runningWorkers = 0;
  gAvcGopRetry = 0;
  return 1;
}

// A job in state 1 may still receive pictures from a worker, so its rings are drained and
// destroyed only after that state ends. Pictures nobody took are freed here.
void FreeAvcGopJobs() {
  GopManager& m = gGop;
  for (AvcGopJob* job : m.jobs) {
    while (job->state.load() == 1) plat::sleepMs(kFreeStepMs);
    DrainPictures(job->baseRing);
    DrainPictures(job->dependentRing);
    DestroyByteQueue(&job->baseRing);
    DestroyByteQueue(&job->dependentRing);
    delete job;
  }
  m.jobs.clear();
  for (ByteQueue*& q : m.mailboxes) DestroyByteQueue(&q);
  m.mailboxes.clear();
  DestroyByteQueue(&m.order);
  DestroyByteQueue(&m.idle);
  m.current = nullptr;
}

void AvcGopDecodeWorker(ByteQueue* mailbox) {
  GopManager& m = gGop;
  job_timeline::NameThread("avc-decode");
  avcd_decoder* decoder = nullptr;
  while (gJobState.load() < kJobStoppedByError && gCancelFlag.load() == 0) {
    // The worker offers its own mailbox as the sign that it is idle. It does so once per job, so a
    // mailbox needs room for just one pointer.
    if (!PutPointer(m.idle, &mailbox)) break;
    AvcGopJob* job = nullptr;
    const bool got = TakePointer(mailbox, &job, [&] {
      // At the end of the source managerEnded releases the workers that still wait for a job.
      return gJobState.load() >= kJobStoppedByError || gCancelFlag.load() != 0 ||
             m.managerEnded.load() != 0;
    });
    if (!got || job == nullptr) break;
    AtPoint(AvcGopPoint::kJobTaken);
    job_timeline::Span busy("decode");
    DecodeJob(job, &decoder);
  }
  DestroyAvcDecoder(decoder);
  // Lowered last, after the decoder is gone; the manager reads zero as no worker being left.
  m.runningWorkers -= 1;
}

// Starts the workers, hands out slots until the input ends or the job stops, then joins the
// workers and ends the jobs left in mailboxes.
void GopManagerThread() {
  GopManager& m = gGop;
  // The workers' pictures take their blocks from the pool until the last
  // worker has ended. The picture stage often holds the workers back, and
  // meanwhile gives back blocks: no more than the stock are kept.
  OpenDecodedPicturePool(kDecodedPoolStock);
  const int32_t n = gAvcSource.workers > 0 ? gAvcSource.workers : 1;
  for (int32_t i = 0; i < n; ++i) {
    ByteQueue* box = m.mailboxes[size_t(i)];
    auto* t = new (std::nothrow) plat::Thread;
    // Counted before the start, because the worker lowers the count itself and could end before a
    // later increment.
    m.runningWorkers += 1;
    if (t == nullptr || !AtPoint(AvcGopPoint::kStartingWorker) ||
        !t->start([box] { AvcGopDecodeWorker(box); })) {
      delete t;
      m.runningWorkers -= 1;
      SetErrorInternal();
      break;
    }
    m.workers.push_back(t);
  }
  gAvcSource.runningGopWorkers = m.runningWorkers.load();
  ByteQueue* filled = gSlots.filledSlots;
  job_timeline::NameThread("avc-decode-manager");
  while (!Stopping() && filled != nullptr) {
    FrameSlot* slot = nullptr;
    bool got = false;
    {
      job_timeline::Span waitSlot("wait-slot");
      got = TakePointer(filled, &slot, [&] {
        // The end of the input counts only once the queue is empty, so slots filled before it are
        // still decoded.
        return Stopping() || ((gInputEnded.load() != 0 || gReaderEnded.load() != 0) &&
                              filled->stored.load() < kPointer);
      });
    }
    if (!got) break;
    AvcGopJob* job = m.jobs[m.nextJob];
    job_timeline::Span waitJob("wait-job");
    // Jobs are reused in turn, so a slow picture stage holds the manager back here. The job must
    // be decoded, released by the reader and empty in both rings, or pictures of two groups would
    // mix.
    while (!Stopping() && (job->state.load() == 1 || job->inUse.load() != 0 ||
                           !RingEmpty(job->baseRing) || !RingEmpty(job->dependentRing))) {
      plat::sleepMs(5);
    }
    // The slot has already left the filled queue, so its units and the slot itself are given back
    // here.
    if (Stopping()) {
      while (EsUnit* unit = TakeFrameSlotUnit(slot)) ReleaseEsUnit(unit);
      FreeAvcFrameSlot(slot);
      break;
    }
    Fill(job, slot);
    AtPoint(AvcGopPoint::kJobFilled);
    // The job enters the order queue before a worker is sought. That fixes its place in the
    // output, and the picture stage can already wait on its ring.
    ByteQueue* box = nullptr;
    // With no worker left (none could be started) no mailbox will come:
    // the decoding ends as at a stop, and the failure is the job's result.
    if (!PutPointer(m.order, &job) ||
        !TakePointer(m.idle, &box, [&] { return Stopping() || m.runningWorkers.load() == 0; })) {
      EndUntakenJob(job);
      break;
    }
    AtPoint(AvcGopPoint::kWorkerFound);
    // There is room, since the worker offered this mailbox only after taking its previous job.
    ByteQueuePut(box, &job, kPointer);
    m.nextJob = (m.nextJob + 1) % uint32_t(m.jobs.size());
  }
  // Must come before the joins, or idle workers would go on waiting for jobs and never end.
  m.managerEnded = 1;
  job_timeline::Span joining("join-workers");
  for (plat::Thread*& t : m.workers) {
    t->join();
    delete t;
  }
  m.workers.clear();
  // A worker that gave up waiting at the stop may have left just as the
  // manager put a job in its mailbox: that job was never taken.
  for (ByteQueue* box : m.mailboxes) {
    AvcGopJob* job = nullptr;
    while (box != nullptr && box->stored.load() >= kPointer &&
           ByteQueueGet(box, &job, kPointer) == 1) {
      EndUntakenJob(job);
    }
  }
  CloseDecodedPicturePool();
  // Set last: together with an empty order queue it tells the picture stage that no job will
  // follow.
  gDecodersDone = 1;
}

int32_t StartAvcGopDecoding() {
  GopManager& m = gGop;
  if (CreateAvcGopJobs() != 1) return GetJobResult();
  // Cleared before the manager starts, as the manager sets it again at its end.
  gDecodersDone = 0;
  m.manager = StartAvcThread(GopManagerThread);
  if (m.manager == nullptr) {
    gDecodersDone = 1;
    return SetErrorInternal();
  }
  return 1;
}

// The manager joins its workers before it ends, so after this join no thread uses the jobs and
// they can be freed.
void JoinAvcGopDecoding() {
  {
    job_timeline::Span join("join-gop-manager");
    JoinAvcThread(gGop.manager);
  }
  job_timeline::Span freeing("free-gop-jobs");
  FreeAvcGopJobs();
}

// Gives one picture, or a pair in mode 3, and returns 1; it returns 0 at the end or at a stop. The
// job being read stays in current between calls.
int32_t PullDecodedPictureGop(VideoPicture** base, VideoPicture** dependent) {
  GopManager& m = gGop;
  *base = nullptr;
  if (dependent != nullptr) *dependent = nullptr;
  const bool twoViews = gAvcViewMode.load() == 3;
  for (;;) {
    if (!JobKeepsRunning() || m.order == nullptr) return 0;
    AvcGopJob* job = m.current;
    if (job == nullptr) {
      const bool got = TakePointer(m.order, &job, [&] {
        return !JobKeepsRunning() ||
               (gDecodersDone.load() != 0 && m.order->stored.load() < kPointer);
      });
      if (!got) return 0;
      m.current = job;
    }
    // With 5 pictures expected, five calls return from here and the sixth closes the job and goes
    // on to the next one.
    if (job->taken < job->expected) {
      // A worker that stops short leaves the job decoded with its ring
      // empty: the job ends there.
      job_timeline::Span wait(RingEmpty(job->baseRing) ? "wait-decoded" : nullptr);
      const bool got = TakePointer(job->baseRing, base, [&] {
        return !JobKeepsRunning() || (job->state.load() == 2 && RingEmpty(job->baseRing));
      });
      if (got) {
        if (twoViews && dependent != nullptr && !TakePointer(job->dependentRing, dependent, [&] {
              return !JobKeepsRunning() ||
                     (job->state.load() == 2 && RingEmpty(job->dependentRing));
            })) {
          // Without its partner the base picture is freed, so the caller is not left with half a
          // pair.
          FreeVideoPicture(base);
          return 0;
        }
        job->taken += 1;
        return 1;
      }
      if (!JobKeepsRunning()) return 0;
    }
    // Every picture of the job has been taken (or will never come).
    while (job->state.load() == 1 && JobKeepsRunning()) job->done.wait(kStepMs);
    // Pictures beyond the expected number may remain, and the manager waits for empty rings. They
    // are drained before inUse is cleared, since afterwards the manager may refill the job and new
    // pictures would be lost.
    DrainPictures(job->baseRing);
    DrainPictures(job->dependentRing);
    job->state = 0;
    job->inUse = 0;
    m.current = nullptr;
  }
}
