// The MPEG audio decoder wrapper: the core's eight entries, and the
// four-channel Layer II form decoded by two core instances.
#include <cstring>
#include <memory>
#include <new>

#include "first_confirmed_frame.h"
#include "handle_registry.h"
#include "mpadeclib/mpa_frame_scan.h"
#include "mpadeclib/mpadeclib.h"
#include "plat/module.h"
#include "second_programme_repack.h"

// C linkage keeps the entry names unmangled, so that they can be looked up by name.
#define MPAWRAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// State of one decoder. The first core takes the caller's stream as it is, the second takes the
// re-packed second programme of the same frames. The mode is settled by the first whole frame and
// then holds until a reset.
struct MpegAudio_DecodeHandle {
  int32_t mode = 0;  // 0 not decided, 1 plain, 2 two programmes
  void* core1 = nullptr;
  void* core2 = nullptr;
  int32_t error = 0;  // 12 output room too small, 15 the form stopped
  plat::ModuleHandle module = nullptr;
  MpegAudioDecodeInitFn init = nullptr;
  MpegAudioDecodeTermFn term = nullptr;
  MpegAudioDecodeResetFn reset = nullptr;
  MpegAudioDecodeInfoFn info = nullptr;
  MpegAudioDecodeSkipFn skip = nullptr;
  MpegAudioDecodeOneFn one = nullptr;
  MpegAudioDecodeFn decode = nullptr;
  MpegAudioDecodeGetFatalErrorFn getFatalError = nullptr;
};

HandleRegistry gHandles;

// The registry is asked before the pointer is cast, so a handle that was never issued or is
// already terminated gives null and is not read.
MpegAudio_DecodeHandle* Live(void* h) {
  return gHandles.live(h) ? static_cast<MpegAudio_DecodeHandle*>(h) : nullptr;
}

template <typename Fn>
bool Bind(plat::ModuleHandle m, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(plat::moduleEntry(m, name));
  return *slot != nullptr;
}

// The re-packed second programme of the frame at p (length bytes): its
// length, 0 when the frame is plain.
int32_t Repack(const uint8_t* p, int32_t length, std::unique_ptr<uint8_t[]>* buffer) {
  // The parentheses zero the buffer. The re-packed header keeps the source frame's bit rate and
  // padding, so the second core is handed the full source length, and the bytes after the fields
  // must be defined.
  buffer->reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]());
  if (*buffer == nullptr) return 0;
  return RepackSecondProgramme(p, static_cast<uint32_t>(length), buffer->get(),
                               static_cast<uint32_t>(length));
}

// What a lack of output room means to the caller: decoding a single frame reports it as error 12,
// while the multi-frame pass just ends.
enum class Room { report, stop };

