// Every member of the PCM table that differs from the plain member, against
// the plain one byte for byte: ranges whose ends lie around every multiple
// of 8, raw buffers at every misalignment, every format and channel count,
// guard bytes around the raw data, and inputs with ties, huge values,
// infinities and NaN.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pcm/pcm_routines.h"

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kRawBytes = 2 * 1024 * 4;

struct alignas(16) Frame {
  float s[8 * 1024];
};

std::vector<plat::CpuLevel> levels() {
  plat::CpuLevel l[5];
  const int n = plat::availableCpuLevels(l);
  return std::vector<plat::CpuLevel>(l + 1, l + n);
}

// Inputs in the integer scale with the values where conversions differ.
void fillFrame(Frame* f, std::mt19937& rng) {
  const float inf = std::numeric_limits<float>::infinity();
  const float special[] = {
      0.5f,       1.5f,       2.5f,        -2.5f,
      32766.5f,   32767.5f,   -32768.5f,   -32767.5f,
      8388606.5f, 8388607.5f, -8388608.5f, 1e30f,
      -1e30f,     inf,        -inf,        std::numeric_limits<float>::quiet_NaN(),
      -0.0f,      40000.0f};
  std::uniform_real_distribution<float> d(-50000.0f, 50000.0f);
  for (size_t i = 0; i < 8 * 1024; ++i)
    f->s[i] = (rng() % 5 == 0) ? special[rng() % std::size(special)] : d(rng);
}

struct Raw {
  std::vector<uint8_t> mem;
  size_t misalign;
  Raw(size_t misalign) : mem(kRawBytes + 2 * kGuard + 16, kGuardByte), misalign(misalign) {}
  uint8_t* data() {
    uint8_t* p = mem.data() + kGuard;
    while (reinterpret_cast<uintptr_t>(p) % 16) ++p;
    return p + misalign;
  }
};

// Ranges whose ends lie around every multiple of 8.
std::vector<std::pair<int32_t, int32_t>> ranges() {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t m = 0; m <= 1024; m += 8) {
    for (int32_t s : {m - 1, m, m + 1}) {
      if (s < 0 || s > 1024) continue;
      for (int32_t len : {0, 1, 6, 7, 8, 9, 15, 17, 25, 64}) {
        const int32_t e = s + len;
        if (e <= 1024) out.emplace_back(s, e);
      }
      out.emplace_back(s, 1024);
    }
  }
  return out;
}

std::string where(plat::CpuLevel level, const char* what, int format, int32_t s, int32_t e,
                  size_t misalign) {
  return std::string(plat::cpuLevelName(level)) + " " + what + " format " + std::to_string(format) +
         " range " + std::to_string(s) + ".." + std::to_string(e) + " misalign " +
         std::to_string(misalign);
}

