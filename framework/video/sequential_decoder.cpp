#include "video/sequential_decoder.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/job_timeline.h"
#include "common/job_words.h"
#include "job/job_settings.h"
#include "plat/clock.h"
#include "plat/thread.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/decoded_picture_pool.h"
#include "video/decoder/mvd.h"
#include "video/picture_copy_out.h"

SequentialDecoderState gSeqDecoder;
std::atomic<uint32_t> gDecodedPictures{0};

namespace {

constexpr uint32_t kWaitStepMs = 250;
const uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7};

std::unique_ptr<plat::Thread> gDecodeThread;

// The copy-out beside the decoder thread. A picture leaves the decoder from
// its current store (a B picture) or from the older reference; the decoder
// writes the current store again at the next picture start and the older
// reference's at the second start at the earliest. So an open copy may run
// on through one more picture start unless it came from the current store.
PictureCopyOut* gCopyOut = nullptr;
bool gCopyOpen = false;
bool gCopyFromCurrent = false;
uint32_t gStartsSinceCopy = 0;
bool gSequenceSent = false;

void WaitForStoreCopy() {
  if (!gCopyOpen) return;
  if (gCopyFromCurrent || gStartsSinceCopy >= 1) {
    gCopyOut->waitIdle();
    gCopyOpen = false;
    return;
  }
  gStartsSinceCopy += 1;
}

void CopyPlanes(VideoPicture* p, const mvd_picture* picture, uint32_t luma, uint32_t chroma) {
  std::memcpy(p->plane[0], picture->y, luma);
  std::memcpy(p->plane[1], picture->cb, chroma);
  std::memcpy(p->plane[2], picture->cr, chroma);
}

// Queues a finished picture in display order, waiting for room while the
// job runs.
void DeliverPicture(VideoPicture* p, bool stamped) {
  SequentialDecoderState& d = gSeqDecoder;
  ByteQueue* q = d.decodedQueue;
  while (q->free.load() < kPointerBytes) {
    if (!JobKeepsRunning()) {
      FreeVideoPicture(&p);
      return;
    }
    job_timeline::Span wait("wait-space");
    q->spaceEvent.wait(kWaitStepMs);
  }
  if (ByteQueuePut(q, &p, kPointerBytes) != 1) {
    FreeVideoPicture(&p);
    return;
  }
  gDecodedPictures += 1;
  if (stamped && d.stamps->pending.load() > 0) d.stamps->pending -= 1;
}

bool CameraMetadataWanted() { return gReader.cameraMetadataWanted.load() != 0; }

void DecodeBytes(mvd_instance* inst, const uint8_t* data, uint32_t length) {
  inst->head.data = data;
  inst->head.length = static_cast<int32_t>(length);
  mvd_decode(inst);
}

void SequentialDecodeThread() {
  SequentialDecoderState& d = gSeqDecoder;
  mvd_instance* inst = d.instance;
  ByteQueue* units = gReader.seqVideoQueue;
  job_timeline::NameThread("sequential-decode");
  gDecodedPictures = 0;
  // Without its thread the decoder thread copies each picture itself.
  PictureCopyOut copyOut;
  copyOut.start();
  gCopyOut = &copyOut;
  gCopyOpen = false;
  while (JobKeepsRunning() && units != nullptr) {
    if (units->stored.load() < kPointerBytes) {
      if (gReaderEnded.load() != 0 || gInputEnded.load() != 0) {
        // Input over: the sequence end code makes the decoder give up the
        // pictures it still holds.
        if (units->stored.load() < kPointerBytes) {
          DecodeBytes(inst, kSequenceEnd, sizeof kSequenceEnd);
          break;
        }
      }
      job_timeline::Span wait("wait-input");
      units->dataEvent.wait(kWaitStepMs);
      continue;
    }
    EsUnit* unit = nullptr;
    if (ByteQueueGet(units, &unit, kPointerBytes) != 1) break;
    if (CameraMetadataWanted() && d.stamps != nullptr) {
      while (d.stamps->pending.load() >= kPictureStampCount && JobKeepsRunning()) {
        plat::sleepMs(50);
      }
      if (!JobKeepsRunning()) {
        ReleaseEsUnit(unit);
        break;
      }
      PutPictureStamp(*d.stamps, unit->info);
    }
    {
      job_timeline::Span busy("decode");
      DecodeBytes(inst, unit->data + unit->headerLength, unit->payloadLength);
    }
    ReleaseEsUnit(unit);
    if (inst->head.flags & io_end) break;
  }
  // Every picture queued before the stores go and the done flag is set.
  copyOut.stop();
  gCopyOut = nullptr;
  gCopyOpen = false;
  inst->head.flags |= io_end;
  d.instance = nullptr;
  mvd_deinitialize(inst);
  CloseDecodedPicturePool();
  gDecodersDone = 1;
}

}  // namespace

void PutPictureStamp(PictureStampTable& t, const PictureInfo& info) {
  const uint32_t w = t.writeIndex;
  t.entries[w] = info;
  if (!t.first) {
    const uint32_t before = (w + kPictureStampCount - 1) % kPictureStampCount;
    if (info.timestamp < t.entries[before].timestamp) {
      t.entries[w] = t.entries[before];
      t.entries[before] = info;
    }
  }
  t.first = false;
  t.writeIndex = (w + 1) % kPictureStampCount;
  t.pending += 1;
}

int32_t CreatePictureStampTable() {
  auto* t = new (std::nothrow) PictureStampTable;
  if (t == nullptr) return SetErrorNoMemory();
  gSeqDecoder.stamps = t;
  return 1;
}

