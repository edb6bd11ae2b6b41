/*
 * Codes 16-bit PCM from a byte queue into MPEG audio with an encoder library loaded at run time. A
 * start loads the library, sets up a handle, sizes the buffers, creates the output queue and picks
 * the input: the decoder's queue or the resampler's. The thread then moves whole PCM frames
 * through the encoder into gEncodedAudioQueue until its input ends or the job stops. These steps
 * share gLibrary and gRun, so the thread must end before the handle is closed, and the handle
 * before the library is unloaded.
 */
#include "encode/mpeg_audio_encoder.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "audio/decoded_audio_format.h"
#include "common/job_words.h"
#include "encode/ac3_encoder.h"
#include "encode/audio_encode_thread.h"
#include "encode/resample_48k.h"
#include "mpaenclib/mpaenclib.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "probecommon/job_error.h"

int32_t gMpegAudioBitRate = 384;
const char* gMpegAudioEncoderLibraryName = "mpaencwrap.dll";

namespace {

constexpr uint32_t kWaitStepMs = 250;
// Must stay in ascending order, since the search takes the first rate that is high enough; -1 ends
// it.
constexpr int32_t kLayer2Kbps[] = {32,  48,  56,  64,  80,  96,  112, 128,
                                   160, 192, 224, 256, 320, 384, -1};

struct Library {
  plat::Module module;
  MpegAudioEncodeInitFn init = nullptr;
  MpegAudioEncodeTermFn term = nullptr;
  MpegAudioEncodeSetInfoFn setInfo = nullptr;
  MpegAudioEncodeResetFn reset = nullptr;
  MpegAudioEncodeFn encode = nullptr;
  MpegAudioEncodeFlushFn flush = nullptr;
};
Library gLibrary;

struct EncoderRun {
  void* handle = nullptr;
  bool twoPairs = false;
  // Uncoded bytes carried over from the last round lie at the front, and new PCM is read in behind
  // them.
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  ByteQueue* source = nullptr;
  const std::atomic<int32_t>* sourceDone = nullptr;
  std::unique_ptr<plat::Thread> thread;
};
EncoderRun gRun;

bool PutCoded(const uint8_t* bytes, uint32_t n) {
  if (n == 0) return true;
  while (gEncodedAudioQueue->free.load() < n) {
    if (!JobKeepsRunning()) return false;
    gEncodedAudioQueue->spaceEvent.wait(kWaitStepMs);
  }
  return ByteQueuePut(gEncodedAudioQueue, bytes, n) == 1;
}

// Forces out what the encoder holds: once, at the end of the input. (In
// the two-pair form nothing is held back and the flush does nothing.)
bool FlushAtEnd() {
  uint8_t* out = gRun.output.data();
  int32_t bytes = 0;
  if (gLibrary.flush(gRun.handle, &out, gRun.output.data() + gRun.output.size(), &bytes) == 0) {
    SetErrorMpegAudioEncode();
    return false;
  }
  return PutCoded(gRun.output.data(), bytes > 0 ? static_cast<uint32_t>(bytes) : 0);
}

void MpegAudioEncodeThread() {
  ByteQueue* q = gRun.source;
  const uint32_t frameBytes = static_cast<uint32_t>(gPcmFrameBytes);
  uint32_t carried = 0;
  bool inputEnded = false;
  while (JobKeepsRunning()) {
    while (q->stored.load() < frameBytes) {
      // The fill is read again after the done flag, because the producer may have put its last
      // bytes between the two reads. Only then does less than one frame mean the end.
      if (gRun.sourceDone->load() != 0 && q->stored.load() < frameBytes) {
        inputEnded = true;
        break;
      }
      if (!JobKeepsRunning()) break;
      q->dataEvent.wait(kWaitStepMs);
    }
    if (inputEnded || !JobKeepsRunning()) break;
    const uint32_t room = static_cast<uint32_t>(gRun.input.size()) - carried;
    // Takes whole PCM frames only, and no more than fit behind the carried bytes. With four
    // channels a frame is 8 bytes: 20,003 stored bytes offer 20,000, cut to 17,432 when 1,000 of
    // the buffer's 18,432 are carried.
    uint32_t n = q->stored.load() / frameBytes * frameBytes;
    if (n > room / frameBytes * frameBytes) n = room / frameBytes * frameBytes;
    if (n > 0 && ByteQueueGet(q, gRun.input.data() + carried, n) != 1) break;
    carried += n;
    const uint8_t* in = gRun.input.data();
    uint8_t* out = gRun.output.data();
    int32_t coded = 0, consumed = 0;
    // Failure is -1 here, while flush, setInfo and reset report it as 0.
    if (gLibrary.encode(gRun.handle, &out, gRun.output.data() + gRun.output.size(), &coded, &in,
                        gRun.input.data() + carried, &consumed) == -1) {
      SetErrorMpegAudioEncode();
      break;
    }
    // What is left is measured from where the call left the input pointer, then moved to the front
    // for the next round.
    const uint32_t left = static_cast<uint32_t>(gRun.input.data() + carried - in);
    memmove(gRun.input.data(), in, left);
    carried = left;
    if (!PutCoded(gRun.output.data(), coded > 0 ? static_cast<uint32_t>(coded) : 0)) break;
  }
  // Input left over in the two-pair form (less than a period) is not coded.
  if (inputEnded && JobKeepsRunning()) FlushAtEnd();
  // Set on every way out, after the last put, so a reader that sees it has no further bytes to
  // wait for.
  gAudioEncoderDone = 1;
}

void FreeRun() {
  gRun.input = {};
  gRun.output = {};
  gRun.source = nullptr;
  gRun.sourceDone = nullptr;
}

// Calls into the library, so it must run before the unload. Clearing the handle makes a second
// call harmless.
void EndHandle() {
  if (gRun.handle != nullptr && gLibrary.term != nullptr) gLibrary.term(gRun.handle);
  gRun.handle = nullptr;
}

}  // namespace