int32_t DecodeOne(MpegAudio_DecodeHandle* w, const uint8_t** inPos, const uint8_t* inEnd,
                  int32_t* frameBytes, uint8_t** outPos, const uint8_t* outEnd, int32_t* outBytes,
                  Room room) {
  // Once the stream is known to be plain, the wrapper adds nothing and the core checks its own
  // arguments.
  if (w->mode == 1) return w->one(w->core1, inPos, inEnd, frameBytes, outPos, outEnd, outBytes);
  if (inPos == nullptr || *inPos == nullptr || inEnd == nullptr || inEnd < *inPos ||
      outPos == nullptr || *outPos == nullptr || outEnd == nullptr || outEnd < *outPos)
    return 0;
  // Look at the next whole frame before any core takes it, so that a frame
  // that cannot be delivered is left in the input.
  MpaFrameHeader fh;
  const uint8_t* frame = MpaFindHeader(*inPos, inEnd, &fh);
  // An incomplete frame cannot show which form it has. The first core deals with the remaining
  // bytes and the mode stays as it was.
  if (inEnd - frame < 4 || inEnd - frame < fh.length) {
    return w->one(w->core1, inPos, inEnd, frameBytes, outPos, outEnd, outBytes);
  }
  std::unique_ptr<uint8_t[]> second;
  const int32_t secondBytes = Repack(frame, fh.length, &second);
  if (secondBytes == 0) {
    // A stream that began with two programmes cannot go on as plain, since the output would change
    // from four channels to two. The input position is left at this frame.
    if (w->mode == 2) {
      w->error = 15;
      return 0;
    }
    w->mode = 1;
    return w->one(w->core1, inPos, inEnd, frameBytes, outPos, outEnd, outBytes);
  }
  w->mode = 2;
  // Two channels of 16-bit samples take 4 bytes per sample period: 1152 samples make 4608 bytes a
  // pair, so a four-channel frame needs 9216. The check comes before either core runs, so a
  // refused frame can be offered again with more room.
  const int32_t pairBytes = fh.samplesPerFrame * 4;
  if (outEnd - *outPos < 2 * pairBytes) {
    if (room == Room::report) w->error = 12;
    return 0;
  }
  // The first core writes straight into the caller's buffer, filling the lower half of the room
  // just checked.
  int32_t rc = w->one(w->core1, inPos, inEnd, frameBytes, outPos, outEnd, outBytes);
  if (rc != 1) return rc;
  auto pcm2 =
      std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(*outBytes)]);
  if (pcm2 == nullptr) return 0;
  const uint8_t* in2 = second.get();
  uint8_t* out2 = pcm2.get();
  int32_t used2 = 0, made2 = 0;
  rc = w->one(w->core2, &in2, second.get() + fh.length, &used2, &out2, pcm2.get() + *outBytes,
              &made2);
  // If the second programme fails or has another length, it becomes silence and the base pair is
  // still delivered, with the output layout unchanged.
  if (rc != 1 || made2 != *outBytes) memset(pcm2.get(), 0, static_cast<size_t>(*outBytes));
  // Interleave in place from the end: base pair, then second pair.
  const int32_t units = *outBytes / 4;
  // The first core has moved the output position past its own samples, so the start lies that many
  // bytes back.
  uint8_t* base = *outPos - *outBytes;
  // Going from the end keeps unread samples intact, because unit i moves from 4i up to 8i. With
  // 4608 bytes there are 1152 units, and the last one moves from offset 4604 to 9208. Unit 0 is
  // copied onto itself, which memmove permits and memcpy does not.
  for (int32_t i = units - 1; i >= 0; --i) {
    memmove(base + 8 * i, base + 4 * i, 4);
    memcpy(base + 8 * i + 4, pcm2.get() + 4 * i, 4);
  }
  *outPos += *outBytes;
  *outBytes *= 2;
  return 1;
}

}  // namespace

