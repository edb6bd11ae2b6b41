/*
 * Turns PCM from a byte queue into coded AC-3 bytes in another queue, through two functions of a
 * library loaded at run time. One record, gAc3EncodeConfig, carries every call: the start fills in
 * layout, buffers and rate, and the thread then sets the frame count and reads back the output
 * length. Neither the record nor gRun has a lock, so the start finishes them before the thread
 * runs and the stop joins it before clearing gRun.
 */
#include "encode/ac3_encoder.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "audio/decoded_audio_format.h"
#include "common/job_words.h"
#include "encode/ac3_encode_config.h"
#include "encode/audio_encode_thread.h"
#include "encode/resample_48k.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "probecommon/job_error.h"

Ac3EncodeConfig gAc3EncodeConfig;
const char* gAc3EncoderLibraryName = "ac3enclib.dll";
ByteQueue* gEncodedAudioQueue = nullptr;
std::atomic<int32_t> gAudioEncoderDone{1};
int32_t gPcmFrameBytes = 0;

namespace {

constexpr uint32_t kWaitStepMs = 250;

struct Library {
  plat::Module module;
  Ac3EncodeFn encode = nullptr;
  Ac3UpdateEncoderFn update = nullptr;
};
Library gLibrary;

struct EncoderRun {
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  ByteQueue* source = nullptr;
  const std::atomic<int32_t>* sourceDone = nullptr;
  std::unique_ptr<plat::Thread> thread;
};
EncoderRun gRun;

void UnloadLibrary() {
  gLibrary.module.unload();
  gLibrary.encode = nullptr;
  gLibrary.update = nullptr;
}

// Hands every coded frame the library holds to the queue; false when the
// thread is to end.
bool DrainCodedFrames() {
  // The encode call leaves a first piece in the output buffer and its length in the record; each
  // update call brings the next, until the length is 0. A negative length also ends the loop, and
  // with it the thread.
  Ac3EncodeConfig& c = gAc3EncodeConfig;
  while (c.outputLength > 0) {
    const uint32_t n = uint32_t(c.outputLength);
    while (gEncodedAudioQueue->free.load() < n) {
      if (!JobKeepsRunning()) return false;
      gEncodedAudioQueue->spaceEvent.wait(kWaitStepMs);
    }
    if (ByteQueuePut(gEncodedAudioQueue, gRun.output.data(), n) != 1) return false;
    if (gLibrary.update(&c) != 0) {
      // The frame handed over is not offered again; the driver stops the
      // job on the recorded error.
      SetErrorAc3Encode();
      c.outputLength = 0;
      return true;
    }
  }
  return c.outputLength == 0;
}

void Ac3EncodeThread() {
  Ac3EncodeConfig& c = gAc3EncodeConfig;
  ByteQueue* q = gRun.source;
  const uint32_t frameBytes = uint32_t(gPcmFrameBytes);
  while (JobKeepsRunning()) {
    // Whole frames left once the producer has ended are still coded.
    bool ended = false;
    while (q->stored.load() < frameBytes) {
      // The count is read again after the flag, because the producer may have queued its last
      // bytes between the two reads. A remainder shorter than one frame is dropped.
      if (gRun.sourceDone->load() != 0 && q->stored.load() < frameBytes) {
        ended = true;
        break;
      }
      if (!JobKeepsRunning()) break;
      q->dataEvent.wait(kWaitStepMs);
    }
    if (ended || !JobKeepsRunning()) break;
    // At least 1 here; the cap keeps the read inside the input buffer, which holds
    // kAc3MaxCallFrames frames.
    uint32_t n = q->stored.load() / frameBytes;
    if (n > uint32_t(kAc3MaxCallFrames)) n = kAc3MaxCallFrames;
    if (ByteQueueGet(q, gRun.input.data(), n * frameBytes) != 1) break;
    c.frames = int32_t(n);
    if (gLibrary.encode(&c) != 0) {
      SetErrorAc3Encode();
      break;
    }
    if (!DrainCodedFrames()) break;
  }
  gAudioEncoderDone = 1;
}

void FreeRun() {
  gRun.input = {};
  gRun.output = {};
  gRun.source = nullptr;
  gRun.sourceDone = nullptr;
}

}  // namespace

