// The MPEG audio encoder wrapper: the core's eight entries, and four
// channels coded as two stereo pairs joined into one Layer II stream.
#include <cstring>
#include <new>

#include "handle_registry.h"
#include "layer2_merge.h"
#include "mpa_header_tables.h"
#include "mpaenclib/mpaenclib.h"
#include "plat/module.h"

#define MPAWRAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// State of one encoder. In mode 1 the first core does all the coding; in mode 2 each core codes
// one stereo pair with its own configuration, and the two frames are merged. Mode 0 means that no
// reset has succeeded in choosing a form.
struct MpegAudioEncodeHandle {
  int32_t mode = 0;  // 0 not configured, 1 plain, 2 two pairs
  void* core1 = nullptr;
  void* core2 = nullptr;
  int32_t error = 0;  // 4 bit rate not usable for four channels, 8 form not supported
  MpegAudioEncodeConfig pair1{};
  MpegAudioEncodeConfig pair2{};
  plat::ModuleHandle module = nullptr;
  MpegAudioEncodeInitFn init = nullptr;
  MpegAudioEncodeTermFn term = nullptr;
  MpegAudioEncodeGetFatalErrorFn getFatalError = nullptr;
  MpegAudioEncodeSetInfoFn setInfo = nullptr;
  MpegAudioEncodeResetFn reset = nullptr;
  MpegAudioEncodeSetCategoryCodeFn setCategoryCode = nullptr;
  MpegAudioEncodeFn encode = nullptr;
  MpegAudioEncodeFlushFn flush = nullptr;
};

// Handles issued by init and not yet terminated; the entries that take a handle check it here
// before using it.
HandleRegistry gHandles;
constexpr const char* kCoreName = "mpaenclib.dll";

MpegAudioEncodeHandle* Live(void* h) {
  return gHandles.live(h) ? static_cast<MpegAudioEncodeHandle*>(h) : nullptr;
}

template <typename Fn>
bool Bind(plat::ModuleHandle m, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(plat::moduleEntry(m, name));
  return *slot != nullptr;
}

// Codes one stereo period with one core and forces its frame out.
int32_t EncodePair(MpegAudioEncodeHandle* w, void* core, const uint8_t* pcm, uint8_t* frame,
                   uint32_t room) {
  // The core moves both positions, so it is given local copies. The flush continues where the
  // encode call stopped writing, and the sum of the two counts is the length of the frame.
  uint8_t* out = frame;
  const uint8_t* in = pcm;
  int32_t outBytes = 0, inBytes = 0, more = 0;
  // One period is 1152 samples of two 16-bit channels, which is 4608 bytes.
  if (w->encode(core, &out, frame + room, &outBytes, &in, pcm + 4608, &inBytes) == -1) return -1;
  if (w->flush(core, &out, frame + room, &more) == 0) return -1;
  return outBytes + more;
}

}  // namespace

MPAWRAP_EXPORT void* MpegAudioEncodeInit() {
  auto* w = new (std::nothrow) MpegAudioEncodeHandle;
  if (w == nullptr) return nullptr;
  w->module = plat::loadModule(kCoreName);
  bool ok = w->module != nullptr;
  // Each index must match its slot, since the cast in Bind accepts whatever function the name
  // leads to.
  ok = ok && Bind(w->module, kMpegAudioEncodeEntryNames[0], &w->init) &&
       Bind(w->module, kMpegAudioEncodeEntryNames[1], &w->term) &&
       Bind(w->module, kMpegAudioEncodeEntryNames[2], &w->getFatalError) &&
       Bind(w->module, kMpegAudioEncodeEntryNames[3], &w->setInfo) &&
       Bind(w->module, kMpegAudioEncodeEntryNames[4], &w->reset) &&
       Bind(w->module, kMpegAudioEncodeEntryNames[5], &w->setCategoryCode) &&
       Bind(w->module, kMpegAudioEncodeEntryNames[6], &w->encode) &&
       Bind(w->module, kMpegAudioEncodeEntryNames[7], &w->flush);
  if (ok) {
    w->core1 = w->init();
    if (w->core1 != nullptr) {
      w->core2 = w->init();
      // Only the module and the handle are released below, so a lone first core is ended here.
      if (w->core2 == nullptr) w->term(w->core1);
    }
    ok = w->core1 != nullptr && w->core2 != nullptr;
  }
  if (!ok) {
    if (w->module != nullptr) plat::unloadModule(w->module);
    delete w;
    return nullptr;
  }
  gHandles.add(w);
  return w;
}

