#pragma once
// GOP-parallel decoding of an H.264 source: the manager hands each
// published frame slot, as a job, to an idle worker with a decoder of its
// own; the picture stage takes the jobs' pictures in source order.
#include <atomic>
#include <cstdint>

#include "avcdecoder/avcd.h"
#include "common/byte_queue.h"
#include "common/es_unit.h"
#include "plat/event.h"
#include "reader/frame_slots.h"
#include "video/video_picture.h"

struct AvcGopJob {
  std::atomic<int32_t> state{0};  // 0 filled or free, 1 taken by a worker, 2 decoded
  plat::Event done{true, false};
  FrameSlot* slot = nullptr;
  uint32_t total = 0;
  uint32_t leadingSkip = 0;
  uint32_t trailingSkip = 0;
  uint32_t expected = 0;
  ByteQueue* baseRing = nullptr;  // VideoPicture pointers
  uint32_t baseSeen = 0;
  uint32_t taken = 0;  // by the picture stage
  std::atomic<uint32_t> baseOutput{0};
  // One stamp per unit of a full slot, in output order.
  uint32_t stampFill = 0;
  PictureInfo stamps[kFrameSlotUnits];
  ByteQueue* dependentRing = nullptr;
  uint32_t dependentSeen = 0;
  std::atomic<uint32_t> dependentOutput{0};
  // Between the manager's fill and the picture stage's last take.
  std::atomic<int32_t> inUse{0};
};

// Set by a worker whose GOP cannot be decoded on its own: the driver runs
// the job again with sequential decoding.
extern std::atomic<int32_t> gAvcGopRetry;

// Test seam: the points where a stop can catch a job on its way from the
// manager to a worker. A hook may hold the calling thread there; its answer
// counts only at kStartingWorker, where false stands for a worker thread
// that cannot be made.
enum class AvcGopPoint : int32_t {
  kStartingWorker,  // the manager, before it starts each worker
  kJobFilled,       // the manager, a job filled and no worker found yet
  kWorkerFound,     // the manager, an idle worker's mailbox taken, the job not in it yet
  kJobTaken,        // a worker, a job taken from its mailbox, before decoding
};
using AvcGopPointHook = bool (*)(AvcGopPoint point);
extern std::atomic<AvcGopPointHook> gAvcGopPointHook;

// The job ring, the order and idle queues and the mailboxes. 1 or -2.
int32_t CreateAvcGopJobs();
// Waits for busy jobs and frees every picture left in their rings.
void FreeAvcGopJobs();
// Starts the manager (which starts the workers). 1 or the code.
int32_t StartAvcGopDecoding();
// Joins the manager once the decoders are done.
void JoinAvcGopDecoding();

void GopManagerThread();
void AvcGopDecodeWorker(ByteQueue* mailbox);

// The stamp of a unit the worker takes, sorted by time into the job's table.
void InsertGopStamp(AvcGopJob* job, const PictureInfo& info);
// The picture-out handlers of a GOP decoder (its user word is the job).
void QueueBaseViewPicture(const avcd_picture* picture);
void QueueDependentViewPicture(const avcd_picture* picture);
// The picture stage's pull in GOP mode: 1 with the next picture in source
// order (and, in view mode 3, its dependent picture), 0 at the end.
int32_t PullDecodedPictureGop(VideoPicture** base, VideoPicture** dependent);
