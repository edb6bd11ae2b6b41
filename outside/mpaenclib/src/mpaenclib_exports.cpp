// The MPEG audio encoder core on the engine's encoder: interleaved 16-bit
// PCM in, whole frames out.
#include <cstring>
#include <new>

#include "audio/mae.h"
#include "mpa_header_tables.h"
#include "mpa_tables/layer2_alloc.h"
#include "mpaenclib/mpaenclib.h"

#define MPAENC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Indexed by samplingIndex, so the order must match the one the configuration record gives.
constexpr int32_t kRates[3] = {44100, 48000, 32000};

// State behind one handle. The engine exists only between a successful reset and the next release;
// a null mae makes encode and flush refuse the call. The pending buffer gathers one frame of
// interleaved samples, sized for the largest case of 1152 stereo samples.
struct EncoderCore {
  mae_instance* mae = nullptr;
  MpegAudioEncodeConfig config{};
  int32_t channels = 2;
  int32_t samplesPerFrame = 1152;
  int32_t maxFrameBytes = 0;
  int16_t pending[1152 * 2];
  int32_t pendingSamples = 0;
  bool ending = false;  // the engine's next read gives no samples
  int32_t category = 0;
  int32_t fatal = 0;
};

// GivePcm is not handed the core, so Step leaves it here for the length of the engine call. Being
// per thread, it lets cores on different threads encode at once without mixing their samples.
thread_local EncoderCore* tCurrent = nullptr;

// Called by the engine from inside mae_encode. The count returned is per channel, while the copy
// covers all channels: 1152 stereo samples are 4608 bytes.
int32_t GivePcm(mae_instance*, int16_t* buffer) {
  EncoderCore* c = tCurrent;
  if (c == nullptr || c->ending) return 0;
  memcpy(buffer, c->pending, static_cast<size_t>(c->samplesPerFrame * c->channels) * 2);
  return c->samplesPerFrame;
}

// One engine step: the frame of the pending samples (or, ending, what the
// engine still holds). Returns its bytes, 0 when none, -1 when it does not fit.
int32_t Step(EncoderCore* c, uint8_t** outPos, const uint8_t* outEnd) {
  tCurrent = c;
  mae_encode(c->mae);
  tCurrent = nullptr;
  const int32_t n = c->mae->head.length;
  if (n <= 0) return 0;
  // The frame has already been encoded at this point and outPos has not moved. Callers that feed
  // samples check for maxFrameBytes beforehand to keep out of this case.
  if (outEnd - *outPos < n) return -1;
  memcpy(*outPos, c->mae->head.data, static_cast<size_t>(n));
  *outPos += n;
  return n;
}

void Release(EncoderCore* c) {
  if (c->mae != nullptr) mae_deinitialize(c->mae);
  c->mae = nullptr;
}

bool OutArgsOk(uint8_t** outPos, const uint8_t* outEnd, int32_t* outBytes) {
  return outPos != nullptr && *outPos != nullptr && outEnd != nullptr && outEnd >= *outPos &&
         outBytes != nullptr;
}

}  // namespace

// No engine is made here: the handle encodes nothing until MpegAudioEncodeReset has succeeded.
MPAENC_EXPORT void* MpegAudioEncodeInit() { return new (std::nothrow) EncoderCore; }

MPAENC_EXPORT int32_t MpegAudioEncodeTerm(void* h) {
  auto* c = static_cast<EncoderCore*>(h);
  if (c == nullptr) return 0;
  Release(c);
  delete c;
  return 1;
}

MPAENC_EXPORT int32_t MpegAudioEncodeGetFatalError(void* h) {
  return h != nullptr ? static_cast<EncoderCore*>(h)->fatal : 0;
}