MPAWRAP_EXPORT int32_t MpegAudioEncodeTerm(void* h) {
  MpegAudioEncodeHandle* w = Live(h);
  if (w == nullptr) return 0;
  gHandles.remove(w);
  // The cores end while the module is still loaded; the first core's result is the one returned.
  const int32_t rc = w->term(w->core1);
  w->term(w->core2);
  plat::unloadModule(w->module);
  delete w;
  return rc;
}

MPAWRAP_EXPORT int32_t MpegAudioEncodeGetFatalError(void* h) {
  MpegAudioEncodeHandle* w = Live(h);
  if (w == nullptr) return 0;
  // The first core's error has priority, then the wrapper's own, then the second core's.
  if (int32_t e = w->getFatalError(w->core1)) return e;
  if (w->error != 0) return w->error;
  return w->getFatalError(w->core2);
}

MPAWRAP_EXPORT int32_t MpegAudioEncodeSetInfo(MpegAudioEncodeConfig* config, int32_t layer,
                                              int32_t sampleRate, int32_t kbps) {
  // This entry has no handle and so no bound core. The module is loaded for this one call, and 0
  // is returned when it or its function is not found.
  plat::ModuleHandle m = plat::loadModule(kCoreName);
  if (m == nullptr) return 0;
  MpegAudioEncodeSetInfoFn setInfo = nullptr;
  int32_t rc = 0;
  if (Bind(m, kMpegAudioEncodeEntryNames[3], &setInfo))
    rc = setInfo(config, layer, sampleRate, kbps);
  plat::unloadModule(m);
  return rc;
}

MPAWRAP_EXPORT int32_t MpegAudioEncodeReset(void* h, const MpegAudioEncodeConfig* config) {
  MpegAudioEncodeHandle* w = Live(h);
  if (w == nullptr || config == nullptr) return 0;
  // The old configuration is dropped first, so a refused one leaves the mode at 0 and not at the
  // previous form.
  w->mode = 0;
  w->error = 0;
  if (config->form != 2) {
    w->mode = 1;
    return w->reset(w->core1, config);
  }
  if (config->layer != 2) {
    w->error = 8;
    return 0;
  }
  const int32_t index = config->bitRateIndex;
  // A pair runs at half the stream's rate, four indices lower: index 12 is 256 kbps and index 8 is
  // 128. Index 9 would need pairs of 80 kbps, and index 7 pairs of 56, rates that Layer II allows
  // for a single channel only. The sampling index is limited to the three MPEG-1 rates.
  if ((config->emphasis == 3 && index != 8 && index != 10) || index <= 7 || index == 9 ||
      index > 14 || config->samplingIndex < 0 || config->samplingIndex > 2) {
    w->error = 4;
    return 0;
  }
  // The pair starts as a copy of the caller's configuration, so settings not changed below carry
  // over to the first core.
  w->pair1 = *config;
  w->pair1.form = 1;
  w->pair1.bitRateIndex = index - 4;
  w->pair1.mode = 0;
  // Both pairs are coded with the allocation table the merged frame is read
  // with: that of the whole stream's rate over two channels.
  w->pair1.tableKbps = mpa_bitrate_kbps(1, 2, index) / 2;
  // Copied after the table rate is set, so both pairs use the same allocation table. The merge
  // depends on that, as it rewrites the allocation codes without converting them.
  w->pair2 = w->pair1;
  w->pair2.emphasis = w->pair2.flags = w->pair2.reservedBits = w->pair2.unused[0] = 0;
  // The merge discards this pair's header and error check and computes a check for the extension,
  // so 16 bits spent here would be lost.
  w->pair2.noCrc = 1;
  // The second pair loses its header in the merge but the extension adds
  // 35 bits of its own: a byte kept free keeps the merged frame within its
  // length (plus the padding byte).
  w->pair2.reservedBits = 8;
  const int32_t rc = w->reset(w->core1, &w->pair1);
  if (rc == 0 || w->reset(w->core2, &w->pair2) == 0) return 0;
  // Set only after both cores have accepted their configurations.
  w->mode = 2;
  return rc;
}

MPAWRAP_EXPORT int32_t MpegAudioEncodeSetCategoryCode(void* h, int32_t code) {
  MpegAudioEncodeHandle* w = Live(h);
  if (w == nullptr) return 0;
  // The code goes to the first core alone, whose frame supplies the header fields of a merged
  // frame.
  return w->setCategoryCode(w->core1, code);
}