TEST(PcmCheckasm, ConversionsAndDownmixMatchThePlainMembers) {
  aac_pcm_routines plain;
  aacPcmInitPlain(&plain);
  std::mt19937 rng(21);
  auto frame = std::make_unique<Frame>();
  fillFrame(frame.get(), rng);
  int compared = 0;
  const auto rs = ranges();
  for (plat::CpuLevel level : levels()) {
    aac_pcm_routines t;
    aacPcmInit(level, &t);
    struct Out {
      const char* name;
      aac_pcm_to_raw_fn* p;
      aac_pcm_to_raw_fn* q;
    } outs[] = {{"single_to_raw", plain.single_to_raw, t.single_to_raw},
                {"pair_to_raw", plain.pair_to_raw, t.pair_to_raw},
                {"downmix_to_raw", plain.downmix_to_raw, t.downmix_to_raw}};
    for (const Out& o : outs) {
      for (int format = 0; format < kAacPcmFormats; ++format) {
        if (o.p[format] == o.q[format]) continue;
        ++compared;
        size_t n = 0;
        for (const auto& [s, e] : rs) {
          const size_t misalign = n++ % 16;
          Raw a(misalign), b(misalign);
          o.p[format](frame->s, a.data(), s, e);
          o.q[format](frame->s, b.data(), s, e);
          ASSERT_EQ(a.mem, b.mem) << where(level, o.name, format, s, e, misalign);
        }
        for (size_t misalign = 0; misalign < 16; ++misalign) {
          for (auto [s, e] : {std::pair{0, 1024}, std::pair{3, 1000}, std::pair{13, 29}}) {
            Raw a(misalign), b(misalign);
            o.p[format](frame->s, a.data(), s, e);
            o.q[format](frame->s, b.data(), s, e);
            ASSERT_EQ(a.mem, b.mem) << where(level, o.name, format, s, e, misalign);
          }
        }
      }
    }
    struct In {
      const char* name;
      aac_pcm_from_raw_fn* p;
      aac_pcm_from_raw_fn* q;
    } ins[] = {{"single_from_raw", plain.single_from_raw, t.single_from_raw},
               {"pair_from_raw", plain.pair_from_raw, t.pair_from_raw}};
    for (const In& in : ins) {
      for (int format = 0; format < kAacPcmFormats; ++format) {
        if (in.p[format] == in.q[format]) continue;
        ++compared;
        // Raw input: random words, and for floats the converter's specials.
        Raw raw(0);
        for (size_t k = 0; k < raw.mem.size(); ++k) raw.mem[k] = static_cast<uint8_t>(rng());
        if (format == 2) {
          Raw conv(0);
          plain.pair_to_raw[2](frame->s, conv.data(), 0, 1024);
          raw.mem = conv.mem;
        }
        size_t n = 0;
        for (const auto& [s, e] : rs) {
          const size_t misalign = n++ % 16;
          auto a = std::make_unique<Frame>(), b = std::make_unique<Frame>();
          std::memset(a->s, kGuardByte, sizeof a->s);
          std::memset(b->s, kGuardByte, sizeof b->s);
          const uint8_t* src = raw.data() + misalign;
          in.p[format](a->s, src, s, e);
          in.q[format](b->s, src, s, e);
          ASSERT_EQ(std::memcmp(a->s, b->s, sizeof a->s), 0)
              << where(level, in.name, format, s, e, misalign);
        }
      }
    }
    if (t.downmix_to_pair != plain.downmix_to_pair) {
      ++compared;
      auto a = std::make_unique<Frame>(), b = std::make_unique<Frame>();
      std::memset(a->s, kGuardByte, sizeof a->s);
      std::memset(b->s, kGuardByte, sizeof b->s);
      plain.downmix_to_pair(frame->s, a->s);
      t.downmix_to_pair(frame->s, b->s);
      EXPECT_EQ(std::memcmp(a->s, b->s, sizeof a->s), 0);
    }
  }
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

TEST(PcmCheckasm, FadesAndMutesMatchThePlainMembers) {
  aac_pcm_routines plain;
  aacPcmInitPlain(&plain);
  std::mt19937 rng(22);
  auto frame = std::make_unique<Frame>();
  fillFrame(frame.get(), rng);
  int compared = 0;
  const auto rs = ranges();
  for (plat::CpuLevel level : levels()) {
    aac_pcm_routines t;
    aacPcmInit(level, &t);
    for (int c = 0; c < kAacPcmMaxChannels; ++c) {
      for (bool in : {true, false}) {
        const aac_pcm_fade_fn p = in ? plain.fade_in[c] : plain.fade_out[c];
        const aac_pcm_fade_fn q = in ? t.fade_in[c] : t.fade_out[c];
        if (p == q) continue;
        ++compared;
        Frame a = *frame, b = *frame;
        p(a.s);
        q(b.s);
        ASSERT_EQ(std::memcmp(a.s, b.s, sizeof a.s), 0) << (in ? "fade in " : "fade out ") << c + 1;
      }
      if (plain.mute[c] == t.mute[c]) continue;
      ++compared;
      for (const auto& [s, e] : rs) {
        Frame a = *frame, b = *frame;
        plain.mute[c](a.s, s, e);
        t.mute[c](b.s, s, e);
        ASSERT_EQ(std::memcmp(a.s, b.s, sizeof a.s), 0)
            << "mute " << c + 1 << " range " << s << ".." << e;
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

}  // namespace