int32_t CreateDecodedPictureQueue() {
  const StreamReaderState& r = gReader;
  uint32_t den = r.frameRateDen != 0 ? r.frameRateDen : 1;
  uint32_t fps = (r.frameRateNum + den / 2) / den;
  if (fps == 0) fps = 1;
  int32_t rc = CreateByteQueue(&gSeqDecoder.decodedQueue, kPointerBytes * ((fps + 1) / 2));
  if (rc != 1) return SetJobError(rc);
  return CreatePictureStampTable();
}

void FreeDecodedPictureQueue() {
  SequentialDecoderState& d = gSeqDecoder;
  delete d.stamps;
  d.stamps = nullptr;
  ByteQueue* q = d.decodedQueue;
  if (q == nullptr) return;
  while (q->stored.load() >= kPointerBytes) {
    VideoPicture* p = nullptr;
    if (ByteQueueGet(q, &p, kPointerBytes) != 1) break;
    FreeVideoPicture(&p);
  }
  DestroyByteQueue(&d.decodedQueue);
}

SequenceInfo SequenceInfoOf(const mvd_instance* inst) {
  SequenceInfo s;
  s.width = inst->horizontal_size;
  s.height = inst->vertical_size;
  s.lumaWidth = inst->luma_width;
  s.lumaHeight = inst->luma_height;
  s.chromaWidth = inst->chroma_width;
  s.chromaHeight = inst->chroma_height;
  s.progressiveSequence = inst->progressive_sequence;
  return s;
}

VideoPicture* CopyDecodedPicture(const mvd_instance* inst, const mvd_picture* picture) {
  const uint32_t luma = uint32_t(inst->luma_width) * uint32_t(inst->luma_height);
  const uint32_t chroma = uint32_t(inst->chroma_width) * uint32_t(inst->chroma_height);
  VideoPicture* p = nullptr;
  if (TakeDecodedPicture(&p, luma, chroma) != 1) return nullptr;
  CopyPlanes(p, picture, luma, chroma);
  return p;
}

void OnMpvPictureStart(mvd_instance* inst) {
  if (gCopyOut != nullptr) WaitForStoreCopy();
  if (gSequenceSent) return;
  gSequenceSent = true;
  PublishSequenceInfo(SequenceInfoOf(inst));
}

void OnMpvPicture(mvd_instance* inst, mvd_picture* picture) {
  SequentialDecoderState& d = gSeqDecoder;
  const uint32_t luma = uint32_t(inst->luma_width) * uint32_t(inst->luma_height);
  const uint32_t chroma = uint32_t(inst->chroma_width) * uint32_t(inst->chroma_height);
  VideoPicture* p = nullptr;
  if (TakeDecodedPicture(&p, luma, chroma) != 1) return;
  const bool stamped = CameraMetadataWanted() && d.stamps != nullptr;
  if (stamped) p->info = d.stamps->entries[d.stamps->readIndex];
  std::vector<uint8_t>& ring = gReader.displayCountRing;
  if (!ring.empty()) {
    if (d.ringIndex >= ring.size()) d.ringIndex = 0;
    p->pictureWord = ring[d.ringIndex];
    d.ringIndex = (d.ringIndex + 1) % ring.size();
  }
  if (stamped) d.stamps->readIndex = (d.stamps->readIndex + 1) % kPictureStampCount;
  auto task = [p, picture, luma, chroma, stamped] {
    {
      job_timeline::Span copy("copy");
      CopyPlanes(p, picture, luma, chroma);
    }
    DeliverPicture(p, stamped);
  };
  if (gCopyOut == nullptr || !gCopyOut->running()) {
    task();
    return;
  }
  gCopyOut->hand(task);
  gCopyOpen = true;
  gCopyFromCurrent = inst->picture_type == 3;
  gStartsSinceCopy = 0;
}

int32_t StartSequentialDecoder() {
  SequentialDecoderState& d = gSeqDecoder;
  mvd_params params{};
  params.picture_out = OnMpvPicture;
  mvd_instance* inst = mvd_initialize(&params);
  // A decoder that cannot be made fails the job rather than the process.
  if (inst == nullptr) {
    gDecodersDone = 1;
    return SetErrorNoMemory();
  }
  inst->picture_start = OnMpvPictureStart;
  gSequenceSent = false;
  OpenDecodedPicturePool();
  d.instance = inst;
  d.ringIndex = 0;
  gDecodersDone = 0;
  gDecodeThread = std::make_unique<plat::Thread>();
  if (!gDecodeThread->start(SequentialDecodeThread)) {
    gDecodeThread.reset();
    d.instance = nullptr;
    mvd_deinitialize(inst);
    CloseDecodedPicturePool();
    gDecodersDone = 1;
    return SetErrorInternal();
  }
  // Short steps: the job's start waits on the first picture's sequence.
  while (gSequenceInfo.load() == nullptr && gDecodersDone.load() == 0) plat::sleepMs(1);
  return 1;
}

void StopSequentialDecoder() {
  // Only a decode thread sets the done flag: a decoder that never started
  // has nothing to wait for, and a running one leaves its loop once the job
  // state has left running.
  if (gDecodeThread) {
    gDecodeThread->join();
    gDecodeThread.reset();
  }
  if (gSeqDecoder.instance != nullptr) {
    mvd_deinitialize(gSeqDecoder.instance);
    gSeqDecoder.instance = nullptr;
  }
  gDecodersDone = 1;
}
