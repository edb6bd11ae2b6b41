#include "audio/aac_decoder.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "audio/aac_decoder_library.h"
#include "audio/aac_pcm_convert.h"
#include "audio/audio_queue_read.h"
#include "audio/decoded_audio_format.h"
#include "common/job_words.h"
#include "plat/clock.h"
#include "plat/thread.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"

PcmDelivery gAacDelivery;
void* (*gAacPcmBlockAllocate)(size_t bytes) = malloc;

namespace {

constexpr uint32_t kStopPollMs = 100;

std::unique_ptr<plat::Thread> gThread;

// Zeros of one decoded block, for a block whose own memory fails.
std::vector<uint8_t> gSilence;

struct RunDecoder {
  aac_dec* decoder = nullptr;
  aac_frame_alloc* alloc = nullptr;
  ~RunDecoder() {
    // The decoder hands its frame buffer back to the allocator first.
    if (decoder != nullptr) gAacLibrary.destroy(decoder);
    if (alloc != nullptr) alloc->ops->destroy(alloc);
  }
};

void AacDecodeThread() {
  const int32_t rate = static_cast<int32_t>(gDecodedAudio.wave.samplesPerSec);
  // The decoder delivers a block when the next one has come, overlapped
  // with it: the first block's own output, the encoder's priming, is never
  // delivered, so the first sample delivered plays one block after a stamp
  // that marks the first block.
  const int32_t heldBack = gReader.audioStampsPastPriming != 0 ? 0 : AAC_FRAME_SAMPLES;
  if (AlignAudioStart(gAacDelivery, rate, heldBack) && AacDecodeRun(&gAacDecodeJob) != 1) {
    SetErrorAacDecode();
  }
  gAudioDecoderDone = 1;
}

size_t BlockBytes(const AacDecodeJob& job) {
  return size_t(AAC_FRAME_SAMPLES) * job.channelCount * job.bitsPerSample / 8;
}

}  // namespace

int32_t AacPcmOut(aac_dec* decoder, void** slot) {
  const auto word = reinterpret_cast<uintptr_t>(*slot);
  const uintptr_t status = word & AAC_BLOCK_STATUS_MASK;
  // The end of the stream carries no samples.
  if (status == AAC_BLOCK_EMPTY) return 0;
  auto* job = static_cast<AacDecodeJob*>(decoder->user);
  const size_t bytes = BlockBytes(*job);
  auto* block = static_cast<uint8_t*>(gAacPcmBlockAllocate(bytes));
  if (block == nullptr) {
    // Silence keeps the audio as long as the video it goes with.
    SetErrorNoMemory();
    if (gSilence.size() >= bytes) job->sink(job, gSilence.data(), AAC_FRAME_SAMPLES);
    return 0;
  }
  if (status == AAC_BLOCK_DECODED) {
    const auto* planes = reinterpret_cast<const float*>(word & ~AAC_BLOCK_STATUS_MASK);
    AacInterleavePlanes(planes, job->planeOrder, job->channelCount, job->bitsPerSample,
                        AAC_FRAME_SAMPLES, block);
  } else {
    memset(block, 0, bytes);
  }
  job->sink(job, block, AAC_FRAME_SAMPLES);
  free(block);
  return 0;
}

int32_t AacPcmSink(AacDecodeJob*, const uint8_t* pcm, int32_t frames) {
  if (frames <= 0) return 0;
  const int64_t left =
      frames - (gAacDelivery.framesToDrop < frames ? gAacDelivery.framesToDrop : int64_t(frames));
  if (!DeliverPcm(gAacDelivery, pcm, static_cast<uint32_t>(frames))) return 0;
  return left > 0 ? frames : 0;
}

int32_t AacDecodeRun(AacDecodeJob* job) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kAdtsFrameBufferBytes]);
  if (!buffer) return 0;
  try {
    gSilence.assign(BlockBytes(*job), 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  aac_dec_config config{};
  config.mpeg_id = job->header.id;
  config.profile = job->header.profile;
  config.sampling_index = job->header.samplingIndex;
  config.channel_config = job->header.channelConfig;
  RunDecoder r;
  if (gAacLibrary.create(&r.decoder, &config) != 0 || r.decoder == nullptr) return 0;
  aac_dec* d = r.decoder;
  if (d->channel_config < 1 || d->channel_config > 10) return 0;
  if (gAacLibrary.frameAllocCreate(&r.alloc, AacChannelCount(d->channel_config)) != 0) return 0;
  for (float& g : d->gains) g = 1.0f;
  d->user = job;
  d->frame_alloc = r.alloc;
  d->output = AacPcmOut;
  d->block = nullptr;
  d->error_count = 0;
  d->concealment = 0;

  AdtsHeader h;
  bool first = true;
  for (;;) {
    const int32_t read = ReadAdtsFrame(&h, kAdtsFrameBufferBytes, buffer.get());
    if (read == 0) break;
    if (read < 0) return 0;
    // A stream without a configuration in its headers starts where its
    // first program config element tells the layout.
    if (first && h.channelConfig == 0 &&
        SkipToPceFrame(&h, kAdtsFrameBufferBytes, buffer.get()) != 1) {
      break;
    }
    first = false;
    const int32_t headerLength = AdtsHeaderLength(h);
    d->consumed = 0;
    d->input = buffer.get() + headerLength;
    d->input_length = h.frameLength - headerLength;
    if (gAacLibrary.decode(d) < 0) return 0;
    if (TakeAudioBytes(nullptr, static_cast<uint32_t>(h.frameLength)) == 0) break;
  }
  // The end of the stream: the decoder answers with its end status only.
  d->input = nullptr;
  d->input_length = 0;
  gAacLibrary.decode(d);
  return 1;
}

int32_t StartAacDecoder() {
  if (LoadAacDecoderLibrary() != 1) return GetJobResult();
  DecodedAudioFormat& f = gDecodedAudio;
  if (f.channelCount == 0) {
    f.bits = 16;
    f.layout = kLayout3_2;
    f.lfe = 1;
    f.channelCount = LayoutChannelCount(kLayout3_2, true);
  }
  AacDecodeJob& job = gAacDecodeJob;
  job.bitsPerSample = f.bits;
  job.sink = AacPcmSink;
  job.channelCount = AacPlaneOrder(job.planeMap, f.layout, f.lfe != 0, job.planeOrder);
  if (job.channelCount != f.channelCount) {
    UnloadAacDecoderLibrary();
    return SetErrorInternal();
  }
  if (CreatePcmQueues(f.channelCount) != 1) {
    UnloadAacDecoderLibrary();
    return GetJobResult();
  }
  gAacDelivery = PcmDelivery{f.bits * f.channelCount / 8, 0};
  gAudioDecoderDone = 0;
  gThread = std::make_unique<plat::Thread>();
  if (!gThread->start(AacDecodeThread)) {
    gAudioDecoderDone = 1;
    gThread.reset();
    DestroyPcmQueues();
    UnloadAacDecoderLibrary();
    return SetErrorInternal();
  }
  return 1;
}

void StopAacDecoder() {
  while (gThread && gAudioDecoderDone.load() == 0) plat::sleepMs(kStopPollMs);
  if (gThread) {
    gThread->join();
    gThread.reset();
  }
  gAudioDecoderDone = 1;
  DestroyPcmQueues();
  gSilence = {};
  UnloadAacDecoderLibrary();
}
