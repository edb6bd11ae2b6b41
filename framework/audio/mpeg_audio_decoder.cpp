/*
 * Probes MPEG audio from its first frame header and decodes it on a thread through the functions
 * of a loaded engine module. ProbeMpegAudioFormat settles gMpegOutputChannels and
 * gMpegSourceLayer, and StartMpegAudioDecoder uses them to choose a path: four output channels or
 * layer III go to the wrapper decoder, the rest to the engine here. The thread hands queue bytes
 * to the engine, which returns PCM through EngineMpegAudioPcmOut. The stop follows the path of the
 * start, joins the thread and only then unloads the module whose code the thread ran.
 */
#include "audio/mpeg_audio_decoder.h"

#include <cstring>
#include <memory>

#include "audio/decoded_audio_format.h"
#include "audio/mad.h"
#include "audio/mpeg_audio_wrapper_decoder.h"
#include "audio/pcm_delivery.h"
#include "common/job_words.h"
#include "layer2_mc_frame.h"
#include "mpa_header_tables.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "reader/reader_state.h"

int32_t gMpegOutputChannels = 0;
int32_t gMpegSourceLayer = 0;

namespace {

constexpr uint32_t kProbeBytes = 1728;
constexpr uint32_t kChunkBytes = 1728;
constexpr uint32_t kWaitStepMs = 250;

using MadInitializeFn = mad_instance* (*)(const mad_params*);
using MadDecodeFn = int32_t (*)(mad_instance*);
using MadDeinitializeFn = void (*)(mad_instance*);

plat::Module gEngineModule;
MpegAudioEngineFunctions gEngine;

int32_t LoadEngineByFileName(MpegAudioEngineFunctions* e) {
  if (!gEngineModule.load("mpegengine.dll")) return SetErrorDllLoad();
  e->initialize = gEngineModule.entry<MadInitializeFn>("mad_initialize");
  e->decode = gEngineModule.entry<MadDecodeFn>("mad_decode");
  e->deinitialize = gEngineModule.entry<MadDeinitializeFn>("mad_deinitialize");
  // A module lacking one of the three entries is unloaded again, so no half-filled engine stays
  // loaded.
  if (e->initialize == nullptr || e->decode == nullptr || e->deinitialize == nullptr) {
    gEngineModule.unload();
    return SetErrorDllLoad();
  }
  return 1;
}

// What the decoder thread and its PCM callback share.
struct EngineRun {
  mad_instance* instance = nullptr;
  PcmDelivery delivery;
  std::unique_ptr<plat::Thread> thread;
};
EngineRun gRun;

// Which path the start took, so that the stop takes the same one.
bool gWrapperPath = false;

bool WaitForRoomOrStop() { return JobKeepsRunning(); }

// The engine's PCM callback for one decoded block; the second channel's samples start 2048 after
// the first's. Frames keep the size chosen at the start even if a block turns out to be
// single-channel. A failed delivery or a stopping job is passed back through io_end, which the
// decode loop tests.
void EngineMpegAudioPcmOut(mad_instance* inst, int16_t* pcm) {
  const uint32_t n = inst->pcm_samples;
  const int16_t* planes[2] = {pcm, pcm + 2048};
  int32_t channels = gMpegOutputChannels >= 2 && inst->channel_mode != 1 ? 2 : 1;
  bool ok;
  if (channels == 1 && gMpegOutputChannels >= 2) {
    // A single-channel block of a stream that is delivered as a pair: the
    // one channel stands for both.
    const int16_t* both[2] = {pcm, pcm};
    ok = DeliverPcmPlanar(gRun.delivery, both, 2, n);
  } else {
    ok = DeliverPcmPlanar(gRun.delivery, planes, channels, n);
  }
  if (!ok || !WaitForRoomOrStop()) inst->head.flags |= io_end;
}

void EngineMpegAudioDecodeThread() {
  mad_instance* inst = gRun.instance;
  const int32_t rate = static_cast<int32_t>(gDecodedAudio.wave.samplesPerSec);
  if (AlignAudioStart(gRun.delivery, rate)) {
    uint8_t chunk[kChunkBytes];
    while (gJobState.load() < kJobStoppedByError) {
      if (gCancelFlag.load() != 0) break;
      ByteQueue* q = gReader.audioQueue;
      bool over = false;
      while (q->stored.load() == 0) {
        // The end flags count only once the queue is found empty, so bytes left in it when the
        // reader ends are still decoded.
        if (gReaderEnded.load() != 0 || gReader.audioReaderEnded.load() != 0 ||
            !JobKeepsRunning()) {
          over = true;
          break;
        }
        // The wait is limited so that the flags are checked again even when no data event comes.
        q->dataEvent.wait(kWaitStepMs);
      }
      if (over) break;
      uint32_t n = q->stored.load();
      // Chunks are cut by size, not at frame borders, so a frame may spread over two decode calls.
      if (n > kChunkBytes) n = kChunkBytes;
      if (ByteQueueGet(q, chunk, n) != 1) break;
      inst->head.data = chunk;
      inst->head.length = static_cast<int32_t>(n);
      gEngine.decode(inst);
      if (inst->head.flags & io_end) break;
    }
  }
  // The thread releases its own instance before it reports done; the stop unloads the engine's
  // code only after the join.
  gEngine.deinitialize(inst);
  gRun.instance = nullptr;
  gAudioDecoderDone = 1;
}

}  // namespace

