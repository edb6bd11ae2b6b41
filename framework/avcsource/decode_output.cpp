/*
 * Carries decoded pictures from the decoder's callback to the picture stage through rings of owned
 * VideoPicture pointers. DispatchDecodedPicture picks a handler by view mode, the handler copies
 * the planes and queues the copy, and PullDecodedPicture takes it out again.
 * CreateDecodeOutputQueues has to succeed before the first callback, since the handlers use the
 * rings without a null test. Waits on a ring run in 250 ms steps, so a stopped job is noticed even
 * when no event comes.
 */
#include "avcsource/decode_output.h"

#include <mutex>
#include <new>

#include "avcsource/avc_gop_decode.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/decoded_picture_copy.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"

AvcDecodeOutput gAvcOutput;

namespace {

constexpr uint32_t kWaitStepMs = 250;
constexpr uint32_t kPointerSize = sizeof(VideoPicture*);

// The ring holds pointers only, so destroying it without taking them out would leak the pictures.
void DrainRing(ByteQueue** ring) {
  ByteQueue* q = *ring;
  if (q == nullptr) return;
  while (q->stored.load() >= kPointerSize) {
    VideoPicture* p = nullptr;
    if (ByteQueueGet(q, &p, kPointerSize) != 1) break;
    FreeVideoPicture(&p);
  }
  DestroyByteQueue(ring);
}

// Waits in steps for room; false (the picture freed) when the job stops.
bool PutPicture(ByteQueue* ring, VideoPicture* p) {
  while (ring->free.load() < kPointerSize) {
    if (!JobKeepsRunning()) break;
    ring->spaceEvent.wait(kWaitStepMs);
  }
  // Tested again because the loop also ends when the job stops. The picture belongs to this
  // function from the call on, so a failed put frees it here and the caller must not touch it.
  if (!JobKeepsRunning() || ByteQueuePut(ring, &p, kPointerSize) != 1) {
    FreeVideoPicture(&p);
    return false;
  }
  return true;
}

// Waits in steps for a picture; false when the job stops or the decoders
// are done with the ring empty.
bool TakePicture(ByteQueue* ring, VideoPicture** out) {
  *out = nullptr;
  if (ring == nullptr) return false;
  for (;;) {
    if (!JobKeepsRunning()) return false;
    if (ring->stored.load() >= kPointerSize) break;
    // The decoders are done only after their last put.
    if (gDecodersDone.load() != 0 && ring->stored.load() < kPointerSize) return false;
    ring->dataEvent.wait(kWaitStepMs);
  }
  return ByteQueueGet(ring, out, kPointerSize) == 1;
}

}  // namespace

int32_t CreateDecodeOutputQueues(uint32_t num, uint32_t den) {
  DestroyDecodeOutputQueues();
  AvcDecodeOutput& o = gAvcOutput;
  if (den == 0) den = 1;
  // Rounds to the nearest whole rate: 30000/1001 gives 30500 / 1001 = 30 and so 15 pictures a
  // ring, while 25/1 gives 13. The minimum of 1 keeps the rings from having no room.
  uint32_t rate = uint32_t((uint64_t(num) + den / 2) / den);
  if (rate == 0) rate = 1;
  o.ringPictures = (rate + 1) / 2;
  int32_t rc = CreateByteQueue(&o.baseRing, o.ringPictures * kPointerSize);
  if (rc == 1) rc = CreateByteQueue(&o.dependentRing, o.ringPictures * kPointerSize);
  if (rc == 1) {
    o.stamps = new (std::nothrow) PictureStampTable;
    if (o.stamps == nullptr) rc = SetErrorNoMemory();
  }
  if (rc != 1) {
    DestroyDecodeOutputQueues();
    return SetJobError(rc);
  }
  o.baseReadIndex = 0;
  o.dependentReadIndex = 0;
  o.picturesHandedOn = 0;
  o.decodedPictures = 0;
  return 1;
}

// Takes no lock, so no thread may still be putting or taking pictures. It copes with a partly
// built output, as CreateDecodeOutputQueues calls it after a failure.
void DestroyDecodeOutputQueues() {
  AvcDecodeOutput& o = gAvcOutput;
  DrainRing(&o.baseRing);
  DrainRing(&o.dependentRing);
  delete o.stamps;
  o.stamps = nullptr;
  o.ringPictures = 0;
}