// Divides first, then rounds up within the table: 200,000 gives 200 and so 224, while 192,999
// gives 192 and stays there. Zero or less ends at 32.
void SetMpegAudioBitRate(int32_t bitRate) {
  const int32_t kbps = bitRate / 1000;
  gMpegAudioBitRate = 384;
  for (int i = 0; kLayer2Kbps[i] != -1; ++i) {
    if (kLayer2Kbps[i] >= kbps) {
      gMpegAudioBitRate = kLayer2Kbps[i];
      return;
    }
  }
}

void ClampMpegAudioBitRate(int32_t channels, int32_t* kbps) {
  switch (channels) {
    case 1:
      if (*kbps > 192) *kbps = 192;
      break;
    case 2:
      if (*kbps < 64) *kbps = 64;
      if (*kbps == 80) *kbps = 96;
      break;
    case 3:
    case 4:
      if (*kbps < 128) *kbps = 128;
      if (*kbps == 160) *kbps = 192;
      break;
    default:
      break;
  }
}

// One frame is 1152 samples, and kbit/s times 1000 gives the factor 1,152,000. At 384 kbit/s and
// 48,000 Hz that is 9,216 bits or 1,152 bytes, doubled to 2,304.
uint32_t MpegAudioOutputBufferBytes(int32_t kbps, int32_t encodeRate) {
  if (encodeRate <= 0) return 0;
  return static_cast<uint32_t>(int64_t(kbps) * 1152000 / encodeRate / 8 * 2);
}

uint32_t MpegAudioInputBufferBytes(int32_t pcmFrameBytes) {
  return static_cast<uint32_t>(pcmFrameBytes) * 2304;
}

