/*
 * Decodes AC-3 through a library loaded at run time and delivers its PCM. ProbeAc3Format loads the
 * library briefly, peeks at the queue and fixes the decoded format. StartAc3Decoder loads it
 * again, fills the shared decode record and starts a thread that feeds queued bytes and drains the
 * frames until the input ends, something fails or the job stops. StopAc3Decoder joins that thread
 * before it releases what the thread uses. Library, record and run are single global objects, so
 * only one run can exist at a time.
 */
#include "audio/ac3_decoder.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "audio/audio_queue_read.h"
#include "audio/decoded_audio_format.h"
#include "audio/pcm_delivery.h"
#include "common/job_words.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "reader/reader_state.h"

Ac3DecodeConfig gAc3DecodeConfig;
const char* gAc3DecoderLibraryName = "ac3declib.dll";

namespace {

constexpr uint32_t kInputBytes = 1792;
constexpr uint32_t kProbeBytes = 16384;

struct Library {
  plat::Module module;
  Ac3GetStreamInfoFn getStreamInfo = nullptr;
  Ac3DecodeFn decode = nullptr;
  Ac3UpdateDecoderFn update = nullptr;
};
Library gLibrary;

// What one run owns. gAc3DecodeConfig holds raw pointers into output and input, so neither vector
// may be resized or freed while the thread runs.
struct DecoderRun {
  std::vector<uint8_t> output;
  std::vector<uint8_t> input;
  PcmDelivery delivery;
  std::unique_ptr<plat::Thread> thread;
};
DecoderRun gRun;

int32_t SampleRateOfCode(int32_t code) {
  static const int32_t kRates[3] = {48000, 44100, 32000};
  return code >= 0 && code <= 2 ? kRates[code] : 0;
}

// Delivers the frames the library holds and asks for more until it has
// none; false when the thread is to end (the library's end, a failure or
// the job's stop).
bool DrainLibrary(int32_t n) {
  Ac3DecodeConfig& c = gAc3DecodeConfig;
  while (n > 0) {
    if (!DeliverPcm(gRun.delivery, gRun.output.data(), static_cast<uint32_t>(n))) return false;
    if (gLibrary.update(&c) != 0) {
      SetErrorAc3Decode();
      return false;
    }
    n = c.outputFrames;
  }
  // Zero frames means the library wants more input and the feed loop goes on; a negative count
  // ends the thread without recording an error.
  return n >= 0 && gJobState.load() < kJobStoppedByError;
}

void Ac3DecodeThread() {
  Ac3DecodeConfig& c = gAc3DecodeConfig;
  const int32_t rate = static_cast<int32_t>(gDecodedAudio.wave.samplesPerSec);
  uint64_t fed = 0;
  bool inputEnded = false;
  if (AlignAudioStart(gRun.delivery, rate)) {
    ByteQueue* q = gReader.audioQueue;
    while (gCancelFlag.load() == 0) {
      // Waiting for a single byte lets a short tail through: with 500 bytes queued 500 are fed,
      // with 5,000 only 1,792. Pieces need not begin at a frame start.
      if (!WaitForAudioBytes(q, 1)) {
        // If the wait fails while the job still runs, no more input will come and the library must
        // be flushed below; after a stop the flush is skipped.
        inputEnded = JobKeepsRunning();
        break;
      }
      uint32_t n = q->stored.load();
      if (n > kInputBytes) n = kInputBytes;
      if (ByteQueueGet(q, gRun.input.data(), n) != 1) break;
      fed += n;
      c.input = gRun.input.data();
      c.inputBytes = static_cast<int32_t>(n);
      if (gLibrary.decode(&c) != 0) {
        SetErrorAc3Decode();
        break;
      }
      if (!DrainLibrary(c.outputFrames)) break;
    }
    // The library may still hold a frame whose end it was waiting to see.
    if (inputEnded) {
      c.input = nullptr;
      c.inputBytes = 0;
      if (gLibrary.decode(&c) != 0) {
        SetErrorAc3Decode();
      } else {
        DrainLibrary(c.outputFrames);
      }
      // Damaged frames are silence; a stream of nothing but is no audio.
      if (fed > 0 && c.decodedFrames == 0) SetErrorAc3Decode();
    }
  }
  // Reached on each way out of the thread, a failed alignment or decode included.
  gAudioDecoderDone = 1;
}

}  // namespace