void DispatchDecodedPicture(const avcd_picture* p) {
  switch (gAvcViewMode.load()) {
    case 0:
      HandleBasePicture(p);
      break;
    case 1:
      if (p->view == 0) HandleBasePicture(p);
      break;
    case 2:
      // The dependent view alone becomes the output.
      if (p->view == 1) HandleBasePicture(p);
      break;
    case 3:
      if (p->view == 0) HandleBasePicture(p);
      if (p->view == 1) HandleDependentPicture(p);
      break;
    default:
      break;
  }
}

// The first picture's geometry becomes the job's sequence data, so that the
// framework's 4:2:0 to 4:2:2 conversion serves these pictures.
void PublishAvcGeometry(const avcd_picture* p) {
  // GOP workers decode their first pictures at once: one publishes.
  static std::mutex once;
  std::lock_guard<std::mutex> guard(once);
  // Tested under the lock, so later pictures, or a geometry published before decoding, leave the
  // sequence data as it is.
  if (gSequenceInfo.load() != nullptr) return;
  SequenceInfo s;
  s.width = p->width;
  s.height = p->height;
  // The plane widths are the decoder's pitches, not the visible width; copies made for the
  // sequence step from row to row by them.
  s.lumaWidth = p->luma_pitch;
  s.lumaHeight = p->height;
  s.chromaWidth = p->chroma_pitch;
  s.chromaHeight = p->chroma_height;
  // A negative word means no scan type is known yet, and the picture's own flag decides.
  const int32_t scan = gAvcFirstScanWord.load();
  s.progressiveSequence = scan >= 0 ? scan : p->progressive_frame;
  PublishSequenceInfo(s);
}

// A copy the stages behind can read with the sequence's geometry.
int32_t CopyAvcPictureForSequence(VideoPicture** out, const avcd_picture* p) {
  const SequenceInfo* s = gSequenceInfo.load();
  if (s == nullptr || PictureFitsSequence(p, *s)) return CopyDecodedPicture(out, p);
  return CopyDecodedPictureToSequence(out, p, *s);
}

void HandleBasePicture(const avcd_picture* p) {
  AvcDecodeOutput& o = gAvcOutput;
  PublishAvcGeometry(p);
  // Each access unit stands for one picture until the unit queue carries
  // repeat counts.
  const uint32_t repeat = 1;
  const bool stamped = gAvcCameraMetadata.load() != 0 && o.stamps != nullptr;
  PictureInfo info;
  if (stamped) {
    // The entry is used up before the copy, so a picture whose copy fails still takes its own
    // camera words with it and the following ones stay matched.
    info = o.stamps->entries[o.stamps->readIndex];
    if (o.stamps->pending.load() > 0) o.stamps->pending -= 1;
    o.stamps->readIndex = (o.stamps->readIndex + 1) % kPictureStampCount;
  }
  o.baseReadIndex = o.ringPictures != 0 ? (o.baseReadIndex + 1) % o.ringPictures : 0;
  VideoPicture* v = nullptr;
  if (CopyAvcPictureForSequence(&v, p) != 1) return;
  v->info = info;
  v->pictureWord = repeat;
  // Counted only once queued; PutPicture has already freed the copy when it fails.
  if (!PutPicture(o.baseRing, v)) return;
  o.picturesHandedOn += repeat;
  o.decodedPictures += 1;
}

void HandleDependentPicture(const avcd_picture* p) {
  AvcDecodeOutput& o = gAvcOutput;
  o.dependentReadIndex = o.ringPictures != 0 ? (o.dependentReadIndex + 1) % o.ringPictures : 0;
  VideoPicture* v = nullptr;
  if (CopyAvcPictureForSequence(&v, p) != 1) return;
  PutPicture(o.dependentRing, v);
}

int32_t PullDecodedPicture(VideoPicture** base, VideoPicture** dependent) {
  if (gAvcSource.gopMode != 0) return PullDecodedPictureGop(base, dependent);
  if (dependent != nullptr) *dependent = nullptr;
  if (!TakePicture(gAvcOutput.baseRing, base)) return 0;
  if (gAvcViewMode.load() == 3 && dependent != nullptr) {
    // The two views are paired only by their order in the rings. A base picture without its
    // partner is freed, since the caller gets nothing on 0.
    if (!TakePicture(gAvcOutput.dependentRing, dependent)) {
      FreeVideoPicture(base);
      return 0;
    }
  }
  return 1;
}

int32_t PullDecodedAvcPicture(VideoPicture** picture) {
  return PullDecodedPicture(picture, nullptr);
}
