/*
 * Probes an LPCM source and delivers its samples from a thread. ProbeLpcmFormat must run first: it
 * chooses between the fixed form and the header form, keeps that choice for the start and fills
 * gDecodedAudio. StartLpcmDecoder then creates the PCM queues and starts the thread for that form,
 * which takes bytes from the reader's audio queue, swaps them where needed and passes whole frames
 * to DeliverPcm. StopLpcmDecoder joins the thread before it destroys the queues.
 */
#include "audio/lpcm_decoder.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "audio/audio_queue_read.h"
#include "audio/decoded_audio_format.h"
#include "audio/pcm_delivery.h"
#include "common/job_words.h"
#include "plat/thread.h"
#include "reader/reader_state.h"

LpcmReference gLpcmReference;

namespace {

constexpr uint32_t kFixedPieceBytes = 320;

struct DecoderRun {
  PcmDelivery delivery;
  std::unique_ptr<plat::Thread> thread;
};
DecoderRun gRun;

// The form is told by the probe run's reader; a conversion run's reader
// starts its LPCM state afresh and may not have met a header yet when the
// decoder starts.
bool gFixedForm = false;
bool FixedForm() { return gFixedForm; }

void FillPcmWave(int32_t channels, int32_t rate) {
  WaveFormatExtensible& w = gDecodedAudio.wave;
  memset(&w, 0, sizeof w);
  w.formatTag = kWaveFormatPcm;
  w.channels = static_cast<uint16_t>(channels);
  w.samplesPerSec = static_cast<uint32_t>(rate);
  w.blockAlign = static_cast<uint16_t>(channels * 2);
  w.avgBytesPerSec = uint32_t(w.blockAlign) * w.samplesPerSec;
  w.bitsPerSample = 16;
}

// Runs WalkLpcmPackets with the reader's queue as its source and DeliverPcm as its sink. Of the
// results, -33 and -2 become job errors; 1 (input ended) and 0 (delivery stopped) are normal ends.
void HeaderLpcmDecodeThread() {
  const int32_t rate = static_cast<int32_t>(gDecodedAudio.wave.samplesPerSec);
  if (AlignAudioStart(gRun.delivery, rate)) {
    ByteQueue* q = gReader.audioQueue;
    auto read = [q](uint8_t* dst, uint32_t n) {
      return WaitForAudioBytes(q, n) && ByteQueueGet(q, dst, n) == 1;
    };
    auto deliver = [](const uint8_t* frames, uint32_t count) {
      return DeliverPcm(gRun.delivery, frames, count) && JobKeepsRunning();
    };
    const int32_t r = WalkLpcmPackets(gLpcmReference, gRun.delivery.frameBytes, read, deliver);
    if (r == -33) SetErrorLpcmDecode();
    if (r == -2) SetErrorNoMemory();
  }
  gAudioDecoderDone = 1;
}

void FixedLpcmDecodeThread() {
  const int32_t rate = static_cast<int32_t>(gDecodedAudio.wave.samplesPerSec);
  if (AlignAudioStart(gRun.delivery, rate)) {
    ByteQueue* q = gReader.audioQueue;
    const uint32_t frameBytes = static_cast<uint32_t>(gRun.delivery.frameBytes);
    uint8_t piece[kFixedPieceBytes];
    while (gCancelFlag.load() == 0) {
      uint32_t n = kFixedPieceBytes;
      if (!WaitForAudioBytes(q, n)) {
        // The samples after the last whole piece are delivered too.
        n = q->stored.load() / frameBytes * frameBytes;
        // With 50 bytes stored and 4-byte frames, n is 48 and the last 2 bytes are left behind. A
        // round shorter than a full piece is the last one: the check at the end of the loop leaves
        // after it.
        if (n == 0 || !JobKeepsRunning()) break;
      }
      if (ByteQueueGet(q, piece, n) != 1) break;
      SwapLpcmSamples(piece, n);
      if (!DeliverPcm(gRun.delivery, piece, n / frameBytes)) break;
      if (gJobState.load() >= kJobStoppedByError || n < kFixedPieceBytes) break;
    }
  }
  gAudioDecoderDone = 1;
}

}  // namespace