MPAWRAP_EXPORT int32_t MpegAudioEncode(void* h, uint8_t** outPos, const uint8_t* outEnd,
                                       int32_t* outBytes, const uint8_t** inPos,
                                       const uint8_t* inEnd, int32_t* inBytes) {
  MpegAudioEncodeHandle* w = Live(h);
  if (w == nullptr) return -1;
  if (w->mode != 2) return w->encode(w->core1, outPos, outEnd, outBytes, inPos, inEnd, inBytes);
  if (outPos == nullptr || *outPos == nullptr || outEnd == nullptr || outBytes == nullptr ||
      inPos == nullptr || *inPos == nullptr || inEnd == nullptr || inBytes == nullptr)
    return -1;
  const int32_t rate = mpa_sampling_rate(1, w->pair1.samplingIndex);
  // At 48 kHz a 256 kbps stream has pairs of 128 kbps: 144 * 128000 / 48000 gives 384 bytes a pair
  // and 768 for the merged frame.
  const int32_t pairFrame = 144 * mpa_bitrate_kbps(1, 2, w->pair1.bitRateIndex) * 1000 / rate;
  // At 44.1 kHz a merged frame may carry the padding byte.
  const int32_t room = 2 * pairFrame + (rate == 44100 ? 1 : 0);
  const uint32_t pairRoom = static_cast<uint32_t>(pairFrame + 16);
  // The three buffers are checked together afterwards. If one allocation fails, the others are
  // still released at the end, where deleting null does nothing.
  auto* frame1 = new (std::nothrow) uint8_t[pairRoom];
  auto* frame2 = new (std::nothrow) uint8_t[pairRoom];
  auto* stereo = new (std::nothrow) uint8_t[4608];
  int32_t frames = 0;
  if (frame1 == nullptr || frame2 == nullptr || stereo == nullptr) {
    frames = -1;
  } else {
    *outBytes = 0;
    *inBytes = 0;
    // A four-channel period is 1152 * 4 * 2 = 9216 bytes. A shorter remainder stays with the
    // caller, to be offered again with more samples.
    while (inEnd - *inPos >= 9216 && outEnd - *outPos >= room) {
      // Each 8-byte unit holds one sample period, with the first pair in bytes 0 to 3 and the
      // second in bytes 4 to 7. This pass gathers the first pair, the next one the second.
      for (int i = 0; i < 1152; ++i) memcpy(stereo + 4 * i, *inPos + 8 * i, 4);
      const int32_t n1 = EncodePair(w, w->core1, stereo, frame1, pairRoom);
      for (int i = 0; i < 1152; ++i) memcpy(stereo + 4 * i, *inPos + 8 * i + 4, 4);
      const int32_t n2 = n1 < 0 ? -1 : EncodePair(w, w->core2, stereo, frame2, pairRoom);
      // A pair without a frame also ends the call with -1. Periods finished earlier in the call
      // remain written, and the positions and byte counts still include them.
      if (n1 <= 0 || n2 <= 0) {
        frames = -1;
        break;
      }
      // The pair budgets leave room for the extension, so a frame that does
      // not merge is a fault; the period is not consumed.
      const int32_t merged =
          MergeLayer2Pairs(frame1, static_cast<uint32_t>(n1), frame2, static_cast<uint32_t>(n2),
                           *outPos, static_cast<uint32_t>(outEnd - *outPos));
      if (merged <= 0) {
        frames = -1;
        break;
      }
      *inPos += 9216;
      *inBytes += 9216;
      *outPos += merged;
      *outBytes += merged;
      // Counted only after the positions and byte counts have moved on, so the result matches what
      // was written.
      ++frames;
    }
  }
  delete[] frame1;
  delete[] frame2;
  delete[] stereo;
  return frames;
}

MPAWRAP_EXPORT int32_t MpegAudioEncodeFlush(void* h, uint8_t** outPos, const uint8_t* outEnd,
                                            int32_t* outBytes) {
  MpegAudioEncodeHandle* w = Live(h);
  if (w == nullptr) return 0;
  // Each period was already flushed out of both cores when it was coded, so no frame is waiting.
  if (w->mode == 2) {
    if (outBytes != nullptr) *outBytes = 0;
    return 1;
  }
  return w->flush(w->core1, outPos, outEnd, outBytes);
}