// Turns a rate in Hz and kbit/s into table indices. The record is written only once both are
// found, so a refused call leaves it untouched. The zeroed fields mean stereo with the error check
// on, unless the caller changes them.
MPAENC_EXPORT int32_t MpegAudioEncodeSetInfo(MpegAudioEncodeConfig* config, int32_t layer,
                                             int32_t sampleRate, int32_t kbps) {
  if (config == nullptr || layer < 1 || layer > 3) return 0;
  int32_t rateIndex = -1;
  for (int32_t i = 0; i < 3; ++i)
    if (kRates[i] == sampleRate) rateIndex = i;
  int32_t bitIndex = -1;
  // Indices 0 (free format) and 15 (forbidden) are left out of the search.
  for (int32_t i = 1; i < 15; ++i)
    if (mpa_bitrate_kbps(1, layer, i) == kbps) bitIndex = i;
  if (rateIndex < 0 || bitIndex < 0) return 0;
  memset(config, 0, sizeof *config);
  config->layer = layer;
  config->bitRateIndex = bitIndex;
  config->samplingIndex = rateIndex;
  config->flags = 4;  // an original
  return 1;
}

MPAENC_EXPORT int32_t MpegAudioEncodeReset(void* h, const MpegAudioEncodeConfig* config) {
  auto* c = static_cast<EncoderCore*>(h);
  if (c == nullptr || config == nullptr) return 0;
  // The old engine goes before the new configuration is checked, so a failed reset leaves the
  // handle without one and encoding is refused until a reset succeeds. Samples still pending are
  // dropped; call the flush first to keep them.
  Release(c);
  c->pendingSamples = 0;
  c->ending = false;
  c->fatal = 0;
  const MpegAudioEncodeConfig& k = *config;
  if (k.layer < 1 || k.layer > 3 || k.samplingIndex < 0 || k.samplingIndex > 2 || k.mode < 0 ||
      k.mode > 3)
    return 0;
  const int32_t kbps = mpa_bitrate_kbps(1, k.layer, k.bitRateIndex);
  if (kbps <= 0) return 0;
  mae_params p{};
  p.bit_rate = kbps * 1000;
  p.sample_rate = kRates[k.samplingIndex];
  p.layer = static_cast<uint32_t>(k.layer);
  p.error_protection = k.noCrc == 1 ? 0 : 1;
  p.mode = static_cast<uint32_t>(k.mode);
  p.private_bit = k.flags & 1;
  // Either source sets the bit. With flags 4 and category 1 this is ((4 >> 1) | 1) & 1 = 1; with
  // category 0 it is 2 & 1 = 0.
  p.copyright = ((k.flags >> 1) | c->category) & 1;
  p.original = (k.flags >> 2) & 1;
  p.emphasis = static_cast<uint8_t>(k.emphasis & 3);
  p.pcm_source = GivePcm;
  c->mae = mae_initialize(&p);
  if (c->mae == nullptr) return 0;
  c->config = k;
  c->channels = k.mode == 3 ? 1 : 2;
  c->samplesPerFrame = c->mae->samples_per_frame;
  // The longest frame of this rate, padding included.
  const long br = p.bit_rate, fs = p.sample_rate;
  c->maxFrameBytes =
      static_cast<int32_t>(k.layer == 1 ? 4 * (12 * br / fs + 1) : 144 * br / fs + 1);
  if (k.layer == 2 && k.tableKbps > 0) {
    // The rate is already per channel, hence the channel count of 1 whatever the mode.
    const mad_l2_table* t = mad_select_l2_table(k.tableKbps, 1, p.sample_rate);
    c->mae->l2_table = t;
    c->mae->sblimit = t->sblimit;
    // The joint bound moves with the new table's limit, except in joint stereo, where the engine's
    // own bound stays.
    if (k.mode != 1) c->mae->joint_bound = static_cast<uint32_t>(t->sblimit);
  }
  if (k.layer != 3 && k.reservedBits > 0) {
    const int32_t frameBits = static_cast<int32_t>(8 * (144L * p.bit_rate / p.sample_rate));
    c->mae->frame_bits_cap = frameBits - k.reservedBits;
  }
  return 1;
}

// The category code marks the stream as copyrighted (bit 0) from the next
// reset on.
MPAENC_EXPORT int32_t MpegAudioEncodeSetCategoryCode(void* h, int32_t code) {
  auto* c = static_cast<EncoderCore*>(h);
  if (c == nullptr) return 0;
  c->category = code & 1;
  return 1;
}

