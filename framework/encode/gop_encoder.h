#pragma once
// The GOP-parallel video encoder of a job: a distributor cuts the pictures
// of the picture stage into runs of whole groups, a manager gives each run
// to an idle worker, which encodes it with a short-lived encoder instance
// of its own, and the multiplexer's video pull takes the coded pictures of
// the runs in source order.
#include <atomic>
#include <cstdint>

#include "common/byte_queue.h"
#include "encode/time_code_extension.h"
#include "plat/event.h"
#include "settings/output_stream_params.h"
#include "system/mux/mxe.h"
#include "video/encoder/core/mve.h"
#include "video/picture_stage.h"

// The pictures of one run on their way from the distributor to a worker.
struct GopInputQueue {
  uint32_t runLength = 0;
  ByteQueue* pictures = nullptr;  // VideoPicture pointers
  std::atomic<uint32_t> put{0};
  std::atomic<uint32_t> taken{0};
  TimeCodeState timeCode;  // at the run's start
};

// One coded picture, its bytes copied out of the encoder's buffer.
struct CodedPicture {
  uint32_t length = 0;
  uint8_t* data = nullptr;
  uint32_t flags = 0;
  int64_t pts = 0, dts = 0, endTime = 0;
  int32_t pictureOffset = 0;    // the picture header's offset in data
  uint8_t* timeCode = nullptr;  // with mve_io_ext_area: the record's 48 bytes
};

enum GopOutputSlotState : int32_t {
  kRunSlotFree = 0,
  kRunSlotEncoding = 1,
  kRunSlotDone = 2,
};

enum : uint32_t {
  kRunFirst = 0x1,      // the job's first run
  kRunAllHanded = 0x4,  // every picture of the run went to the encoder
};

struct GopOutputSlot {
  std::atomic<int32_t> state{kRunSlotFree};
  plat::Event doneEvent{true, true};
  uint32_t runPictures = 0;
  GopInputQueue* input = nullptr;
  int32_t firstPicture = 0;
  std::atomic<uint32_t> runFlags{0};
  ByteQueue* coded = nullptr;  // CodedPicture pointers
  std::atomic<uint32_t> queued{0};
  uint32_t taken = 0;
  TimeCodeState timeCode;
  std::atomic<int32_t> consumed{1};  // the multiplexer is done with the run
};

// 1 when the workers started, or the job result (which a failed start has
// recorded). The multiplexer set-up follows on success.
int32_t StartGopVideoEncode(int32_t workers, int32_t runsFactor, const mp2::OutputStreamParams& out,
                            const PictureStageConfig& pictures);
// The encoder's bit rate, for the multiplexer's stream table.
int32_t GopVideoBitRate();
// Waits for the distributor, the manager and the workers and frees the
// queues and slots; nothing when no GOP-parallel encoder was started.
void StopGopVideoEncode();

// The step by which a worker codes its run's pictures. Tests put a stand-in
// here to see a worker fail; null restores mve_encode.
using GopEncodeStep = int32_t (*)(mve_instance* instance);
void SetGopEncodeStep(GopEncodeStep step);

int32_t GopPictureInputCallback(mve_instance* instance, mve_planes* planes);
// The runs' source: lends the queued pictures to the encoder, which gives
// each back (GiveBackGopPicture) once it reads it no more.
int32_t GopPictureLendCallback(mve_instance* instance, mve_planes* planes, void** held);
void GiveBackGopPicture(void* held);
// The multiplexer's pull of the video stream in the GOP-parallel set-up.
void PullGopVideoEs(void* context, mxe_access_unit* au);
