/*
 * Tries the codec on the head of the audio queue to learn the source's sample rate, channels and
 * bit rate, then fixes the decoded format from them. ProbeAacFormat loads the library, has
 * ProbeAacStream create a decoder and measure the rate, and unloads again. Depending on the
 * header's buffer fullness, the measurement either decodes frames with AacBitRateEstimate as
 * callback or only adds up frame lengths. The frames it measures are taken out of the queue.
 */
#include "audio/aac_probe.h"

#include <cstring>
#include <memory>
#include <new>

#include "audio/aac_decoder_library.h"
#include "audio/audio_queue_read.h"
#include "audio/decoded_audio_format.h"
#include "common/job_words.h"
#include "reader/reader_state.h"

AacDecodeJob gAacDecodeJob;

namespace {

// Decoder and frame allocator of one probe, released on every way out.
struct ProbeDecoder {
  aac_dec* decoder = nullptr;
  aac_frame_alloc* alloc = nullptr;
  // The decoder is destroyed before the allocator it was given. This runs when ProbeAacStream
  // returns, while the library whose entry it calls is still loaded.
  ~ProbeDecoder() {
    if (decoder != nullptr) gAacLibrary.destroy(decoder);
    if (alloc != nullptr) alloc->ops->destroy(alloc);
  }
};

// Decodes frames until two of them have told the rate or the stream ends.
// false when a frame does not decode.
bool EstimateConstantRate(ProbeDecoder& p, AdtsHeader& h, uint8_t* buffer, int32_t* bitRate) {
  aac_dec* d = p.decoder;
  if (gAacLibrary.frameAllocCreate(&p.alloc, AacChannelCount(d->channel_config)) != 0) {
    return false;
  }
  AacRateEstimate estimate;
  for (float& g : d->gains) g = 1.0f;
  d->frame_alloc = p.alloc;
  d->output = nullptr;
  d->block = AacBitRateEstimate;
  d->user = &estimate;
  for (;;) {
    // The callback reads the current header through user, so the copy has to be made before decode
    // runs.
    estimate.header = h;
    const int32_t headerLength = AdtsHeaderLength(h);
    d->consumed = 0;
    d->input = buffer + headerLength;
    d->input_length = h.frameLength - headerLength;
    if (gAacLibrary.decode(d) < 0) return false;
    TakeAudioBytes(nullptr, static_cast<uint32_t>(h.frameLength));
    // The first callback only stores a fullness, so an estimate takes at least two.
    if (estimate.set || ReadAdtsFrame(&h, kAdtsFrameBufferBytes, buffer) != 1) break;
  }
  *bitRate = estimate.set ? (estimate.bitRate + 500) / 1000 * 1000 : 0;
  return true;
}

// Takes frames until they hold one second of samples.
int32_t MeasureVariableRate(AdtsHeader& h, uint8_t* buffer) {
  const int32_t rate = AacSampleRate(h.samplingIndex);
  int64_t bytes = 0, samples = 0;
  for (;;) {
    bytes += h.frameLength;
    samples += AAC_FRAME_SAMPLES;
    TakeAudioBytes(nullptr, static_cast<uint32_t>(h.frameLength));
    // At 48,000 Hz this ends after 47 frames, as 47 × 1,024 is 48,128. A sampling index without a
    // rate gives 0 and ends the loop after one frame.
    if (samples >= rate || ReadAdtsFrame(&h, kAdtsFrameBufferBytes, buffer) != 1) break;
  }
  return AacMeasuredBitRate(bytes, samples, rate);
}

}  // namespace

int32_t AacBitRateEstimate(aac_dec* decoder, const AacElementList*) {
  auto* e = static_cast<AacRateEstimate*>(decoder->user);
  const int32_t p = e->previousFullness;
  const int32_t f = e->header.bufferFullness;
  e->previousFullness = f;
  // A negative previous value marks the first call, when there is no difference to take yet.
  if (p < 0 || f == kAdtsVariableRateFullness) return 0;
  const int32_t code = decoder->channel_config;
  const int32_t channels = AacChannelCount(code) - (code == 6 || code == 7 ? 1 : 0);
  // The frame's bytes plus the change in buffer fullness, counted as 4 bytes per channel without
  // the LFE, give what arrived in one frame's time. A 400-byte stereo frame with fullness up by 10
  // gives 480 bytes or 3,840 bits, which is 180,000 bit/s at 48,000 Hz.
  const int64_t bits = (int64_t(e->header.frameLength) + int64_t(f - p) * channels * 4) * 8;
  e->bitRate = static_cast<int32_t>(bits * AacSampleRate(e->header.samplingIndex) / 1024);
  e->set = true;
  return 0;
}