bool ReadMpegAudioHeader(const uint8_t* h, MpegAudioHeaderInfo* info) {
  // The sync takes both IDs: 1 MPEG-1, 0 the lower sampling rates.
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return false;
  const int32_t id = (h[1] >> 3) & 1;
  const int32_t layerBits = (h[1] >> 1) & 3;
  const int32_t bitRateIndex = h[2] >> 4;
  const int32_t rateIndex = (h[2] >> 2) & 3;
  // Layer bits 0, bit rate index 15 and rate index 3 are not valid in a header. Index 0, free
  // format, passes and gives a bit rate of 0. FF FD A4 00 reads as MPEG-1, layer 2, bit rate index
  // 10, rate index 1 and two channels.
  if (layerBits == 0 || bitRateIndex >= 15 || rateIndex >= 3) return false;
  info->layer = 4 - layerBits;
  info->lowerRates = id == 0;
  info->sampleRate = mpa_sampling_rate(id, rateIndex);
  info->bitRate = mpa_bitrate_kbps(id, info->layer, bitRateIndex) * 1000;
  info->channels = (h[3] >> 6) == 3 ? 1 : 2;
  return true;
}

// A queue without a readable header ends the probe early with wave all zero; CreatePcmQueues then
// refuses the rate of 0.
int32_t ProbeMpegAudioFormat() {
  DecodedAudioFormat& f = gDecodedAudio;
  memset(&f.wave, 0, sizeof f.wave);
  ByteQueue* q = gReader.audioQueue;
  uint32_t stored = q != nullptr ? q->stored.load() : 0;
  if (stored < 4) return GetJobResult();
  uint8_t bytes[kProbeBytes];
  uint32_t n = stored < kProbeBytes ? stored : kProbeBytes;
  if (ByteQueuePeek(q, bytes, n) != 1) return GetJobResult();
  MpegAudioHeaderInfo h;
  if (!ReadMpegAudioHeader(bytes, &h)) return GetJobResult();

  // Reads the requested layout, which is overwritten with the source's further down. 4 stands for
  // any request but 2/0 and is cut to the source's channels below.
  gMpegOutputChannels = f.layout == kLayout2_0 ? 2 : 4;
  f.bits = 16;
  f.lfe = 0;
  int32_t sourceChannels = h.channels;
  gMpegSourceLayer = h.layer;
  // The second programme is seen in the first whole frame: the queue may
  // hold no more than that frame when the probe runs.
  // Only MPEG-1 frames carry the multichannel extension.
  const uint32_t firstFrame =
      h.layer == 2 && h.bitRate > 0
          ? uint32_t(144 * int64_t(h.bitRate) / h.sampleRate) + ((bytes[2] >> 1) & 1)
          : kProbeBytes;
  // Parsed only if the whole frame is in the buffer: 192 kbit/s at 44.1 kHz with padding needs 626
  // + 1 = 627 bytes. Free format gives no length to compute and needs the full 1728.
  if (h.layer == 2 && !h.lowerRates && n >= firstFrame) {
    if (sp::Layer2McFrame* frame = sp::ParseLayer2McFrame(bytes, n)) {
      const uint8_t* mc = frame->mc_header;
      if (frame->nch == 2 && mc[sp::kMcCenter] <= 1 && mc[sp::kMcSurround] == 3) {
        sourceChannels = 4;
      }
      sp::FreeLayer2McFrame(frame);
    }
  }
  // A request of 4 on a stereo source gives 2, a request of 2 on a mono source gives 1, and 2 on a
  // four-channel source stays 2.
  if (gMpegOutputChannels == 0 || gMpegOutputChannels > sourceChannels) {
    gMpegOutputChannels = sourceChannels;
  }
  if (f.layoutLimit == 1 && gMpegOutputChannels > 2) gMpegOutputChannels = 2;
  if (!(gMpegOutputChannels == 2 && sourceChannels == 2 && f.bits == 16)) f.pcmSplit = 0;

  f.sourceSampleRate = h.sampleRate;
  f.sourceBitRate = h.bitRate;
  f.sourceChannelCount = sourceChannels;
  // The queues are sized by the source's channels; the frames delivered
  // have gMpegOutputChannels.
  f.channelCount = sourceChannels;
  f.layout = sourceChannels == 1 ? kLayout1_0 : sourceChannels == 4 ? kLayout2_2 : kLayout2_0;
  WaveFormatExtensible& w = f.wave;
  w.formatTag = kWaveFormatPcm;
  w.channels = static_cast<uint16_t>(gMpegOutputChannels);
  w.samplesPerSec = static_cast<uint32_t>(h.sampleRate);
  w.blockAlign = static_cast<uint16_t>(gMpegOutputChannels * 2);
  w.avgBytesPerSec = uint32_t(w.blockAlign) * w.samplesPerSec;
  w.bitsPerSample = 16;
  if (gMpegOutputChannels > 2) {
    static const uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    w.formatTag = kWaveFormatExtensible;
    w.extraSize = 22;
    w.validBits = 16;
    w.channelMask = ChannelCountToMask8(gMpegOutputChannels);
    memcpy(w.subFormat, kPcmGuid, 16);
  }
  return GetJobResult();
}

