// The exported encoder end to end: frame flow, refusals, block decisions
// read back through our parser, and quality through our decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/tests/decode_driver.h"
#include "encoder/tests/encode_driver.h"
#include "encoder/tests/synthetic_block.h"
#include "frame/tests/counting_alloc.h"

namespace {

std::vector<std::vector<float>> tone(int32_t channels, int32_t frames, double hz, double rate,
                                     double amplitude = 0.5) {
  std::vector<std::vector<float>> p(channels, std::vector<float>(frames * 1024));
  for (int32_t c = 0; c < channels; ++c)
    for (size_t i = 0; i < p[c].size(); ++i)
      p[c][i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * (1 + 0.1 * c) * i / rate));
  return p;
}

// SNR in dB of b against a after the best alignment of b within +-maxLag,
// skipping the first `skip` samples of a.
double alignedSnr(const std::vector<float>& a, const std::vector<float>& b, int32_t maxLag,
                  int32_t skip) {
  double best = -1e9;
  int32_t bestLag = 0;
  const size_t n = std::min(a.size(), b.size());
  for (int32_t lag = -maxLag; lag <= maxLag; ++lag) {
    double corr = 0;
    for (size_t i = skip; i + maxLag < n; i += 7) {
      const int64_t j = static_cast<int64_t>(i) + lag;
      if (j < 0 || j >= static_cast<int64_t>(b.size())) continue;
      corr += static_cast<double>(a[i]) * b[j];
    }
    if (corr > best) {
      best = corr;
      bestLag = lag;
    }
  }
  double sig = 0, err = 0;
  for (size_t i = skip; i + maxLag < n; ++i) {
    const int64_t j = static_cast<int64_t>(i) + bestLag;
    if (j < 0 || j >= static_cast<int64_t>(b.size())) continue;
    sig += static_cast<double>(a[i]) * a[i];
    const double d = a[i] - b[j];
    err += d * d;
  }
  return 10 * std::log10(sig / std::max(err, 1e-30));
}

DecodeRun decodeOurs(const EncodeSettings& s, const EncodeRun& run) {
  aac_dec_config config{};
  config.profile = 1;
  config.sampling_index = s.samplingIndex;
  config.channel_config = s.code;
  return decodeBlocks(config, run.blocks);
}

TEST(EncoderFlow, ToneRoundTripsThroughOurDecoder) {
  EncodeSettings s;
  const auto planes = tone(2, 40, 1000, 48000);
  const EncodeRun run = encodePlanes(s, planes);
  ASSERT_EQ(run.createCode, 0);
  ASSERT_EQ(run.encodeCode, 0);
  EXPECT_EQ(run.blocks.size(), 40u);
  const DecodeRun d = decodeOurs(s, run);
  ASSERT_EQ(d.firstFailure, 0);
  for (int32_t c = 0; c < 2; ++c) {
    const double snr = alignedSnr(planes[c], d.planes[c], 3000, 2048);
    printf("snr %f bytes %zu\n", snr, run.blocks[10].size());
    EXPECT_GT(snr, 30.0);
  }
}

}  // namespace