int32_t LoadAc3DecoderLibrary() {
  Library& l = gLibrary;
  if (!l.module.load(gAc3DecoderLibraryName)) return SetErrorDllLoad();
  l.decode = l.module.entry<Ac3DecodeFn>("xDecode");
  l.update = l.module.entry<Ac3UpdateDecoderFn>("xUpdateDecoder");
  l.getStreamInfo = l.module.entry<Ac3GetStreamInfoFn>("xGetStreamInfo");
  if (l.decode == nullptr || l.update == nullptr || l.getStreamInfo == nullptr) {
    UnloadAc3DecoderLibrary();
    return SetErrorDllLoad();
  }
  return 1;
}

// The entries point into the module, so they are cleared with it. The decoder thread calls through
// them, so it must have ended before this runs.
void UnloadAc3DecoderLibrary() {
  gLibrary.module.unload();
  gLibrary.decode = nullptr;
  gLibrary.update = nullptr;
  gLibrary.getStreamInfo = nullptr;
}

int32_t Ac3BitRateFromCode(int32_t code) {
  static const int32_t kKbit[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
  // The code is an index into the table: code 8 gives 128,000 and code 14 gives 384,000.
  return code >= 0 && code <= 18 ? kKbit[code] * 1000 : 0;
}

void ChooseAc3DecodeLayout(const Ac3StreamInfo& info) {
  // Dual mono is delivered as a stereo pair.
  const char* name =
      info.codingMode == kAc3DualMono ? "2/0" : Ac3ChannelLayoutName(info.codingMode, false);
  ChooseDecodedLayout(name, info.lfe != 0);
}

int32_t ProbeAc3Format() {
  if (LoadAc3DecoderLibrary() != 1) return GetJobResult();
  DecodedAudioFormat& f = gDecodedAudio;
  memset(&f.wave, 0, sizeof f.wave);
  ByteQueue* q = gReader.audioQueue;
  const uint32_t stored = q != nullptr ? q->stored.load() : 0;
  if (stored > 0) {
    std::vector<uint8_t> bytes(stored < kProbeBytes ? stored : kProbeBytes);
    Ac3StreamInfo info{};
    // Peeking leaves the bytes queued, so the probe consumes nothing and the decoder thread still
    // gets the stream from the same point.
    if (ByteQueuePeek(q, bytes.data(), static_cast<uint32_t>(bytes.size())) != 1 ||
        gLibrary.getStreamInfo(bytes.data(), static_cast<int32_t>(bytes.size()), &info) != 0) {
      SetErrorAc3Decode();
    } else {
      const int32_t rate = SampleRateOfCode(info.sampleRateCode);
      f.sourceSampleRate = rate;
      f.sourceBitRate = Ac3BitRateFromCode(info.bitRateCode);
      f.sourceChannelCount = LayoutChannelCount(info.codingMode, info.lfe != 0);
      // An unset format becomes 16-bit 3/2 with LFE before it is fitted to the source.
      if (f.channelCount == 0) SetAudioDecodeFormat(16, "3/2", 1);
      ChooseAc3DecodeLayout(info);
      if (!(f.layout == kLayout2_0 && f.lfe == 0 && f.bits == 16)) f.pcmSplit = 0;
      FillWaveDescription(rate);
    }
  }
  UnloadAc3DecoderLibrary();
  return GetJobResult();
}

void Ac3ChannelPositions(int32_t layout, bool lfe, int32_t positions[6]) {
  // Record slots: 0 L, 1 C, 2 R, 3 Ls or the surround, 4 Rs, 5 LFE.
  static const uint8_t kSlots[8] = {0b00101, 0b00010, 0b00101, 0b00111,
                                    0b01101, 0b01111, 0b11101, 0b11111};
  // Bit i of a mask stands for record slot i, so 0b00101 is L and R. Layouts outside 0 to 7 are
  // treated as the last entry, and the LFE bit is added separately.
  const uint32_t slots =
      (layout >= 0 && layout <= 7 ? kSlots[layout] : kSlots[7]) | (lfe ? 0b100000u : 0u);
  static const int kDeliveredOrder[6] = {0, 2, 1, 5, 3, 4};  // L R C LFE Ls Rs
  int32_t next = 0;
  for (int i = 0; i < 6; ++i) positions[i] = -1;
  // Positions are handed out only to slots that are present, which closes the gaps. For 2/0 with
  // LFE, L gets 0, R 1 and LFE 2, while C, Ls and Rs keep -1.
  for (int slot : kDeliveredOrder) {
    if ((slots >> slot) & 1u) positions[slot] = next++;
  }
}

int32_t StartAc3Decoder() {
  gRun.output.clear();
  gRun.input.clear();
  if (LoadAc3DecoderLibrary() != 1) return GetJobResult();
  DecodedAudioFormat& f = gDecodedAudio;
  if (f.channelCount == 0) {
    f.bits = 16;
    f.layout = kLayout3_2;
    f.lfe = 1;
    f.channelCount = LayoutChannelCount(kLayout3_2, true);
  }
  const int32_t bytes = f.bits / 8;
  try {
    // An AC-3 frame has 1,536 samples per channel, so this holds one whole frame: six channels at
    // 16 bits take 18,432 bytes.
    gRun.output.assign(size_t(1536) * f.channelCount * bytes, 0);
    gRun.input.assign(kInputBytes, 0);
  } catch (const std::bad_alloc&) {
    UnloadAc3DecoderLibrary();
    return SetErrorNoMemory();
  }
  Ac3DecodeConfig& c = gAc3DecodeConfig;
  c.first = 0;
  c.mode = 0;
  c.bytesPerSample = bytes;
  c.outputLayout = f.layout;
  c.floatOutput = f.bits > 24 ? 1 : 0;
  c.lfeOutput = f.lfe;
  int32_t positions[6];
  Ac3ChannelPositions(f.layout, f.lfe != 0, positions);
  for (int i = 0; i < 6; ++i) {
    // The stride is a channel count, while the start below is a byte offset. For 16-bit 3/2 with
    // LFE the stride is 6 and C, at position 2, starts at byte 4.
    c.stride[i] = static_cast<uint16_t>(f.channelCount);
    c.channel[i] = positions[i] >= 0 ? gRun.output.data() + positions[i] * bytes : nullptr;
  }
  if (CreatePcmQueues(f.channelCount) != 1) {
    UnloadAc3DecoderLibrary();
    return GetJobResult();
  }
  gRun.delivery = PcmDelivery{f.bits * f.channelCount / 8, 0};
  // Has to be cleared before the thread starts, because the thread sets it to 1 as its last act
  // and a later clear could wipe that out.
  gAudioDecoderDone = 0;
  gRun.thread = std::make_unique<plat::Thread>();
  if (!gRun.thread->start(Ac3DecodeThread)) {
    gAudioDecoderDone = 1;
    gRun.thread.reset();
    UnloadAc3DecoderLibrary();
    return SetErrorInternal();
  }
  return 1;
}

void StopAc3Decoder() {
  if (gRun.thread) {
    // The queues, buffers and library released below are in use until the thread ends. Nothing
    // here asks it to stop: it leaves at the end of input, on a failure, or through the cancel
    // flag or job state.
    gRun.thread->join();
    gRun.thread.reset();
  }
  gAudioDecoderDone = 1;
  DestroyPcmQueues();
  gRun.output = {};
  gRun.input = {};
  UnloadAc3DecoderLibrary();
}