int32_t AacMeasuredBitRate(int64_t bytes, int64_t samples, int32_t rate) {
  if (samples <= 0) return 0;
  const auto measured = static_cast<int64_t>(double(bytes) * rate / double(samples) * 8);
  return static_cast<int32_t>((500 + measured) / 1000 * 1000);
}

int32_t ProbeAacStream(AacDecodeJob* job) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kAdtsFrameBufferBytes]);
  if (!buffer) return 0;
  AdtsHeader h;
  if (ReadAdtsFrame(&h, kAdtsFrameBufferBytes, buffer.get()) != 1) return 0;
  aac_dec_config config{};
  if (h.channelConfig == 0) {
    // The layout is told only by a program config element: the frames
    // before the first that carries one cannot be placed.
    if (SkipToPceFrame(&h, kAdtsFrameBufferBytes, buffer.get()) != 1) return 0;
    const int32_t headerLength = AdtsHeaderLength(h);
    // These 3 bits are the element id that SkipToPceFrame has just matched.
    config.skip_bits = 3;
    config.element_length = h.frameLength - headerLength;
    config.element_bytes = buffer.get() + headerLength;
  }
  config.mpeg_id = h.id;
  config.profile = h.profile;
  config.sampling_index = h.samplingIndex;
  config.channel_config = h.channelConfig;
  ProbeDecoder p;
  if (gAacLibrary.create(&p.decoder, &config) != 0 || p.decoder == nullptr) return 0;
  const int32_t code = p.decoder->channel_config;
  if (code < 1 || code > 10) return 0;
  // The measurement below overwrites h with later frames, so the first header is kept here, with
  // the decoder's channel code in place of the header's configuration.
  AdtsHeader words = h;
  words.channelConfig = code;
  int32_t bitRate = 0;
  if (h.bufferFullness != kAdtsVariableRateFullness) {
    if (!EstimateConstantRate(p, h, buffer.get(), &bitRate)) return 0;
  } else {
    bitRate = MeasureVariableRate(h, buffer.get());
  }
  // From here on the field carries the bit rate in bit/s; ProbeAacFormat reads it from there.
  words.bufferFullness = bitRate;
  job->header = words;
  return 1;
}

void ChooseAacDecodeLayout(const AacDecodeJob* job) {
  const int32_t code = job->header.channelConfig;
  // Dual mono is delivered as a stereo pair.
  const char* name = code == 10 ? "2/0" : AacChannelLayoutName(code);
  ChooseDecodedLayout(name, code == 6 || code == 7);
}

int32_t ProbeAacFormat() {
  if (LoadAacDecoderLibrary() != 1) return GetJobResult();
  DecodedAudioFormat& f = gDecodedAudio;
  memset(&f.wave, 0, sizeof f.wave);
  ByteQueue* q = gReader.audioQueue;
  if (q != nullptr && q->stored.load() > 0) {
    AacDecodeJob& job = gAacDecodeJob;
    if (ProbeAacStream(&job) != 1) {
      SetErrorAacDecode();
    } else {
      const int32_t code = job.header.channelConfig;
      const int32_t rate = AacSampleRate(job.header.samplingIndex);
      f.sourceSampleRate = rate;
      f.sourceBitRate = AacBitRateOrDefault(job.header.bufferFullness);
      f.sourceChannelCount = AacChannelCount(code);
      AacPlaneMap(code, job.planeMap);
      // With no channel count set, 16-bit 3/2 with LFE is requested, and the next call fits that
      // to the source.
      if (f.channelCount == 0) SetAudioDecodeFormat(16, "3/2", 1);
      ChooseAacDecodeLayout(&job);
      // pcmSplit survives only for 16-bit 2/0 without LFE.
      if (!(f.layout == kLayout2_0 && f.lfe == 0 && f.bits == 16)) f.pcmSplit = 0;
      FillWaveDescription(rate);
    }
  }
  UnloadAacDecoderLibrary();
  return GetJobResult();
}
