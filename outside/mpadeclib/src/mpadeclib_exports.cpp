// The MPEG audio decoder core on the engine's decoder: whole frames in,
// interleaved 16-bit stereo PCM out, one frame per call.
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/mad.h"
#include "mpadeclib/mpa_frame_scan.h"
#include "mpadeclib/mpadeclib.h"

#define MPADEC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct DecoderCore {
  mad_instance* mad = nullptr;
  int16_t* out = nullptr;  // where the current frame's PCM goes
  int32_t samplesWanted = 0;
  int32_t samplesGot = 0;
  int32_t fatal = 0;
};

// The engine calls back on the decoding thread inside mad_decode; the core
// being decoded is the one this thread set.
thread_local DecoderCore* tCurrent = nullptr;

void CollectPcm(mad_instance* m, int16_t* pcm) {
  DecoderCore* c = tCurrent;
  if (c == nullptr || c->out == nullptr) return;
  const int32_t n = static_cast<int32_t>(m->pcm_samples);
  const int16_t* left = pcm;
  const int16_t* right = m->channel_mode == 1 ? pcm : pcm + 2048;
  for (int32_t i = 0; i < n && c->samplesGot < c->samplesWanted; ++i, ++c->samplesGot) {
    c->out[2 * c->samplesGot] = left[i];
    c->out[2 * c->samplesGot + 1] = right[i];
  }
}

mad_instance* NewEngine() {
  mad_params params{};
  params.pcm_out = CollectPcm;
  return mad_initialize(&params);
}

// Places inPos on the next whole frame; false when none is there (garbage
// before a header is taken all the same).
bool NextWholeFrame(const uint8_t** inPos, const uint8_t* inEnd, MpaFrameHeader* h) {
  if (inPos == nullptr || *inPos == nullptr || inEnd == nullptr || inEnd < *inPos) return false;
  const uint8_t* p = MpaFindHeader(*inPos, inEnd, h);
  *inPos = p;
  return inEnd - p >= 4 && inEnd - p >= h->length;
}

int32_t DecodeFrame(DecoderCore* c, const uint8_t* frame, const MpaFrameHeader& h, int16_t* out) {
  c->out = out;
  c->samplesWanted = h.samplesPerFrame;
  c->samplesGot = 0;
  tCurrent = c;
  c->mad->head.data = frame;
  c->mad->head.length = h.length;
  mad_decode(c->mad);
  tCurrent = nullptr;
  if (c->mad->head.error != 0 || (c->mad->head.flags & io_end)) {
    // A frame the engine cannot go on from (a damaged Layer III block):
    // start over at the next frame rather than stop.
    mad_deinitialize(c->mad);
    c->mad = NewEngine();
    if (c->mad == nullptr) c->fatal = 2;
  } else if (c->samplesGot == 0 && h.layer != 3) {
    // The frame's fields ran past its end: the engine waits inside it for
    // bytes that belong to the next frame. Drop that state.
    mad_resync(c->mad);
  }
  // Frames without output (a Layer III frame whose reservoir is not there
  // yet, a damaged one) still take their time: silence.
  for (int32_t i = c->samplesGot; i < h.samplesPerFrame; ++i) out[2 * i] = out[2 * i + 1] = 0;
  c->out = nullptr;
  return h.samplesPerFrame * 4;
}

DecoderCore* AsCore(void* h) { return static_cast<DecoderCore*>(h); }

}  // namespace

MPADEC_EXPORT void* MpegAudio_DecodeInit() {
  auto* c = new (std::nothrow) DecoderCore;
  if (c == nullptr) return nullptr;
  c->mad = NewEngine();
  if (c->mad == nullptr) {
    delete c;
    return nullptr;
  }
  return c;
}

MPADEC_EXPORT int32_t MpegAudio_DecodeTerm(void* h) {
  DecoderCore* c = AsCore(h);
  if (c == nullptr) return 0;
  mad_deinitialize(c->mad);
  delete c;
  return 1;
}

