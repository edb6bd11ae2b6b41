#pragma once
// The GOP-parallel video decoder of a job: a manager thread hands each group
// of pictures the reader filled (a FrameSlot) to an idle worker, which
// decodes it with a decoder instance of its own into the output queue of a
// GopDecodeSlot. The slots are queued in source order, so the consumer
// reads the pictures in display order whatever order the workers finish in.
#include <atomic>
#include <cstdint>

#include "common/byte_queue.h"
#include "plat/event.h"
#include "reader/frame_slots.h"
#include "video/video_picture.h"

struct mvd_instance;
struct mvd_params;
struct mvd_picture;

enum GopDecodeSlotState : int32_t {
  kGopSlotIdle = 0,
  kGopSlotDecoding = 1,
  kGopSlotDecoded = 2,
};

struct GopDecodeSlot {
  std::atomic<int32_t> state{kGopSlotIdle};
  plat::Event doneEvent{true, true};  // set while no worker decodes the slot
  FrameSlot* frameSlot = nullptr;
  uint32_t pictureCount = 0;
  uint32_t leadingDrop = 0;
  uint32_t trailingDrop = 0;
  uint32_t outputCount = 0;
  uint32_t decodedCount = 0;
  uint32_t takenCount = 0;
  uint32_t displayIndex = 0;
  uint32_t stampWrite = 0;
  uint32_t stampRead = 0;
  // The consumer is done with the slot (or it was never bound).
  std::atomic<int32_t> consumed{1};
  PictureInfo firstInfo;
  uint8_t displayCounts[kFrameSlotUnits] = {};
  // One stamp per unit of the FrameSlot, in display order.
  PictureInfo stamps[kFrameSlotUnits];
  ByteQueue* output = nullptr;  // VideoPicture pointers, one per unit at most
};

struct GopDecoderState {
  GopDecodeSlot* slots = nullptr;
  uint32_t slotCount = 0;
  uint32_t nextSlot = 0;
  uint32_t workerCount = 0;
  ByteQueue* orderQueue = nullptr;   // GopDecodeSlot pointers in source order
  ByteQueue* idleWorkers = nullptr;  // job queues of the idle workers
  ByteQueue** jobQueues = nullptr;   // one GopDecodeSlot pointer each
  std::atomic<int32_t> managerEnded{0};
  std::atomic<int32_t> liveWorkers{0};
  GopDecodeSlot* current = nullptr;  // the consumer's slot
};

extern GopDecoderState gGopDecoder;

// decodeSlotCount slots, the order queue, the idle-worker queue and a job
// queue per worker, for the reader's worker count. 1 or the result code.
int32_t CreateGopDecodeSlots();
// Waits for slots still being decoded, frees every picture left in them.
void FreeGopDecodeSlots();

// Starts the manager (which starts the workers); decodersDone is set when
// it has ended. 1 or a result code.
int32_t StartGopDecodeManager();
// Joins the manager, which has joined its workers.
void JoinGopDecodeManager();
// True between the GOP decoder's start and its slots' release: the source
// pull reads from it.
bool GopDecodingRuns();

// How a worker makes its decoder instance. Tests put a stand-in here to see
// a worker whose instance cannot be made; null restores mvd_initialize.
using GopDecoderInit = mvd_instance* (*)(const mvd_params* params);
void SetGopDecoderInit(GopDecoderInit init);

void OnMpvGopPictureStart(mvd_instance* instance);
void OnMpvGopPicture(mvd_instance* instance, mvd_picture* picture);

// 1 with the next picture in display order, or 0 when there is none (end
// of the pictures, a stop or a cancel).
int32_t PullGopDecodedPicture(VideoPicture** out);
