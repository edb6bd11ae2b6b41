/*
 * Binds the wrappers' entry points by name, and makes, codes, decodes and measures the PCM that
 * the tests use. A library must be loaded first; EncodeFour and DecodeAll then open a handle of
 * their own, pass the data through in steps, read the handle's error while it is still open, and
 * close it. FourTones gives each channel its own frequency, so that Channel and ToneShare can
 * later tell the channels apart.
 */
#include "wrapper_library.h"

#include <cmath>
#include <cstring>
#include <random>

namespace mpa_wrap_test {

template <typename Fn>
bool Bind(plat::Module& m, const char* name, Fn* slot) {
  *slot = m.entry<Fn>(name);
  return *slot != nullptr;
}

bool EncoderLibrary::load(const char* name) {
  if (!module.load(name)) return false;
  // The order of the name table must match the slots: entry takes its type from the slot, so a
  // name out of place would be bound without a compile error.
  const char* const* n = kMpegAudioEncodeEntryNames;
  return Bind(module, n[0], &init) && Bind(module, n[1], &term) &&
         Bind(module, n[2], &getFatalError) && Bind(module, n[3], &setInfo) &&
         Bind(module, n[4], &reset) && Bind(module, n[5], &setCategoryCode) &&
         Bind(module, n[6], &encode) && Bind(module, n[7], &flush);
}

bool DecoderLibrary::load(const char* name) {
  if (!module.load(name)) return false;
  const char* const* n = kMpegAudioDecodeEntryNames;
  return Bind(module, n[0], &init) && Bind(module, n[1], &term) && Bind(module, n[2], &reset) &&
         Bind(module, n[3], &info) && Bind(module, n[4], &skip) && Bind(module, n[5], &one) &&
         Bind(module, n[6], &decode) && Bind(module, n[7], &getFatalError);
}

std::vector<int16_t> FourTones(int rate, double seconds, double base, bool noise) {
  const int n = static_cast<int>(rate * seconds);
  std::vector<int16_t> pcm(static_cast<size_t>(n) * 4);
  std::mt19937 rng(7);
  std::normal_distribution<double> g(0, noise ? 0.05 : 0);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 4; ++c) {
      // The tone peaks at 0.4 and the noise has a deviation of 0.05, so full scale lies 12
      // deviations above the peak and the sum fits 16 bits.
      const double v = 0.4 * std::sin(2 * M_PI * base * (c + 1) * i / rate) + (noise ? g(rng) : 0);
      pcm[static_cast<size_t>(i) * 4 + c] = static_cast<int16_t>(std::lround(v * 32767));
    }
  return pcm;
}

Coded EncodeFour(EncoderLibrary& lib, const std::vector<int16_t>& pcm, int rate, int kbps,
                 bool crc) {
  Coded out;
  void* h = lib.init();
  if (h == nullptr) return out;
  MpegAudioEncodeConfig config{};
  if (lib.setInfo(&config, 2, rate, kbps) != 1) {
    lib.term(h);
    return out;
  }
  config.form = 2;
  config.noCrc = crc ? 0 : 1;
  out.resetOk = lib.reset(h, &config) == 1;
  out.error = lib.getFatalError(h);
  if (out.resetOk) {
    const auto* in = reinterpret_cast<const uint8_t*>(pcm.data());
    const uint8_t* end = in + pcm.size() * 2;
    std::vector<uint8_t> buf(4096);
    // encode moves in forward by what it took. A period is 9216 bytes (1152 x 4 x 2); a shorter
    // rest at the end is dropped.
    while (end - in >= 9216) {
      uint8_t* o = buf.data();
      int32_t outBytes = 0, inBytes = 0;
      // One period per call, so that each frame's size is seen.
      const int32_t frames =
          lib.encode(h, &o, buf.data() + buf.size(), &outBytes, &in, in + 9216, &inBytes);
      if (frames != 1) break;
      out.frameSizes.push_back(outBytes);
      out.stream.insert(out.stream.end(), buf.data(), buf.data() + outBytes);
    }
  }
  lib.term(h);
  return out;
}

Pcm DecodeAll(DecoderLibrary& lib, const std::vector<uint8_t>& stream, size_t piece, size_t room) {
  Pcm out;
  void* h = lib.init();
  if (h == nullptr) return out;
  MpegAudioDecodeInfo info{};
  int32_t mode = 0;
  // info gets a pointer of its own, so that the loop below still starts at the first byte.
  const uint8_t* p = stream.data();
  if (lib.info(h, &p, stream.data() + stream.size(), &info, &mode) == 1)
    out.channels = info.channels;
  std::vector<uint8_t> carried;
  std::vector<uint8_t> pcm(room);
  size_t pos = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    const size_t take = std::min(piece, stream.size() - pos);
    carried.insert(carried.end(), stream.begin() + pos, stream.begin() + pos + take);
    pos += take;
    const uint8_t* in = carried.data();
    uint8_t* o = pcm.data();
    int32_t used = 0, made = 0;
    const int32_t frames = lib.decode(h, &in, carried.data() + carried.size(), &used, &o,
                                      pcm.data() + pcm.size(), &made);
    if (frames < 0) break;
    out.frames += frames;
    const size_t n = static_cast<size_t>(made) / 2;
    const size_t at = out.samples.size();
    out.samples.resize(at + n);
    if (n > 0) std::memcpy(out.samples.data() + at, pcm.data(), n * 2);
    // Keeps what the pass did not take. With 1000-byte pieces and 768-byte frames, the first pass
    // leaves 232 bytes and the second sees 1232.
    carried.erase(carried.begin(), carried.begin() + (in - carried.data()));
    if (frames == 0 && lib.getFatalError(h) != 0) break;
    // No frame and no error can just mean that more input is needed, so this exit waits until the
    // whole stream has been fed.
    if (frames == 0 && pos == stream.size()) break;
  }
  out.error = lib.getFatalError(h);
  lib.term(h);
  return out;
}

std::vector<int16_t> Channel(const std::vector<int16_t>& pcm, int channels, int c) {
  std::vector<int16_t> x;
  for (size_t i = static_cast<size_t>(c); i < pcm.size(); i += static_cast<size_t>(channels))
    x.push_back(pcm[i]);
  return x;
}

double ToneShare(const std::vector<int16_t>& x, int rate, double hz) {
  double re = 0, im = 0, power = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double v = x[i];
    re += v * std::cos(2 * M_PI * hz * static_cast<double>(i) / rate);
    im += v * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
    power += v * v;
  }
  // Silence or an empty signal would divide by zero below.
  if (power == 0) return 0;
  // For a steady tone of amplitude A over N samples, re*re + im*im is near (A*N/2)^2 and power
  // near A*A*N/2, so the result is near 1.
  return 2 * (re * re + im * im) / static_cast<double>(x.size()) / power;
}

}  // namespace mpa_wrap_test