MpegAudioEngineLoader gMpegAudioEngineLoader = LoadEngineByFileName;

int32_t LoadMpegAudioDecoderEngine() {
  MpegAudioEngineFunctions loaded;
  // Loads into a local copy, so gEngine receives either all three functions or none. They are
  // checked again below because a replaced loader may return 1 without filling them.
  int32_t rc = gMpegAudioEngineLoader(&loaded);
  if (rc != 1) {
    UnloadEngineAudioDecoder();
    return rc;
  }
  if (loaded.initialize == nullptr || loaded.decode == nullptr || loaded.deinitialize == nullptr) {
    UnloadEngineAudioDecoder();
    return SetErrorDllLoad();
  }
  gEngine = loaded;
  return 1;
}

void UnloadEngineAudioDecoder() {
  gEngineModule.unload();
  gEngine = MpegAudioEngineFunctions{};
}

int32_t StartMpegAudioDecoder() {
  gWrapperPath = gMpegOutputChannels == 4 || gMpegSourceLayer == 3;
  if (gWrapperPath) return StartMpegAudioWrapperDecoder();
  if (gDecodedAudio.channelCount == 0) ResetAudioDecodeFormatToStereo();
  if (gMpegOutputChannels == 0) gMpegOutputChannels = 2;
  if (CreatePcmQueues(gDecodedAudio.channelCount) != 1) return GetJobResult();
  if (LoadMpegAudioDecoderEngine() != 1) return GetJobResult();
  mad_params params{};
  params.pcm_out = EngineMpegAudioPcmOut;
  mad_instance* inst = gEngine.initialize(&params);
  if (inst == nullptr) {
    // No instance, nothing to decode with: the job cannot have its audio.
    UnloadEngineAudioDecoder();
    return SetErrorMpegAudioDecode();
  }
  inst->frame_hook = nullptr;
  gRun.instance = inst;
  gRun.delivery = PcmDelivery{2 * gMpegOutputChannels, 0};
  gAudioDecoderDone = 0;
  gRun.thread = std::make_unique<plat::Thread>();
  // The thread that would have released the instance never ran, so it is released here, while the
  // engine's code is still loaded.
  if (!gRun.thread->start(EngineMpegAudioDecodeThread)) {
    gEngine.deinitialize(inst);
    gRun.instance = nullptr;
    gAudioDecoderDone = 1;
    gRun.thread.reset();
    UnloadEngineAudioDecoder();
    return SetErrorInternal();
  }
  return 1;
}

void StopMpegAudioDecoder() {
  if (gWrapperPath) {
    StopMpegAudioWrapperDecoder();
    return;
  }
  // The decode thread sets the done flag as it ends; without a thread
  // there is nothing to wait for.
  if (gRun.thread) {
    gRun.thread->join();
    gRun.thread.reset();
  }
  gAudioDecoderDone = 1;
  DestroyPcmQueues();
  UnloadEngineAudioDecoder();
}
