// The decoder wrapper over arbitrary bytes, handed over in pieces of random
// sizes. The first byte picks the entry (even: MpegAudio_Decode, odd: one
// frame at a time) and seeds the piece sizes.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "mpadeclib/mpadeclib.h"
#include "plat/module.h"

namespace {

// Loads the wrapper library and looks up its five entries. ok stays false if the library or one of
// the entries is absent, and the fuzz target then returns at once for every input.
struct Decoder {
  plat::Module module;
  MpegAudioDecodeInitFn init = nullptr;
  MpegAudioDecodeTermFn term = nullptr;
  MpegAudioDecodeOneFn one = nullptr;
  MpegAudioDecodeFn decode = nullptr;
  MpegAudioDecodeInfoFn info = nullptr;
  bool ok = false;
  Decoder() {
    if (!module.load("mpadecwrap.dll")) return;
    init = module.entry<MpegAudioDecodeInitFn>("MpegAudio_DecodeInit");
    term = module.entry<MpegAudioDecodeTermFn>("MpegAudio_DecodeTerm");
    one = module.entry<MpegAudioDecodeOneFn>("MpegAudio_DecodeOne");
    decode = module.entry<MpegAudioDecodeFn>("MpegAudio_Decode");
    info = module.entry<MpegAudioDecodeInfoFn>("MpegAudio_DecodeInfo");
    ok = init && term && one && decode && info;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the library is loaded once and serves all inputs of the process.
  static Decoder d;
  if (!d.ok || size < 1) return 0;
  const bool frameAtATime = data[0] & 1;
  // Seeding from the input makes the piece sizes and output room repeat when the same input is run
  // again.
  std::mt19937 rng(data[0]);
  const std::vector<uint8_t> stream(data + 1, data + size);
  void* h = d.init();
  if (h == nullptr) return 0;
  MpegAudioDecodeInfo info{};
  int32_t mode = 0;
  const uint8_t* p = stream.data();
  // The information call sees the whole stream through its own pointer, so moving p does not
  // affect the decoding loop below.
  d.info(h, &p, stream.data() + stream.size(), &info, &mode);
  // The output room varies from 36864 to 46079 bytes.
  std::vector<uint8_t> carried, out(4 * 9216 + (rng() % 9216));
  size_t pos = 0;
  for (int passes = 0; passes < 10000; ++passes) {
    // Takes 1 to 3000 bytes, cut to what is left. Once the stream is used up this is 0, and
    // further passes only work on the carried bytes.
    const size_t take = std::min<size_t>(1 + rng() % 3000, stream.size() - pos);
    carried.insert(carried.end(), stream.begin() + pos, stream.begin() + pos + take);
    pos += take;
    const uint8_t* in = carried.data();
    uint8_t* o = out.data();
    int32_t used = 0, made = 0, frames = 0;
    if (frameAtATime) {
      while (d.one(h, &in, carried.data() + carried.size(), &used, &o, out.data() + out.size(),
                   &made) == 1)
        ++frames;
    } else {
      frames = d.decode(h, &in, carried.data() + carried.size(), &used, &o, out.data() + out.size(),
                        &made);
    }
    // Drops the bytes the decoder moved past; the unread tail stays in front of the next piece.
    carried.erase(carried.begin(), carried.begin() + (in - carried.data()));
    // A pass without a frame ends the run only when no input remains, since before that more bytes
    // may complete one. The pass limit bounds the loop otherwise.
    if (frames <= 0 && pos == stream.size()) break;
  }
  d.term(h);
  return 0;
}