MPAWRAP_EXPORT void* MpegAudio_DecodeInit() {
  auto* w = new (std::nothrow) MpegAudio_DecodeHandle;
  if (w == nullptr) return nullptr;
  w->module = plat::loadModule("mpadeclib.dll");
  bool ok = w->module != nullptr;
  const char* const* n = kMpegAudioDecodeEntryNames;
  // The slots follow the order of the name table, and the chain stops at the first name that is
  // not found.
  ok = ok && Bind(w->module, n[0], &w->init) && Bind(w->module, n[1], &w->term) &&
       Bind(w->module, n[2], &w->reset) && Bind(w->module, n[3], &w->info) &&
       Bind(w->module, n[4], &w->skip) && Bind(w->module, n[5], &w->one) &&
       Bind(w->module, n[6], &w->decode) && Bind(w->module, n[7], &w->getFatalError);
  if (ok) {
    w->core1 = w->init();
    if (w->core1 != nullptr) {
      w->core2 = w->init();
      // The failure path below unloads the module without ending a core, so the first core has to
      // be ended here.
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

MPAWRAP_EXPORT int32_t MpegAudio_DecodeTerm(void* h) {
  MpegAudio_DecodeHandle* w = Live(h);
  if (w == nullptr) return -1;
  // The handle leaves the registry before anything is torn down. Both cores must end before the
  // module is unloaded, because the term function lives in it.
  gHandles.remove(w);
  const int32_t rc = w->term(w->core1);
  w->term(w->core2);
  plat::unloadModule(w->module);
  delete w;
  return rc;
}

MPAWRAP_EXPORT int32_t MpegAudio_DecodeReset(void* h) {
  MpegAudio_DecodeHandle* w = Live(h);
  if (w == nullptr) return -1;
  // Back to undecided, so the next whole frame may settle on the other form.
  w->mode = 0;
  w->error = 0;
  const int32_t rc = w->reset(w->core1);
  w->reset(w->core2);
  return rc;
}

MPAWRAP_EXPORT int32_t MpegAudio_DecodeInfo(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                            MpegAudioDecodeInfo* info, int32_t* channelMode) {
  MpegAudio_DecodeHandle* w = Live(h);
  if (w == nullptr) return -1;
  const int32_t rc = w->info(w->core1, inPos, inEnd, info, channelMode);
  if (rc != 1) return rc;
  const uint8_t* frame = nullptr;
  uint32_t length = 0;
  // The core has described the base pair alone. A look at the first confirmed frame shows whether
  // a second programme doubles the count, from 2 to 4 channels; the handle's mode is not touched.
  if (FindFirstConfirmedFrame(*inPos, inEnd, &frame, &length)) {
    std::unique_ptr<uint8_t[]> second;
    if (Repack(frame, static_cast<int32_t>(length), &second) > 0) {
      if (channelMode != nullptr) *channelMode = 2;
      info->channels *= 2;
    }
  }
  return 1;
}

MPAWRAP_EXPORT int32_t MpegAudio_DecodeSkip(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                            int32_t* frameBytes) {
  MpegAudio_DecodeHandle* w = Live(h);
  if (w == nullptr) return -1;
  const int32_t rc = w->skip(w->core1, inPos, inEnd, frameBytes);
  if (rc != 1 || w->mode == 1) return rc;
  std::unique_ptr<uint8_t[]> second;
  // The core has already stepped over the frame, so its first byte lies frameBytes before the new
  // input position.
  const int32_t n = Repack(*inPos - *frameBytes, *frameBytes, &second);
  if (n == 0) {
    if (w->mode == 2) {
      w->error = 15;
      return 0;
    }
    w->mode = 1;
    return 1;
  }
  w->mode = 2;
  const uint8_t* in2 = second.get();
  int32_t used = 0;
  // The second core skips its own version of the frame, which keeps both cores at the same place
  // in the stream.
  return w->skip(w->core2, &in2, second.get() + *frameBytes, &used);
}

MPAWRAP_EXPORT int32_t MpegAudio_DecodeOne(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                           int32_t* frameBytes, uint8_t** outPos,
                                           const uint8_t* outEnd, int32_t* outBytes) {
  MpegAudio_DecodeHandle* w = Live(h);
  if (w == nullptr) return -1;
  if (frameBytes == nullptr || outBytes == nullptr) return 0;
  return DecodeOne(w, inPos, inEnd, frameBytes, outPos, outEnd, outBytes, Room::report);
}

MPAWRAP_EXPORT int32_t MpegAudio_Decode(void* h, const uint8_t** inPos, const uint8_t* inEnd,
                                        int32_t* inBytes, uint8_t** outPos, const uint8_t* outEnd,
                                        int32_t* outBytes) {
  MpegAudio_DecodeHandle* w = Live(h);
  if (w == nullptr) return -1;
  if (w->mode == 1) return w->decode(w->core1, inPos, inEnd, inBytes, outPos, outEnd, outBytes);
  if (inBytes == nullptr || outBytes == nullptr) return 0;
  *inBytes = 0;
  *outBytes = 0;
  int32_t frames = 0;
  for (;;) {
    int32_t used = 0, made = 0;
    // A frame that no longer fits ends the pass; it waits for the next.
    if (DecodeOne(w, inPos, inEnd, &used, outPos, outEnd, &made, Room::stop) != 1) break;
    *inBytes += used;
    *outBytes += made;
    ++frames;
    // The first frame has shown the stream to be plain, so the core takes the rest in one call and
    // its counts are added to those of that frame.
    if (w->mode == 1) {
      int32_t moreIn = 0, moreOut = 0;
      frames += w->decode(w->core1, inPos, inEnd, &moreIn, outPos, outEnd, &moreOut);
      *inBytes += moreIn;
      *outBytes += moreOut;
      break;
    }
  }
  return frames;
}

MPAWRAP_EXPORT int32_t MpegAudio_DecodeGetFatalError(void* h) {
  MpegAudio_DecodeHandle* w = Live(h);
  if (w == nullptr) return -1;
  // The first core's error comes before the wrapper's own, and the second core's is asked for
  // last.
  if (int32_t e = w->getFatalError(w->core1)) return e;
  if (w->error != 0) return w->error;
  return w->getFatalError(w->core2);
}