int32_t LoadMpegAudioEncoderLibrary() {
  Library& l = gLibrary;
  if (!l.module.load(gMpegAudioEncoderLibraryName)) return SetErrorDllLoad();
  bool all = true;
  for (const char* name : kMpegAudioEncodeEntryNames) all = all && l.module.entry(name) != nullptr;
  l.init = l.module.entry<MpegAudioEncodeInitFn>("MpegAudioEncodeInit");
  l.term = l.module.entry<MpegAudioEncodeTermFn>("MpegAudioEncodeTerm");
  l.setInfo = l.module.entry<MpegAudioEncodeSetInfoFn>("MpegAudioEncodeSetInfo");
  l.reset = l.module.entry<MpegAudioEncodeResetFn>("MpegAudioEncodeReset");
  l.encode = l.module.entry<MpegAudioEncodeFn>("MpegAudioEncode");
  l.flush = l.module.entry<MpegAudioEncodeFlushFn>("MpegAudioEncodeFlush");
  if (!all) {
    UnloadMpegAudioEncoderLibrary();
    return SetErrorDllLoad();
  }
  return 1;
}

void UnloadMpegAudioEncoderLibrary() {
  gLibrary.module.unload();
  gLibrary = Library{};
}

int32_t StartMpegAudioEncoder(int32_t channels, int32_t encodeRate) {
  // Set before anything can fail, so that nobody waits for an encoder that never started.
  gAudioEncoderDone = 1;
  FreeRun();
  if (LoadMpegAudioEncoderLibrary() != 1) return GetJobResult();
  int32_t kbps = gMpegAudioBitRate;
  ClampMpegAudioBitRate(channels, &kbps);
  gPcmFrameBytes = channels * 2;
  // The argument is evaluated first, so the error is recorded before the teardown begins.
  auto fail = [](int32_t r) {
    EndHandle();
    FreeRun();
    UnloadMpegAudioEncoderLibrary();
    return r;
  };
  gRun.handle = gLibrary.init();
  if (gRun.handle == nullptr) return fail(SetErrorMpegAudioEncode());
  MpegAudioEncodeConfig config{};
  if (gLibrary.setInfo(&config, 2, encodeRate, kbps) == 0) return fail(SetErrorInvalidParameter());
  gRun.twoPairs = channels == 4;
  if (gRun.twoPairs) config.form = 2;
  config.noCrc = 1;
  if (gLibrary.reset(gRun.handle, &config) == 0) return fail(SetErrorInvalidParameter());
  try {
    gRun.output.resize(MpegAudioOutputBufferBytes(kbps, encodeRate));
    gRun.input.resize(MpegAudioInputBufferBytes(gPcmFrameBytes));
  } catch (const std::bad_alloc&) {
    return fail(SetErrorNoMemory());
  }
  if (CreateByteQueue(&gEncodedAudioQueue, static_cast<uint32_t>(kbps) * 1000 / 8) != 1)
    return fail(GetJobResult());
  gRun.source = gPcmQueue;
  gRun.sourceDone = &gAudioDecoderDone;
  // The resampler is given the same channel count and 16-bit samples, so gPcmFrameBytes holds for
  // either source. The queue and its done flag must be switched together.
  if (encodeRate == 48000 && gDecodedAudio.wave.samplesPerSec != 48000) {
    ResamplerInput r;
    r.source = gPcmQueue;
    r.sourceDone = &gAudioDecoderDone;
    r.sampleRate = static_cast<int32_t>(gDecodedAudio.wave.samplesPerSec);
    r.bits = 16;
    r.channels = channels;
    if (StartResampler(r) != 1) {
      // fail() does not touch the output queue, so it is destroyed here.
      DestroyByteQueue(&gEncodedAudioQueue);
      return fail(GetJobResult());
    }
    gRun.source = gResampledPcmQueue;
    gRun.sourceDone = &gResamplerDone;
  }
  return StartAudioEncodeThread(gRun.thread, MpegAudioEncodeThread);
}

void StopMpegAudioEncoder() {
  StopAudioEncodeThread(gRun.thread);
  DestroyByteQueue(&gEncodedAudioQueue);
  EndHandle();
  FreeRun();
  UnloadMpegAudioEncoderLibrary();
}
