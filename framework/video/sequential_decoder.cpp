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

SequentialDecoderState gSeqDecoder;
std::atomic<uint32_t> gDecodedPictures{0};

namespace {

constexpr uint32_t kWaitStepMs = 250;
const uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7};

std::unique_ptr<plat::Thread> gDecodeThread;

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
  std::memcpy(p->plane[0], picture->y, luma);
  std::memcpy(p->plane[1], picture->cb, chroma);
  std::memcpy(p->plane[2], picture->cr, chroma);
  return p;
}

void OnMpvPictureStart(mvd_instance* inst) {
  inst->picture_start = nullptr;
  PublishSequenceInfo(SequenceInfoOf(inst));
}

void OnMpvPicture(mvd_instance* inst, mvd_picture* picture) {
  SequentialDecoderState& d = gSeqDecoder;
  VideoPicture* p = nullptr;
  {
    job_timeline::Span copy("copy");
    p = CopyDecodedPicture(inst, picture);
  }
  if (p == nullptr) return;
  const bool stamped = CameraMetadataWanted() && d.stamps != nullptr;
  if (stamped) p->info = d.stamps->entries[d.stamps->readIndex];
  std::vector<uint8_t>& ring = gReader.displayCountRing;
  if (!ring.empty()) {
    if (d.ringIndex >= ring.size()) d.ringIndex = 0;
    p->pictureWord = ring[d.ringIndex];
    d.ringIndex = (d.ringIndex + 1) % ring.size();
  }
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
  if (stamped) {
    if (d.stamps->pending.load() > 0) d.stamps->pending -= 1;
    d.stamps->readIndex = (d.stamps->readIndex + 1) % kPictureStampCount;
  }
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