// Tops up the pending frame from the input, encodes it when full, and repeats until input or
// output room runs out. Returns the number of frames written, which may be 0, or -1 for bad
// arguments or a frame that did not fit. Once a flush has ended a Layer III stream, a reset is
// needed before more input is taken.
MPAENC_EXPORT int32_t MpegAudioEncode(void* h, uint8_t** outPos, const uint8_t* outEnd,
                                      int32_t* outBytes, const uint8_t** inPos,
                                      const uint8_t* inEnd, int32_t* inBytes) {
  auto* c = static_cast<EncoderCore*>(h);
  if (c == nullptr || c->mae == nullptr || c->ending || !OutArgsOk(outPos, outEnd, outBytes) ||
      inPos == nullptr || *inPos == nullptr || inEnd == nullptr || inEnd < *inPos ||
      inBytes == nullptr)
    return -1;
  *outBytes = 0;
  *inBytes = 0;
  const int32_t sampleBytes = c->channels * 2;
  const int32_t frameBytes = c->samplesPerFrame * sampleBytes;
  int32_t frames = 0;
  for (;;) {
    // Whole samples only; a part of a frame waits in the core for the rest
    // or for the flush.
    int32_t have = c->pendingSamples * sampleBytes;
    // Rounds down to whole samples: 10 bytes of stereo give 10 / 4 * 4 = 8, and the other 2 stay
    // with the caller.
    int32_t take = static_cast<int32_t>(inEnd - *inPos) / sampleBytes * sampleBytes;
    if (take > frameBytes - have) take = frameBytes - have;
    // Tested before any input is taken, so the caller can come back with more room and lose
    // nothing.
    if (have + take == frameBytes && outEnd - *outPos < c->maxFrameBytes) break;
    memcpy(reinterpret_cast<uint8_t*>(c->pending) + have, *inPos, static_cast<size_t>(take));
    *inPos += take;
    *inBytes += take;
    c->pendingSamples += take / sampleBytes;
    if (c->pendingSamples < c->samplesPerFrame) break;
    const int32_t n = Step(c, outPos, outEnd);
    c->pendingSamples = 0;
    if (n < 0) {
      c->fatal = 1;
      return -1;
    }
    *outBytes += n;
    // Layer III may take a frame of samples and give nothing out yet, so only steps that produced
    // bytes are counted.
    if (n > 0) ++frames;
  }
  return frames;
}

MPAENC_EXPORT int32_t MpegAudioEncodeFlush(void* h, uint8_t** outPos, const uint8_t* outEnd,
                                           int32_t* outBytes) {
  auto* c = static_cast<EncoderCore*>(h);
  if (c == nullptr || c->mae == nullptr || !OutArgsOk(outPos, outEnd, outBytes)) return 0;
  *outBytes = 0;
  if (c->pendingSamples > 0) {
    // The pending samples are kept, so the flush can be repeated with a larger buffer.
    if (outEnd - *outPos < c->maxFrameBytes) return 0;
    const int32_t sampleBytes = c->channels * 2;
    // Fills the frame up with silence. With 100 stereo samples pending, the zeros start at byte
    // 400 and cover 1052 * 4 = 4208 bytes.
    memset(reinterpret_cast<uint8_t*>(c->pending) + c->pendingSamples * sampleBytes, 0,
           static_cast<size_t>((c->samplesPerFrame - c->pendingSamples) * sampleBytes));
    const int32_t n = Step(c, outPos, outEnd);
    c->pendingSamples = 0;
    if (n < 0) return 0;
    *outBytes += n;
  }
  // Layer III holds frames back in its reservoir: the flush ends the stream.
  if (c->config.layer == 3 && !c->ending) {
    c->ending = true;
    for (;;) {
      const int32_t n = Step(c, outPos, outEnd);
      if (n < 0) return 0;
      if (n == 0) break;
      *outBytes += n;
    }
  }
  return 1;
}