MPADEC_EXPORT int32_t MpegAudio_DecodeReset(void* h) {
  DecoderCore* c = AsCore(h);
  if (c == nullptr) return 0;
  if (c->mad != nullptr) mad_deinitialize(c->mad);
  c->mad = NewEngine();
  c->fatal = c->mad == nullptr ? 2 : 0;
  return c->mad != nullptr ? 1 : 0;
}

MPADEC_EXPORT int32_t MpegAudio_DecodeInfo(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                           MpegAudioDecodeInfo* info, int32_t* channelMode) {
  if (h == nullptr || inPos == nullptr || *inPos == nullptr || inEnd == nullptr || info == nullptr)
    return 0;
  if (inEnd < *inPos) return 0;
  MpaFrameHeader fh;
  const uint8_t* p = MpaFindHeader(*inPos, inEnd, &fh);
  if (inEnd - p < 4) return 0;
  info->layer = fh.layer;
  info->sampleRate = fh.sampleRate;
  info->bitRate = fh.bitRate;
  info->channels = fh.mode == 3 ? 1 : 2;
  info->samplesPerFrame = fh.samplesPerFrame;
  info->frameBytes = fh.length - fh.padding;
  info->mode = fh.mode;
  info->id = fh.id;
  if (channelMode != nullptr) *channelMode = fh.mode == 3 ? 1 : fh.mode == 2 ? 0 : 2;
  return 1;
}

MPADEC_EXPORT int32_t MpegAudio_DecodeSkip(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                           int32_t* frameBytes) {
  if (h == nullptr || frameBytes == nullptr) return 0;
  MpaFrameHeader fh;
  if (!NextWholeFrame(inPos, inEnd, &fh)) return 0;
  *inPos += fh.length;
  *frameBytes = fh.length;
  return 1;
}

MPADEC_EXPORT int32_t MpegAudio_DecodeOne(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                          int32_t* frameBytes, uint8_t** outPos,
                                          const uint8_t* outEnd, int32_t* outBytes) {
  DecoderCore* c = AsCore(h);
  if (c == nullptr || c->mad == nullptr || frameBytes == nullptr || outPos == nullptr ||
      *outPos == nullptr || outBytes == nullptr || outEnd == nullptr || outEnd < *outPos)
    return 0;
  MpaFrameHeader fh;
  if (!NextWholeFrame(inPos, inEnd, &fh)) return 0;
  if (outEnd - *outPos < fh.samplesPerFrame * 4) return 0;
  // The engine writes whole samples; the caller's buffer need not be aligned.
  int16_t pcm[1152 * 2];
  const int32_t bytes = DecodeFrame(c, *inPos, fh, pcm);
  memcpy(*outPos, pcm, static_cast<size_t>(bytes));
  *inPos += fh.length;
  *frameBytes = fh.length;
  *outPos += bytes;
  *outBytes = bytes;
  return 1;
}

MPADEC_EXPORT int32_t MpegAudio_Decode(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                       int32_t* inBytes, uint8_t** outPos, const uint8_t* outEnd,
                                       int32_t* outBytes) {
  if (h == nullptr || inBytes == nullptr || outBytes == nullptr) return 0;
  *inBytes = 0;
  *outBytes = 0;
  int32_t frames = 0;
  for (;;) {
    const uint8_t* before = inPos != nullptr ? *inPos : nullptr;
    int32_t used = 0, made = 0;
    if (MpegAudio_DecodeOne(h, inPos, inEnd, &used, outPos, outEnd, &made) != 1) {
      // Garbage skipped in front of a frame that did not come counts as used.
      if (before != nullptr) *inBytes += static_cast<int32_t>(*inPos - before);
      break;
    }
    *inBytes += static_cast<int32_t>(*inPos - before);
    *outBytes += made;
    ++frames;
  }
  return frames;
}

MPADEC_EXPORT int32_t MpegAudio_DecodeGetFatalError(void* h) {
  return h != nullptr ? AsCore(h)->fatal : -1;
}
