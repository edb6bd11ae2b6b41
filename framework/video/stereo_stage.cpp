/*
 * Turns pairs of decoded views into single composed pictures. The first PullStereoPicture starts
 * an ordered stage that gets each pair through FillStereoSlot and merges it in
 * StereoComposeWorker, both working through the callbacks held in gConfig. Ownership of the
 * pictures moves from the pull callback to the slot, then to the compose step, and the result goes
 * to the caller.
 */
#include "video/stereo_stage.h"

#include <utility>

#include "probecommon/job_error.h"
#include "video/ordered_worker_stage.h"

std::atomic<int32_t> gStereoMode{0};

namespace {

struct StereoSlot : OrderedSlot {
  VideoPicture* output = nullptr;
  VideoPicture* left = nullptr;
  VideoPicture* right = nullptr;
  VideoPicture* composition = nullptr;  // kept for the slot's next pairs

  // Exchanges the views alone, so each slot keeps its own composition buffer.
  void TakeFilled(StereoSlot& spare) {
    std::swap(left, spare.left);
    std::swap(right, spare.right);
  }
};

StereoStageConfig gConfig;
OrderedWorkerStage<StereoSlot> gStage;

void FreeSlotPictures(StereoSlot& slot) {
  FreeVideoPicture(&slot.output);
  FreeVideoPicture(&slot.left);
  FreeVideoPicture(&slot.right);
  FreeVideoPicture(&slot.composition);
}

int32_t FillStereoSlot(StereoSlot& slot) {
  if (gConfig.pull == nullptr || gConfig.compose == nullptr) return 0;
  if (gConfig.pull(&slot.left, &slot.right) != 1) return 0;
  if (slot.right == nullptr) {
    // A pair without its second view cannot be composed.
    FreeVideoPicture(&slot.left);
    SetErrorBadStream();
    return 0;
  }
  return 1;
}

int32_t StereoComposeWorker(StereoSlot& slot) {
  VideoPicture* left = slot.left;
  VideoPicture* right = slot.right;
  // The compose step consumes both views; left in the slot, they would be freed again by
  // FreeSlotPictures.
  slot.left = slot.right = nullptr;
  // The consumer has taken the slot's last picture over.
  slot.output = nullptr;
  if (slot.composition == nullptr && gConfig.scratchBytes != nullptr) {
    const uint32_t bytes = gConfig.scratchBytes();
    if (bytes != 0 && AllocPackedPicture(&slot.composition, bytes) != 1) {
      FreeVideoPicture(&left);
      FreeVideoPicture(&right);
      return 0;
    }
  }
  return gConfig.compose(&slot.output, left, right, slot.composition);
}

}  // namespace

void InstallStereoStage(const StereoStageConfig& config) { gConfig = config; }

int32_t PullStereoPicture(VideoPicture** out) {
  *out = nullptr;
  if (!gStage.started() && gStage.Start(FillStereoSlot, StereoComposeWorker) != 1) return 0;
  StereoSlot* slot = nullptr;
  if (gStage.Next(&slot) != 1 || slot->result != 1 || slot->output == nullptr) return 0;
  *out = slot->output;
  // The caller owns the picture now, so a later stop must not free it.
  slot->output = nullptr;
  return 1;
}

void StopStereoWorkers() {
  if (!gStage.started()) return;
  // The workers must be done before the pictures in their slots are freed.
  gStage.Stop();
  for (StereoSlot& s : gStage.slots()) FreeSlotPictures(s);
  gStage.slots().clear();
}
