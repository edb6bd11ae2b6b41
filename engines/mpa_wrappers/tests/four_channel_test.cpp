// Four channels through the encoder wrapper and back through the decoder
// wrapper: frame lengths, the multichannel parse, each pair's quality and
// each channel's tone in its place.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include "layer2_mc_frame.h"
#include "mpa_header_tables.h"
#include "wrapper_library.h"

using namespace mpa_wrap_test;

namespace {

struct Libraries {
  EncoderLibrary enc;
  DecoderLibrary dec;
  bool ok = false;
  Libraries() { ok = enc.load("mpaencwrap.dll") && dec.load("mpadecwrap.dll"); }
};

// The static is built on the first call and shared by the tests below. Each of them asserts ok
// first, because entry pointers may still be null after a failed load.
Libraries& Libs() {
  static Libraries libs;
  return libs;
}

struct RateCase {
  int rate;
  int index;  // of the whole stream
};

class FourChannelRoundTrip : public ::testing::TestWithParam<RateCase> {};

TEST_P(FourChannelRoundTrip, FramesParseAndBothPairsComeBack) {
  ASSERT_TRUE(Libs().ok);
  const RateCase c = GetParam();
  const int kbps = mpa_bitrate_kbps(1, 2, c.index);
  // Bytes of an unpadded frame, rounded down. At 48000 Hz and 256 kbit/s this is exactly 768; at
  // 44100 Hz it is 835.9, cut to 835, and padded frames of 836 make up the rest.
  const uint32_t n = static_cast<uint32_t>(144L * kbps * 1000 / c.rate);
  const bool noisy = c.index % 2 == 0;
  std::vector<int16_t> pcm = FourTones(c.rate, 0.5, 330, noisy);
  for (bool crc : {false, true}) {
    Coded coded = EncodeFour(Libs().enc, pcm, c.rate, kbps, crc);
    ASSERT_TRUE(coded.resetOk) << kbps;
    // Only whole periods of 1152 samples per channel are coded: at 48000 Hz, 24000 samples give 20
    // frames and the last 960 are left out.
    ASSERT_EQ(coded.frameSizes.size(), pcm.size() / 4 / 1152);
    size_t at = 0;
    for (int32_t size : coded.frameSizes) {
      const uint8_t* f = coded.stream.data() + at;
      // The padding bit of the MPEG audio header. At 48000 and 32000 Hz the frame length comes out
      // whole for the bit rates used here, so only 44100 Hz may set it.
      const bool padded = (f[2] & 2) != 0;
      EXPECT_EQ(static_cast<uint32_t>(size), n + (padded ? 1 : 0));
      if (c.rate != 44100) {
        EXPECT_FALSE(padded);
      }
      // The protection bit is inverted: 0 means that a CRC follows the header.
      EXPECT_EQ((f[1] & 1) == 0, crc);
      sp::Layer2McFrame* mc = sp::ParseLayer2McFrame(f, static_cast<uint32_t>(size));
      ASSERT_NE(mc, nullptr) << "frame at " << at;
      EXPECT_EQ(mc->extension_channels, 2);
      EXPECT_EQ(mc->configuration, 5);
      if (crc) {
        // A standard decoder's check of the base frame.
        mpa_test::Decoded base = mpa_test::decode(std::vector<uint8_t>(f, f + size));
        EXPECT_EQ(base.crc_errors, 0u);
      }
      sp::FreeLayer2McFrame(mc);
      at += static_cast<size_t>(size);
    }
    // A frame is 9216 bytes of PCM (1152 samples x 4 channels x 2 bytes), so a pass has room for
    // two. Pieces of 1000 bytes cut across frames and make DecodeAll carry remainders.
    Pcm out = DecodeAll(Libs().dec, coded.stream, 1000, 2 * 9216);
    ASSERT_EQ(out.channels, 4);
    EXPECT_EQ(out.error, 0);
    ASSERT_EQ(out.samples.size(), coded.frameSizes.size() * 1152 * 4);
    for (int pair = 0; pair < 2; ++pair) {
      std::vector<int16_t> ref, got;
      for (size_t i = 0; i < pcm.size(); i += 4) {
        ref.push_back(pcm[i + 2 * pair]);
        ref.push_back(pcm[i + 2 * pair + 1]);
      }
      for (size_t i = 0; i < out.samples.size(); i += 4) {
        got.push_back(out.samples[i + 2 * pair]);
        got.push_back(out.samples[i + 2 * pair + 1]);
      }
      const double snr = mpa_test::snr_db(ref, got, 2, 1200);
      RecordProperty("snr_pair" + std::to_string(pair) + (crc ? "_crc" : ""), std::to_string(snr));
      // Even indices have noise added, which is harder to code than steady tones, so their bound
      // is 12 dB instead of 25.
      EXPECT_GT(snr, noisy ? 12 : 25) << "pair " << pair << " at " << kbps << " kbit/s " << c.rate;
    }
    for (int ch = 0; ch < 4; ++ch) {
      std::vector<int16_t> x = Channel(out.samples, 4, ch);
      // A tone of amplitude 0.4 has power 0.08 and the noise 0.0025, so the right tone holds about
      // 0.97 of the input's power. A channel in the wrong place carries another frequency and
      // falls far below 0.8.
      EXPECT_GT(ToneShare(x, c.rate, 330.0 * (ch + 1)), 0.8) << "channel " << ch;
    }
  }
}

// Three rates by six indices, 18 cases. An index added here must be one that reset accepts for
// form 2 at each rate, or the resetOk assertion fails.
std::vector<RateCase> AllAccepted() {
  std::vector<RateCase> v;
  for (int rate : {48000, 44100, 32000})
    for (int index : {8, 10, 11, 12, 13, 14}) v.push_back({rate, index});
  return v;
}

INSTANTIATE_TEST_SUITE_P(EveryRateAndIndex, FourChannelRoundTrip,
                         ::testing::ValuesIn(AllAccepted()), [](const auto& info) {
                           return std::to_string(info.param.rate) + "_" +
                                  std::to_string(info.param.index);
                         });

// Index 11 is refused here with word28 at 3, yet the round trip codes it with the emphasis that
// setInfo leaves; index 10 passes with word28 at 3. So the two fields are judged together.
TEST(FourChannelEncoder, RefusesRatesThatCannotBeHalvedAndOtherLayers) {
  ASSERT_TRUE(Libs().ok);
  EncoderLibrary& lib = Libs().enc;
  struct Case {
    int layer, index, word28, error;
  };
  const Case cases[] = {{2, 7, 0, 4},  {2, 9, 0, 4},  {2, 11, 3, 4}, {2, 10, 3, 0},
                        {2, 12, 0, 0}, {1, 12, 0, 8}, {2, 3, 0, 4}};
  for (const Case& c : cases) {
    // A new handle for each row, so that no error carries over from the row before.
    void* h = lib.init();
    ASSERT_NE(h, nullptr);
    MpegAudioEncodeConfig config{};
    ASSERT_EQ(lib.setInfo(&config, 2, 48000, 256), 1);
    config.form = 2;
    config.layer = c.layer;
    config.bitRateIndex = c.index;
    config.emphasis = c.word28;
    EXPECT_EQ(lib.reset(h, &config), c.error == 0 ? 1 : 0) << c.index;
    EXPECT_EQ(lib.getFatalError(h), c.error) << c.index;
    lib.term(h);
  }
}

TEST(FourChannelEncoder, CodesOnlyWholePeriods) {
  ASSERT_TRUE(Libs().ok);
  EncoderLibrary& lib = Libs().enc;
  void* h = lib.init();
  MpegAudioEncodeConfig config{};
  ASSERT_EQ(lib.setInfo(&config, 2, 48000, 256), 1);
  config.form = 2;
  ASSERT_EQ(lib.reset(h, &config), 1);
  std::vector<int16_t> pcm = FourTones(48000, 0.1, 500, false);
  std::vector<uint8_t> out(768 * 2);
  // One byte short of a period must give 0 frames, 0 bytes taken and 0 written; two periods give
  // 2, 18432 and 1536.
  for (int32_t bytes : {9215, 18432}) {
    const auto* in = reinterpret_cast<const uint8_t*>(pcm.data());
    uint8_t* o = out.data();
    int32_t outBytes = -1, inBytes = -1;
    const int32_t frames =
        lib.encode(h, &o, out.data() + out.size(), &outBytes, &in, in + bytes, &inBytes);
    EXPECT_EQ(frames, bytes / 9216);
    EXPECT_EQ(inBytes, bytes / 9216 * 9216);
    EXPECT_EQ(outBytes, bytes / 9216 * 768);
  }
  uint8_t* o = out.data();
  int32_t more = -1;
  // Nothing is pending: the odd 9215 bytes were not taken, so flush has no partial period to
  // complete.
  EXPECT_EQ(lib.flush(h, &o, out.data() + out.size(), &more), 1);
  EXPECT_EQ(more, 0);
  lib.term(h);
}

std::vector<uint8_t> FourChannelStream(int frames) {
  // The extra 0.001 s is 48 samples, so that rounding down cannot lose the last period; being less
  // than a period, they are not coded. Each frame is 768 bytes, which the tests below count on.
  std::vector<int16_t> pcm = FourTones(48000, frames * 1152 / 48000.0 + 0.001, 400, false);
  return EncodeFour(Libs().enc, pcm, 48000, 256, false).stream;
}

TEST(FourChannelDecoder, InfoReportsTwoProgrammes) {
  ASSERT_TRUE(Libs().ok);
  DecoderLibrary& lib = Libs().dec;
  std::vector<uint8_t> s = FourChannelStream(3);
  void* h = lib.init();
  MpegAudioDecodeInfo info{};
  int32_t mode = -1;
  const uint8_t* p = s.data();
  EXPECT_EQ(lib.info(h, &p, s.data() + s.size(), &info, &mode), 1);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(info.channels, 4);
  EXPECT_EQ(info.sampleRate, 48000);
  lib.term(h);
}

TEST(FourChannelDecoder, RoomTooSmallLeavesTheFrameInTheInput) {
  ASSERT_TRUE(Libs().ok);
  DecoderLibrary& lib = Libs().dec;
  std::vector<uint8_t> s = FourChannelStream(3);
  void* h = lib.init();
  std::vector<uint8_t> out(9216 + 6000);
  const uint8_t* in = s.data();
  uint8_t* o = out.data();
  int32_t used = 0, made = 0;
  // A pass with room for one and a half frames: one frame, no error.
  EXPECT_EQ(lib.decode(h, &in, s.data() + s.size(), &used, &o, out.data() + out.size(), &made), 1);
  EXPECT_EQ(made, 9216);
  EXPECT_EQ(used, 768);
  EXPECT_EQ(lib.getFatalError(h), 0);
  // One frame call with 6,000 bytes of room: error 12, nothing taken.
  const uint8_t* before = in;
  EXPECT_EQ(lib.one(h, &in, s.data() + s.size(), &used, &o, o + 6000, &made), 0);
  // The input pointer has not moved, so the frame is still there to be offered again.
  EXPECT_EQ(in, before);
  EXPECT_EQ(lib.getFatalError(h), 12);
  lib.reset(h);
  EXPECT_EQ(lib.getFatalError(h), 0);
  lib.term(h);
}

TEST(FourChannelDecoder, PlainFrameAfterTwoProgrammesIsAnError) {
  ASSERT_TRUE(Libs().ok);
  std::vector<uint8_t> s = FourChannelStream(2);
  std::vector<int16_t> stereo = mpa_test::make_signal(mpa_test::kSine, 48000, 2, 0.1);
  mpa_test::Encoded plain = mpa_test::encode(mpa_test::params(2, 48000, 256, 0, false), stereo);
  s.insert(s.end(), plain.bytes.begin(), plain.bytes.end());
  Pcm out = DecodeAll(Libs().dec, s, 4096, 4 * 9216);
  EXPECT_EQ(out.error, 15);
  EXPECT_EQ(out.frames, 2);
}

TEST(FourChannelDecoder, DamagedExtension) {
  ASSERT_TRUE(Libs().ok);
  // Damage across the end of the base data and the extension's header and
  // check word of one frame.
  auto damaged = [](int frame) {
    std::vector<uint8_t> s = FourChannelStream(4);
    // Frame 2 starts at 1536, so its bytes 1906 to 1935 change. XOR with a nonzero value alters
    // each byte whatever it held.
    for (size_t i = 370; i < 400; ++i) s[static_cast<size_t>(frame) * 768 + i] ^= 0x5A;
    return s;
  };
  // In the first frame: the stream is taken as plain stereo throughout.
  Pcm first = DecodeAll(Libs().dec, damaged(0), 4096, 4 * 9216);
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(first.channels, 2);
  // The form is settled by the first frame: the other three have intact extensions and still come
  // out as stereo.
  EXPECT_EQ(first.frames, 4);
  EXPECT_EQ(first.samples.size(), 4u * 1152 * 2);
  // Later: the two-programme form stops within the stream.
  Pcm later = DecodeAll(Libs().dec, damaged(2), 4096, 4 * 9216);
  EXPECT_EQ(later.error, 15);
  EXPECT_EQ(later.frames, 2);
}

TEST(WrapperHandles, FreedAndForeignHandlesAreRefused) {
  ASSERT_TRUE(Libs().ok);
  DecoderLibrary& d = Libs().dec;
  EncoderLibrary& e = Libs().enc;
  void* dh = d.init();
  void* eh = e.init();
  ASSERT_NE(dh, nullptr);
  ASSERT_NE(eh, nullptr);
  EXPECT_EQ(d.term(dh), 1);
  EXPECT_EQ(e.term(eh), 1);
  int local = 0;
  // dh has been freed and no init has run since, as a new handle might be given the same address.
  // &local was never a handle. With null for the other arguments, the handle must be refused
  // before they are used.
  for (void* bad : {dh, static_cast<void*>(&local), static_cast<void*>(nullptr)}) {
    EXPECT_EQ(d.term(bad), -1);
    EXPECT_EQ(d.reset(bad), -1);
    EXPECT_EQ(d.getFatalError(bad), -1);
    EXPECT_EQ(d.decode(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  }
  for (void* bad : {eh, static_cast<void*>(&local), static_cast<void*>(nullptr)}) {
    EXPECT_EQ(e.term(bad), 0);
    EXPECT_EQ(e.reset(bad, nullptr), 0);
    EXPECT_EQ(e.encode(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(e.flush(bad, nullptr, nullptr, nullptr), 0);
  }
}

}  // namespace