int32_t LoadAc3EncoderLibrary() {
  Library& l = gLibrary;
  if (!l.module.load(gAc3EncoderLibraryName)) return SetErrorDllLoad();
  l.encode = l.module.entry<Ac3EncodeFn>("xEncode");
  l.update = l.module.entry<Ac3UpdateEncoderFn>("xUpdateEncoder");
  if (l.encode == nullptr || l.update == nullptr) {
    UnloadLibrary();
    return SetErrorDllLoad();
  }
  return 1;
}

int32_t StartAc3Encoder() {
  // Set before anything can fail, so that a stop after a failed start does not wait for a thread.
  gAudioEncoderDone = 1;
  FreeRun();
  if (LoadAc3EncoderLibrary() != 1) return GetJobResult();
  const WaveFormatExtensible& w = gDecodedAudio.wave;
  const int32_t rate = int32_t(w.samplesPerSec);
  const int32_t bits = w.bitsPerSample;
  const int32_t channels = w.channels;
  // Six channels of 24 bits give 24 * 6 / 8 = 18 bytes.
  gPcmFrameBytes = bits * channels / 8;
  try {
    gRun.input.resize(size_t(gPcmFrameBytes) * kAc3MaxCallFrames);
    gRun.output.resize(kAc3OutputBufferBytes);
  } catch (const std::bad_alloc&) {
    FreeRun();
    return SetErrorNoMemory();
  }
  // 16-bit stereo takes mask 3 whatever its header says; other formats use the header's mask, or
  // one derived from the channel count.
  uint32_t mask = 3;
  if (!(bits == 16 && channels == 2)) {
    mask = w.formatTag == kWaveFormatExtensible ? w.channelMask : 0;
    if (mask == 0) mask = ChannelCountToMask(channels);
  }
  Ac3EncodeConfig& c = gAc3EncodeConfig;
  const uint8_t* pointers[6];
  if (mask == 0 || gPcmFrameBytes == 0 || rate <= 0 ||
      !Ac3ChannelPointers(mask, bits / 8, gRun.input.data(), pointers)) {
    FreeRun();
    return SetErrorInvalidParameter();
  }
  c.first = 0;
  for (int i = 0; i < 6; ++i) {
    c.channel[i] = pointers[i];
    // The step between samples of one channel is counted in samples, not bytes: 6 for six
    // interleaved channels.
    c.stride[i] = uint16_t(channels);
  }
  c.floatInput = bits >= 32 ? 1 : 0;
  c.reserved = 0;
  c.bytesPerSample = bits / 8;
  c.codingMode = ChannelMaskToAc3Mode(mask);
  c.output = gRun.output.data();
  // The snapped index is written back to the global, so a later job starts from it.
  SnapAc3RateIndex(c.codingMode, &gAc3RateIndex);
  c.rateIndex = gAc3RateIndex;
  c.lfe = uint8_t(ChannelMaskHasLfe(mask));
  c.spare[0] = c.spare[1] = c.spare[2] = 0;
  if (CheckAc3EncodeConfig(&c) != 1) {
    FreeRun();
    return SetErrorInvalidParameter();
  }
  c.frames = 0;
  c.outputLength = 0;
  static const int32_t kKbit[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
  // Room for one second of coded audio: index 14 gives 384 * 1000 / 8 = 48000 bytes.
  if (CreateByteQueue(&gEncodedAudioQueue, uint32_t(kKbit[c.rateIndex]) * 1000 / 8) != 1) {
    FreeRun();
    return GetJobResult();
  }
  gRun.source = gPcmQueue;
  gRun.sourceDone = &gAudioDecoderDone;
  if (rate != 48000) {
    ResamplerInput r;
    r.source = gPcmQueue;
    r.sourceDone = &gAudioDecoderDone;
    r.sampleRate = rate;
    r.bits = bits;
    r.channels = channels;
    if (StartResampler(r) != 1) return GetJobResult();
    // Queue and flag change together, since the thread's end test pairs them.
    gRun.source = gResampledPcmQueue;
    gRun.sourceDone = &gResamplerDone;
  }
  return StartAudioEncodeThread(gRun.thread, Ac3EncodeThread);
}

void StopAc3Encoder() {
  // Joined first, since the thread uses the queue, buffers and library code released below.
  StopAudioEncodeThread(gRun.thread);
  DestroyByteQueue(&gEncodedAudioQueue);
  FreeRun();
  UnloadLibrary();
}
