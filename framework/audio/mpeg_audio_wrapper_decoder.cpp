/*
 * Decodes MPEG audio through a separately loaded wrapper module, for the sources
 * StartMpegAudioDecoder sends here. Starting loads the module, creates the PCM queues and runs one
 * thread. That thread gathers queue bytes in a buffer, lets the wrapper decode from it, moves the
 * undecoded rest to the front and delivers the PCM. It relies on what the probe left in
 * gDecodedAudio and gMpegOutputChannels. Stopping joins the thread before the queues and the
 * module go.
 */
#include "audio/mpeg_audio_wrapper_decoder.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "audio/decoded_audio_format.h"
#include "audio/mpeg_audio_decoder.h"
#include "audio/pcm_delivery.h"
#include "common/job_words.h"
#include "mpadeclib/mpadeclib.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "reader/reader_state.h"

const char* gMpegAudioDecoderWrapperName = "mpadecwrap.dll";

namespace {

constexpr uint32_t kWaitStepMs = 250;
// Twice the longest MPEG-1 frame (Layer II at 384 kbit/s, 32 kHz: 1,729
// bytes; Layer III at 320 kbit/s, 32 kHz: 1,441): a whole frame always fits
// behind the bytes a pass carries over, whatever the first header said.
constexpr uint32_t kMinInputBytes = 4096;
// Two four-channel frames.
constexpr uint32_t kMinOutputBytes = 2 * 9216;

// The pointers lead into the module and are valid only while it is loaded.
struct Wrapper {
  plat::Module module;
  MpegAudioDecodeInitFn init = nullptr;
  MpegAudioDecodeTermFn term = nullptr;
  MpegAudioDecodeFn decode = nullptr;
  MpegAudioDecodeGetFatalErrorFn getFatalError = nullptr;
};
Wrapper gWrapper;

struct WrapperRun {
  PcmDelivery delivery;
  std::unique_ptr<plat::Thread> thread;
};
WrapperRun gRun;

// Reduces the wrapper's two-channel output of a one-channel source to its
// first channel, in place; the bytes left.
uint32_t KeepFirstChannel(uint8_t* pcm, uint32_t bytes) {
  const uint32_t frames = bytes / 4;
  // Working upwards in place is possible because the target never lies ahead of the source. 4608
  // bytes are 1152 pairs and shrink to 2304.
  for (uint32_t i = 0; i < frames; ++i) memmove(pcm + 2 * i, pcm + 4 * i, 2);
  return frames * 2;
}

// Waits for audio in the queue; false when no more will come.
bool WaitForData(ByteQueue* q) {
  // Stored bytes count before the end flags, so what the reader left behind is still used.
  while (q->stored.load() == 0) {
    if (gReaderEnded.load() != 0 || gReader.audioReaderEnded.load() != 0 || !JobKeepsRunning())
      return false;
    q->dataEvent.wait(kWaitStepMs);
  }
  return true;
}

void WrapperMpegAudioDecodeThread() {
  const DecodedAudioFormat& f = gDecodedAudio;
  const int32_t rate = static_cast<int32_t>(f.wave.samplesPerSec);
  std::vector<uint8_t> input, output;
  void* handle = nullptr;
  try {
    // Allocated before the wrapper is opened, so a failure here has no handle to close.
    input.resize(WrapperInputBufferBytes(f.sourceBitRate));
    // A quarter second of 16-bit PCM: two channels at 48 kHz need 48,000 bytes. The wrapper writes
    // two channels even for a one-channel source, hence the doubling.
    uint32_t outBytes = static_cast<uint32_t>(2 * f.sourceChannelCount * rate / 4);
    if (f.sourceChannelCount == 1) outBytes *= 2;
    output.resize(outBytes < kMinOutputBytes ? kMinOutputBytes : outBytes);
  } catch (const std::bad_alloc&) {
    SetErrorNoMemory();
    gAudioDecoderDone = 1;
    return;
  }
  handle = gWrapper.init();
  if (handle == nullptr) {
    SetErrorMpegAudioDecode();
  } else if (AlignAudioStart(gRun.delivery, rate)) {
    const bool oneChannel = gMpegOutputChannels == 1;
    uint32_t carried = 0;
    ByteQueue* q = gReader.audioQueue;
    while (gCancelFlag.load() == 0) {
      const bool more = WaitForData(q);
      if (more) {
        uint32_t n = q->stored.load();
        const uint32_t room = static_cast<uint32_t>(input.size()) - carried;
        if (n > room) n = room;
        if (n > 0 && ByteQueueGet(q, input.data() + carried, n) != 1) break;
        carried += n;
      }
      const uint8_t* in = input.data();
      uint8_t* out = output.data();
      int32_t used = 0, made = 0;
      // Runs also after the input has ended, to use up whole frames still in the buffer. The call
      // moves the in pointer past the bytes it used.
      const int32_t frames = gWrapper.decode(handle, &in, input.data() + carried, &used, &out,
                                             output.data() + output.size(), &made);
      // Getting no frame is not an error in itself, as the buffer may just hold too little; the
      // wrapper's fatal state decides.
      if (frames <= 0 && gWrapper.getFatalError(handle) != 0) {
        SetErrorMpegAudioDecode();
        break;
      }
      // With 1500 bytes in the buffer and the in pointer moved on by 1152, 348 bytes go to the
      // front for the next pass.
      const uint32_t left = static_cast<uint32_t>(input.data() + carried - in);
      memmove(input.data(), in, left);
      carried = left;
      uint32_t bytes = made > 0 ? static_cast<uint32_t>(made) : 0;
      if (oneChannel) bytes = KeepFirstChannel(output.data(), bytes);
      const uint32_t frameBytes = static_cast<uint32_t>(gRun.delivery.frameBytes);
      if (bytes > 0 && !DeliverPcm(gRun.delivery, output.data(), bytes / frameBytes)) break;
      if (gJobState.load() >= kJobStoppedByError) break;
      // The input has ended and what is left is no whole frame.
      if (!more && frames <= 0) break;
    }
  }
  if (handle != nullptr) gWrapper.term(handle);
  gAudioDecoderDone = 1;
}

}  // namespace