int32_t SetFixedLpcmFormat() {
  DecodedAudioFormat& f = gDecodedAudio;
  f.bits = 16;
  f.layout = kLayout2_0;
  f.lfe = 0;
  f.channelCount = 2;
  f.sourceSampleRate = 48000;
  f.sourceBitRate = 1536000;
  f.sourceChannelCount = 2;
  FillPcmWave(2, 48000);
  return GetJobResult();
}

// Peeks at the first header. Wave is cleared first and filled only when the size, channel and rate
// codes are all known, so too few bytes or an unknown code leaves a rate of 0, which
// LpcmFormatUsable refuses.
int32_t ProbeLpcmHeader() {
  DecodedAudioFormat& f = gDecodedAudio;
  memset(&f.wave, 0, sizeof f.wave);
  ByteQueue* q = gReader.audioQueue;
  if (q == nullptr || q->stored.load() < 4) return GetJobResult();
  uint8_t bytes[4];
  if (ByteQueuePeek(q, bytes, 4) != 1) return GetJobResult();
  const LpcmHeader h = ReadLpcmHeader(bytes);
  gLpcmReference = LpcmReference{h.channelCode, h.rateCode, h.sizeCode, h.payloadBytes};
  // The codes alone decide: the packets of recorders and discs leave the
  // start flag clear, whatever their payload size.
  f.bits = h.sizeCode == 1 ? 16 : 0;
  f.channelCount = 0;
  f.sourceSampleRate = 0;
  if (h.channelCode >= 1 && h.channelCode <= 3) {
    // Code 1 carries a padding channel that the packet walk drops, so it counts as one channel, as
    // code 2 does.
    f.channelCount = h.channelCode == 3 ? 2 : 1;
    f.sourceChannelCount = f.channelCount;
    f.layout = f.channelCount == 1 ? kLayout1_0 : kLayout2_0;
    f.lfe = 0;
  }
  static const int32_t kRates[4] = {0, 48000, 44100, 32000};
  if (h.rateCode >= 1 && h.rateCode <= 3) f.sourceSampleRate = kRates[h.rateCode];
  if (f.bits == 16 && f.channelCount != 0 && f.sourceSampleRate != 0) {
    f.sourceBitRate = f.channelCount * f.sourceSampleRate * 16;
    FillPcmWave(f.channelCount, f.sourceSampleRate);
  }
  return GetJobResult();
}

int32_t ProbeLpcmFormat() {
  gFixedForm = gReader.lpcmState >= 1;
  const int32_t r = FixedForm() ? SetFixedLpcmFormat() : ProbeLpcmHeader();
  DecodedAudioFormat& f = gDecodedAudio;
  // A split needs 16-bit stereo; for another format the request is dropped here, before
  // CreatePcmQueues reads it.
  if (!(f.channelCount == 2 && f.bits == 16)) f.pcmSplit = 0;
  return r;
}

bool LpcmFormatUsable() {
  const DecodedAudioFormat& f = gDecodedAudio;
  return f.bits == 16 && (f.channelCount == 1 || f.channelCount == 2) &&
         f.wave.samplesPerSec != 0 && f.wave.channels == f.channelCount;
}

int32_t StartLpcmDecoder() {
  // The fallback sets no sample rate, so a source whose probe left wave empty is still refused by
  // the next check.
  if (gDecodedAudio.channelCount == 0) ResetAudioDecodeFormatToStereo();
  if (!LpcmFormatUsable()) return SetErrorLpcmDecode();
  if (CreatePcmQueues(gDecodedAudio.channelCount) != 1) return GetJobResult();
  gRun.delivery = PcmDelivery{2 * gDecodedAudio.channelCount, 0};
  // Cleared before the thread starts: done afterwards, it could overwrite the 1 of a thread that
  // ended at once.
  gAudioDecoderDone = 0;
  gRun.thread = std::make_unique<plat::Thread>();
  const bool started = FixedForm() ? gRun.thread->start(FixedLpcmDecodeThread)
                                   : gRun.thread->start(HeaderLpcmDecodeThread);
  if (!started) {
    gAudioDecoderDone = 1;
    gRun.thread.reset();
    return SetErrorInternal();
  }
  return 1;
}

// Nothing here asks the thread to stop; the join waits until it ends by itself, and only then may
// the queues go.
void StopLpcmDecoder() {
  if (gRun.thread) {
    gRun.thread->join();
    gRun.thread.reset();
  }
  gAudioDecoderDone = 1;
  DestroyPcmQueues();
}