uint32_t WrapperInputBufferBytes(int32_t sourceBitRate) {
  // A quarter second of the stream: 384,000 bit/s gives 12,000 bytes; 128,000 gives 4,000 and is
  // raised to 4,096, as is an unknown rate of 0.
  const uint32_t quarter = sourceBitRate > 0 ? static_cast<uint32_t>(sourceBitRate) / 8 / 4 : 0;
  return quarter < kMinInputBytes ? kMinInputBytes : quarter;
}

int32_t LoadMpegAudioDecoderWrapper() {
  Wrapper& w = gWrapper;
  if (!w.module.load(gMpegAudioDecoderWrapperName)) return SetErrorDllLoad();
  // All eight are required, though the thread calls only four.
  bool all = true;
  for (const char* name : kMpegAudioDecodeEntryNames) all = all && w.module.entry(name) != nullptr;
  w.init = w.module.entry<MpegAudioDecodeInitFn>("MpegAudio_DecodeInit");
  w.term = w.module.entry<MpegAudioDecodeTermFn>("MpegAudio_DecodeTerm");
  w.decode = w.module.entry<MpegAudioDecodeFn>("MpegAudio_Decode");
  w.getFatalError = w.module.entry<MpegAudioDecodeGetFatalErrorFn>("MpegAudio_DecodeGetFatalError");
  if (!all) {
    UnloadMpegAudioDecoderWrapper();
    return SetErrorDllLoad();
  }
  return 1;
}

void UnloadMpegAudioDecoderWrapper() {
  gWrapper.module.unload();
  gWrapper.init = nullptr;
  gWrapper.term = nullptr;
  gWrapper.decode = nullptr;
  gWrapper.getFatalError = nullptr;
}

int32_t StartMpegAudioWrapperDecoder() {
  if (gDecodedAudio.channelCount == 0) ResetAudioDecodeFormatToStereo();
  if (gMpegOutputChannels == 0) gMpegOutputChannels = 2;
  if (LoadMpegAudioDecoderWrapper() != 1) return GetJobResult();
  if (CreatePcmQueues(gDecodedAudio.channelCount) != 1) {
    UnloadMpegAudioDecoderWrapper();
    return GetJobResult();
  }
  gRun.delivery = PcmDelivery{2 * gMpegOutputChannels, 0};
  gAudioDecoderDone = 0;
  gRun.thread = std::make_unique<plat::Thread>();
  // Undoes the whole start, so that neither queues nor module stay behind.
  if (!gRun.thread->start(WrapperMpegAudioDecodeThread)) {
    gRun.thread.reset();
    gAudioDecoderDone = 1;
    DestroyPcmQueues();
    UnloadMpegAudioDecoderWrapper();
    return SetErrorInternal();
  }
  return 1;
}

void StopMpegAudioWrapperDecoder() {
  if (gRun.thread) {
    // The thread may still be inside the wrapper's code and closes its handle itself, so it must
    // end before the module is unloaded.
    gRun.thread->join();
    gRun.thread.reset();
  }
  gAudioDecoderDone = 1;
  DestroyPcmQueues();
  UnloadMpegAudioDecoderWrapper();
}
