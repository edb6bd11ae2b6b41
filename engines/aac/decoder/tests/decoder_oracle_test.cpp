// Our decoder against ffmpeg's on streams of ffmpeg's own AAC encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "bitstream/tests/crc_reference.h"
#include "decode_driver.h"
#include "dsp/kernels.h"
#include "hdtk_test/media.h"
#include "plat/cpu.h"

namespace {

// Links a channel code to ffmpeg's name for the layout. ffmpegChannel has one entry per plane, so
// its size is also the channel count.
struct Layout {
  const char* name;  // ffmpeg's layout name
  int32_t code;
  // ffmpeg channel of each of our planes
  std::vector<int32_t> ffmpegChannel;
};

// One encoder setting to test. The pns flag selects the comparison: by sample when false, by
// energy per frame when true.
struct Case {
  const char* label;
  Layout layout;
  int32_t rate;
  const char* bitrate;
  const char* extra;  // more encoder options
  bool pns;
};

const Layout kMono{"mono", 1, {0}};
const Layout kStereo{"stereo", 2, {0, 1}};
// ffmpeg orders FL FR FC LFE BL BR (SL SR); our planes follow the elements.
const Layout k30{"3.0", 3, {2, 0, 1}};
const Layout k40{"4.0", 4, {2, 0, 1, 3}};
const Layout k50{"5.0", 5, {2, 0, 1, 3, 4}};
// Plane 0 is the centre, ffmpeg's channel 2; then come front left and right, the back pair, and
// the LFE last.
const Layout k51{"5.1", 6, {2, 0, 1, 4, 5, 3}};
const Layout k71{"7.1", 7, {2, 0, 1, 6, 7, 4, 5, 3}};

std::string sourceFor(const Case& c) {
  // Distinct tones per channel plus a little noise, so that a channel mix-up
  // or a dropped band shows.
  std::string s = "-f lavfi -i \"aevalsrc=";
  const int n = static_cast<int>(c.layout.ffmpegChannel.size());
  for (int ch = 0; ch < n; ++ch) {
    if (ch) s += "|";
    // Channel 0 gets 220 and 3100 Hz, channel 2 gets 660 and 4500 Hz. The upper tone sounds only
    // in the first quarter second of each half second, so the stream has sharp onsets as well as
    // steady parts. The comma is escaped because ffmpeg would otherwise take it as the end of the
    // filter.
    s += "0.3*sin(" + std::to_string(220 * (ch + 1)) + "*2*PI*t)+0.1*sin(" +
         std::to_string(3100 + 700 * ch) + "*2*PI*t)*lt(mod(t\\,0.5)\\,0.25)";
  }
  s += ":s=" + std::to_string(c.rate) + ":d=1.5:c=" + c.layout.name + "\"";
  return s;
}

class DecoderOracle : public ::testing::TestWithParam<Case> {};

// Encodes a synthetic source with ffmpeg, decodes it with both decoders and compares the results.
// Sample values are checked directly unless the encoder may have used noise substitution.
TEST_P(DecoderOracle, MatchesFfmpegShiftedByOneFrame) {
  const Case& c = GetParam();
  const auto file = hdtk_test::ffmpegMedia(
      std::string("aac_dec/") + c.label + ".aac",
      sourceFor(c) + " -c:a aac -b:a " + c.bitrate + " " + c.extra + " -f adts");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  // Guards against a stream too short to mean anything. The tightest case is 8000 Hz, where 1.5
  // seconds are 12000 samples, a little under 12 frames.
  ASSERT_GT(frames.size(), 10u);
  std::vector<std::vector<uint8_t>> blocks;
  for (const auto& f : frames) blocks.push_back(f.payload);
  aac_dec_config cfg{};
  cfg.profile = frames[0].profile;
  cfg.sampling_index = frames[0].samplingIndex;
  cfg.channel_config = frames[0].channelConfig;
  const DecodeRun run = decodeBlocks(cfg, blocks);
  ASSERT_EQ(run.createCode, 0);
  ASSERT_EQ(run.firstFailure, 0);
  ASSERT_EQ(run.code, c.layout.code);
  // An output frame overlaps two successive blocks, so n blocks give n - 1 frames.
  EXPECT_EQ(run.frames, static_cast<int32_t>(frames.size()) - 1);
  int32_t ffChannels = 0;
  const auto ref = ffmpegDecodeFloat(file, &ffChannels);
  ASSERT_EQ(ffChannels, run.channels);
  // ffmpeg's samples are interleaved; this is the length of one channel.
  const size_t refFrames = ref.size() / ffChannels;
  // Ours is ffmpeg's output one frame later: sample i of ours is sample
  // i + 1024 of ffmpeg's.
  constexpr size_t kShift = 1024;
  double sumSq = 0, peak = 0;
  size_t count = 0;
  for (int32_t p = 0; p < run.channels; ++p) {
    const int32_t ch = c.layout.ffmpegChannel[p];
    const auto& ours = run.planes[p];
    for (size_t i = 0; i < ours.size() && i + kShift < refFrames; ++i) {
      // In a stereo stream, sample 0 of the plane that maps to channel 1 is compared with ref[1024
      // * 2 + 1].
      const double d = ours[i] - ref[(i + kShift) * ffChannels + ch];
      sumSq += d * d;
      peak = std::max(peak, std::fabs(d));
      ++count;
    }
  }
  // Without this an empty overlap would pass every limit below.
  ASSERT_GT(count, 0u);
  const double rms = std::sqrt(sumSq / count);
  RecordProperty("rms", std::to_string(rms));
  RecordProperty("peak", std::to_string(peak));
  if (!c.pns) {
    // 2^-15 / sqrt(12), about 8.8e-6, is the RMS error of rounding to steps of 2^-15, the step of
    // 16-bit audio. The error is pooled over all planes.
    EXPECT_LE(rms, std::ldexp(1.0, -15) / std::sqrt(12.0)) << c.label;
    // Two such steps, about 6.1e-5, for the single worst sample.
    EXPECT_LE(peak, std::ldexp(1.0, -14)) << c.label;
  } else {
    // The two decoders' noise differs sample by sample; its energy must not.
    for (int32_t p = 0; p < run.channels; ++p) {
      const int32_t ch = c.layout.ffmpegChannel[p];
      const auto& ours = run.planes[p];
      // Only frames complete in both decodes are compared.
      for (size_t f = 0; (f + 1) * 1024 <= ours.size() && (f + 1) * 1024 + kShift <= refFrames;
           ++f) {
        double eo = 0, er = 0;
        for (size_t i = f * 1024; i < (f + 1) * 1024; ++i) {
          eo += double(ours[i]) * ours[i];
          const double r = ref[(i + kShift) * ffChannels + ch];
          er += r * r;
        }
        // Frames with a mean square below 1e-6, that is under -60 dB, are skipped: the ratio would
        // say little there and could divide by zero.
        if (er < 1e-6 * 1024) continue;
        // One decibel either way allows an energy ratio between about 0.79 and 1.26.
        EXPECT_NEAR(10 * std::log10(eo / er), 0.0, 1.0)
            << c.label << " plane " << p << " frame " << f;
      }
    }
  }
  std::printf("%s: rms %.3g peak %.3g\n", c.label, rms, peak);
}

// The pns flag must agree with the encoder option. A case marked false needs "-aac_pns 0", since
// substituted noise could never match by sample; the last three leave the encoder's default in
// place.
const Case kCases[] = {
    {"mono48", kMono, 48000, "96k", "-aac_pns 0", false},
    {"stereo44", kStereo, 44100, "128k", "-aac_pns 0", false},
    {"c30", k30, 48000, "192k", "-aac_pns 0", false},
    {"c40", k40, 48000, "256k", "-aac_pns 0", false},
    {"c50", k50, 48000, "320k", "-aac_pns 0", false},
    {"c51", k51, 48000, "384k", "-aac_pns 0", false},
    {"c71", k71, 48000, "512k", "-aac_pns 0", false},
    {"r8low", kStereo, 8000, "16k", "-aac_pns 0", false},
    {"r11high", kStereo, 11025, "64k", "-aac_pns 0", false},
    {"r16low", kMono, 16000, "16k", "-aac_pns 0", false},
    {"r22high", kStereo, 22050, "96k", "-aac_pns 0", false},
    {"r32low", kStereo, 32000, "32k", "-aac_pns 0", false},
    {"r64high", kStereo, 64000, "256k", "-aac_pns 0", false},
    {"r88low", kMono, 88200, "64k", "-aac_pns 0", false},
    {"r96high", kStereo, 96000, "320k", "-aac_pns 0", false},
    {"r44low", kStereo, 44100, "48k", "-aac_pns 0", false},
    {"pnsStereo44low", kStereo, 44100, "48k", "", true},
    {"pnsMono32", kMono, 32000, "32k", "", true},
    {"pns51", k51, 48000, "192k", "", true},
};

// The label becomes part of the test name, so it has to be unique and made of letters and digits.
// It also names the media file.
INSTANTIATE_TEST_SUITE_P(Streams, DecoderOracle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

std::filesystem::path stream(const std::string& name, const std::string& args) {
  return hdtk_test::ffmpegMedia("aac_dec/" + name + ".aac", args + " -f adts");
}

std::vector<std::vector<uint8_t>> payloads(const std::vector<AdtsFrame>& frames) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& f : frames) out.push_back(f.payload);
  return out;
}

// Suits streams whose header names the channel layout. With a channel configuration of 0 the
// layout comes from a program config element, and the config must be built as in the next test.
aac_dec_config configOf(const AdtsFrame& f) {
  aac_dec_config cfg{};
  cfg.profile = f.profile;
  cfg.sampling_index = f.samplingIndex;
  cfg.channel_config = f.channelConfig;
  return cfg;
}

// Left is a steady 330 Hz tone; right is 550 Hz, sounding for the first 0.1 s of every 0.3 s, so
// the two channels differ strongly over time.
const char* kTone2 =
    "-f lavfi -i "
    "\"aevalsrc=0.4*sin(330*2*PI*t)|0.3*sin(550*2*PI*t)*lt(mod(t\\,0.3)\\,0.1):s=48000:d=1\"";

// Checks layouts described inside the stream instead of by a header code. Two of them get codes
// above 7, which no three-bit header field could carry, and two must be refused when the decoder
// is created.
TEST(AacDecoderStreams, ProgramConfigElementLayouts) {
  struct Row {
    const char* name;
    const char* layout;
    int32_t channels;
    aac_error_code expected;
    int32_t code;
  };
  const Row rows[] = {
      {"pce_mono", "mono", 1, 0, 1},
      {"pce_stereo", "stereo", 2, 0, 2},
      {"pce_30back", "3.0(back)", 3, 0, 8},
      {"pce_quad", "quad", 4, 0, 9},
      {"pce_21", "2.1", 3, AAC_ERR_UNSUPPORTED, 0},
      {"pce_51side", "5.1(side)", 6, AAC_ERR_UNSUPPORTED, 0},
  };
  for (const Row& r : rows) {
    std::string pan = std::string("pan=") + r.layout;
    // Every channel gets the same tone, so plane p can be compared with ffmpeg's channel p without
    // an order table.
    for (int c = 0; c < r.channels; ++c) pan += "|c" + std::to_string(c) + "=c0";
    const auto file = stream(std::string(r.name) + "_nopns",
                             "-f lavfi -i \"sine=f=500:r=48000:d=0.5\" -af \"" + pan +
                                 "\" -c:a aac -aac_pce 1 -aac_pns 0 -b:a 128k");
    ASSERT_FALSE(file.empty()) << r.name;
    const auto frames = splitAdts(hdtk_test::readFile(file));
    ASSERT_GT(frames.size(), 5u);
    // Confirms that the encoder really left the layout to the program config element; otherwise
    // the test would exercise the ordinary path.
    EXPECT_EQ(frames[0].channelConfig, 0) << r.name;
    aac_dec_config cfg{};
    const auto& first = frames[0].payload;
    cfg.skip_bits = 3;  // the element identifier of the PCE
    cfg.element_length = static_cast<int32_t>(first.size());
    // Points into frames[0], which has to stay alive while the decoder is created. The same
    // payload is decoded again as the first block.
    cfg.element_bytes = first.data();
    const DecodeRun run = decodeBlocks(cfg, payloads(frames));
    EXPECT_EQ(run.createCode, r.expected) << r.name;
    // For a refused layout decodeBlocks() returns before any decoding, so there are no planes to
    // compare.
    if (r.expected) continue;
    EXPECT_EQ(run.code, r.code) << r.name;
    EXPECT_EQ(run.firstFailure, 0) << r.name;
    int32_t ffChannels = 0;
    const auto ref = ffmpegDecodeFloat(file, &ffChannels);
    ASSERT_EQ(ffChannels, r.channels);
    double peak = 0;
    for (int32_t p = 0; p < run.channels; ++p)
      for (size_t i = 0; i < run.planes[p].size() && (i + 1024) * ffChannels < ref.size(); ++i)
        peak =
            std::max(peak, double(std::fabs(run.planes[p][i] - ref[(i + 1024) * ffChannels + p])));
    EXPECT_LE(peak, std::ldexp(1.0, -14)) << r.name;
  }
}

// Decodes one stream with the plain kernels and again with those chosen for this CPU. The kernel
// tables are global, so no other decoder may run meanwhile.
TEST(AacDecoderStreams, PlainAndSse2LevelsAgree) {
  const auto file = stream("levels", std::string(kTone2) + " -c:a aac -b:a 128k");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  // Copies of both tables, to be put back once the two runs are done.
  const aac_transform_kernels savedT = aac_transforms;
  const aac_vector_kernels savedV = aac_vectors;
  aacTransformInitPlain(&aac_transforms);
  aacVectorInitPlain(&aac_vectors);
  const DecodeRun plain = decodeBlocks(configOf(frames[0]), payloads(frames));
  const aac_transform_fn plainDct = aac_transforms.dct4_1024;
  aacTransformInit(plat::detectedCpuLevel(), &aac_transforms);
  aacVectorInit(plat::detectedCpuLevel(), &aac_vectors);
  // If the CPU-specific setup had kept the plain transform, the comparison would prove nothing.
  EXPECT_NE(aac_transforms.dct4_1024, plainDct);
  const DecodeRun simd = decodeBlocks(configOf(frames[0]), payloads(frames));
  // Restored before the assertions below, because a failing ASSERT leaves the function at once and
  // later tests would inherit the changed kernels.
  aac_transforms = savedT;
  aac_vectors = savedV;
  ASSERT_EQ(plain.planes.size(), simd.planes.size());
  double peak = 0;
  for (size_t p = 0; p < plain.planes.size(); ++p) {
    ASSERT_EQ(plain.planes[p].size(), simd.planes[p].size());
    for (size_t i = 0; i < plain.planes[p].size(); ++i)
      peak = std::max(peak, double(std::fabs(plain.planes[p][i] - simd.planes[p][i])));
  }
  std::printf("plain vs SSE2 peak %.3g\n", peak);
  // About 9.5e-7. The bound is not zero, since vector code may add and round in a different order.
  EXPECT_LE(peak, std::ldexp(1.0, -20));
}

// Decodes one stream with unit gains and with gains 2, 0 and 1, which shows that each gain acts on
// its own plane and on no other.
TEST(AacDecoderStreams, GainsScaleSilenceAndShare) {
  const auto file = stream("gains3",
                           "-f lavfi -i \"sine=f=700:r=48000:d=0.5\" -af "
                           "\"pan=3.0|c0=c0|c1=0.5*c0|c2=0.25*c0\" -c:a aac -b:a 128k");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  const float unit[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const float gains[8] = {2.0f, 0.0f, 1.0f, 1, 1, 1, 1, 1};
  const DecodeRun a = decodeBlocks(configOf(frames[0]), payloads(frames), unit);
  const DecodeRun b = decodeBlocks(configOf(frames[0]), payloads(frames), gains);
  ASSERT_EQ(a.channels, 3);
  for (size_t i = 0; i < a.planes[0].size(); ++i) {
    // Exact equality is fair: doubling a float changes only its exponent, so the scaled windows,
    // the products and their sums all come out exactly doubled.
    ASSERT_EQ(b.planes[0][i], 2.0f * a.planes[0][i]);
    // A negative zero passes as well, because it compares equal to 0.0f.
    ASSERT_EQ(b.planes[1][i], 0.0f);
    // Planes 1 and 2 form the channel pair, so silencing one half must leave the other untouched.
    ASSERT_EQ(b.planes[2][i], a.planes[2][i]);
  }
}

// Runs two decoders at once, on streams with different sample rates and content, and expects
// exactly the output of separate runs. This covers state that the decoders share, such as the
// kernel and window tables; the noise generator's state belongs to each decoder.
TEST(AacDecoderStreams, TwoThreadsGiveWhatEachGivesAlone) {
  const auto f1 = stream("thread_a", std::string(kTone2) + " -c:a aac -b:a 96k");
  const auto f2 =
      stream("thread_b", "-f lavfi -i \"anoisesrc=d=1:r=44100:a=0.3\" -c:a aac -b:a 64k");
  ASSERT_FALSE(f1.empty());
  ASSERT_FALSE(f2.empty());
  const auto s1 = splitAdts(hdtk_test::readFile(f1));
  const auto s2 = splitAdts(hdtk_test::readFile(f2));
  const DecodeRun alone1 = decodeBlocks(configOf(s1[0]), payloads(s1));
  const DecodeRun alone2 = decodeBlocks(configOf(s2[0]), payloads(s2));
  DecodeRun t1, t2;
  // Each thread writes only its own result, and the results are read only after both joins.
  std::thread a([&] { t1 = decodeBlocks(configOf(s1[0]), payloads(s1)); });
  std::thread b([&] { t2 = decodeBlocks(configOf(s2[0]), payloads(s2)); });
  a.join();
  b.join();
  EXPECT_EQ(t1.planes, alone1.planes);
  EXPECT_EQ(t2.planes, alone2.planes);
}

// Remuxes without re-encoding, so the access units in the MP4 should be the ADTS payloads without
// their headers, and the decoded planes must be identical.
TEST(AacDecoderStreams, RawBlocksFromMp4DecodeLikeAdtsPayloads) {
  const auto adts = stream("mp4src", std::string(kTone2) + " -c:a aac -b:a 128k");
  ASSERT_FALSE(adts.empty());
  const auto mp4 = hdtk_test::ffmpegMedia(
      "aac_dec/mp4src.mp4", "-i " + hdtk_test::shellQuote(adts.string()) + " -c copy");
  ASSERT_FALSE(mp4.empty());
  // The data muxer writes the packets back to back with no boundaries, which is why their sizes
  // are queried separately.
  const auto raw =
      hdtk_test::ffmpegMedia("aac_dec/mp4src.raw", "-i " + hdtk_test::shellQuote(mp4.string()) +
                                                       " -map 0:a -c copy -f data");
  ASSERT_FALSE(raw.empty());
  std::string sizes;
  ASSERT_EQ(hdtk_test::runCommand(
                "ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 " +
                    hdtk_test::shellQuote(mp4.string()),
                &sizes),
            0);
  const auto bytes = hdtk_test::readFile(raw);
  std::vector<std::vector<uint8_t>> blocks;
  size_t pos = 0;
  // Walks the size list line by line: for "371\n402\n" the first pass cuts bytes 0 to 370 and
  // moves to offset 4, the second cuts the next 402.
  for (size_t at = 0; at < sizes.size();) {
    const size_t next = sizes.find('\n', at);
    const size_t n = std::stoul(sizes.substr(at, next - at));
    ASSERT_LE(pos + n, bytes.size());
    blocks.emplace_back(bytes.begin() + pos, bytes.begin() + pos + n);
    pos += n;
    // A last line without a newline ends the loop.
    at = next == std::string::npos ? sizes.size() : next + 1;
  }
  const auto frames = splitAdts(hdtk_test::readFile(adts));
  ASSERT_EQ(blocks.size(), frames.size());
  // Both runs use the ADTS header's configuration, so only the blocks can cause a difference.
  const DecodeRun fromMp4 = decodeBlocks(configOf(frames[0]), blocks);
  const DecodeRun fromAdts = decodeBlocks(configOf(frames[0]), payloads(frames));
  EXPECT_EQ(fromMp4.firstFailure, 0);
  EXPECT_EQ(fromMp4.planes, fromAdts.planes);
}

// Uses the element lists reported during decoding to compute ADTS checksums, first against a
// reference implementation and then through ffmpeg's own CRC check.
TEST(AacDecoderStreams, CrcOfTheElementListProtectsAdtsFrames) {
  const auto file = stream("crcsrc", std::string(kTone2) + " -c:a aac -b:a 128k");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  std::vector<AacElementList> lists;
  const DecodeRun run = decodeBlocks(configOf(frames[0]), payloads(frames), nullptr, 0, &lists);
  ASSERT_EQ(run.firstFailure, 0);
  // One list per block is needed, since lists[i] is paired with frames[i] below; the flush call
  // must not add one.
  ASSERT_EQ(lists.size(), frames.size());
  // Rewrite every frame with protection_absent 0 and the CRC of its header
  // and of the protected bits of its elements.
  std::vector<uint8_t> out;
  std::vector<std::vector<uint8_t>> protectedPayloads;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> h = frames[i].header;
    // The rewrite assumes headers without a CRC, hence seven bytes.
    ASSERT_EQ(h.size(), 7u);
    // Clears the protection_absent bit, which announces that two CRC bytes follow the header.
    h[1] &= 0xFE;
    // The frame length counts the header, the CRC and the payload. It is put back into the 13-bit
    // field that splitAdts() reads: 380 becomes 0, 47 and 4, because 47 * 8 + 4 = 380.
    const size_t length = 9 + frames[i].payload.size();
    h[3] = static_cast<uint8_t>((h[3] & 0xFC) | (length >> 11));
    h[4] = static_cast<uint8_t>(length >> 3);
    h[5] = static_cast<uint8_t>((h[5] & 0x1F) | ((length & 7) << 5));
    // Computed only after the header edits, because the checksum covers the changed bits. The
    // result is the starting value for the elements.
    uint32_t crc = aac_calc_crc_bytes(0xFFFF, 7, h.data());
    crc_reference::List list;
    list.l = lists[i];
    EXPECT_EQ(aac_calc_crc_syn_elems(crc, &lists[i], frames[i].payload.data()),
              crc_reference::reference(crc, list, frames[i].payload));
    crc = aac_calc_crc_syn_elems(crc, &lists[i], frames[i].payload.data());
    out.insert(out.end(), h.begin(), h.end());
    // Stored high byte first, between header and payload.
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    out.insert(out.end(), frames[i].payload.begin(), frames[i].payload.end());
  }
  const auto rewritten = hdtk_test::mediaDir() / "aac_dec" / "crc_rewritten.aac";
  hdtk_test::writeFileAtomic(rewritten, out);
  const auto checked = rewritten.string() + ".f32";
  // With crccheck and explode a checksum mismatch makes ffmpeg fail, so an exit code of 0 means
  // that the checksums were accepted.
  ASSERT_EQ(hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -y -err_detect "
                                  "crccheck+explode -i " +
                                  hdtk_test::shellQuote(rewritten.string()) + " -f f32le " +
                                  hdtk_test::shellQuote(checked)),
            0);
  int32_t channels = 0;
  const auto plain = ffmpegDecodeFloat(file, &channels);
  const auto crcBytes = hdtk_test::readFile(checked);
  ASSERT_EQ(crcBytes.size(), plain.size() * 4);
  // The audio must also be bit for bit that of the unprotected file, which shows that the rewrite
  // left the payloads intact.
  EXPECT_EQ(std::memcmp(crcBytes.data(), plain.data(), crcBytes.size()), 0);
}

// Streams of a second encoder, voaacenc through GStreamer.
TEST(AacDecoderStreams, SecondEncoderStreamsMatchFfmpeg) {
  // The encoder is optional on a test machine, so its absence skips the test instead of failing
  // it.
  if (hdtk_test::runCommand("gst-inspect-1.0 voaacenc > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's voaacenc is not installed (scripts/setup-deps)";
  for (int channels : {1, 2}) {
    // The generator runs a GStreamer pipeline into a temporary path and reports success only on
    // exit code 0; a failure shows up as an empty path below.
    const auto file = hdtk_test::cachedFile(
        hdtk_test::mediaDir() / "aac_dec" / ("voaacenc_" + std::to_string(channels) + ".aac"),
        [&](const std::filesystem::path& tmp) {
          return hdtk_test::runCommand(
                     "gst-launch-1.0 -q audiotestsrc num-buffers=60 wave=sine freq=523 ! "
                     "audio/x-raw,rate=44100,channels=" +
                     std::to_string(channels) +
                     " ! voaacenc bitrate=96000 ! aacparse ! audio/mpeg,stream-format=adts ! "
                     "filesink location=" +
                     hdtk_test::shellQuote(tmp.string())) == 0;
        });
    ASSERT_FALSE(file.empty());
    const auto frames = splitAdts(hdtk_test::readFile(file));
    ASSERT_GT(frames.size(), 10u);
    const DecodeRun run = decodeBlocks(configOf(frames[0]), payloads(frames));
    ASSERT_EQ(run.firstFailure, 0);
    ASSERT_EQ(run.channels, channels);
    int32_t ffChannels = 0;
    const auto ref = ffmpegDecodeFloat(file, &ffChannels);
    ASSERT_EQ(ffChannels, channels);
    double sumSq = 0, peak = 0;
    size_t count = 0;
    for (int32_t p = 0; p < channels; ++p)
      for (size_t i = 0; i < run.planes[p].size() && (i + 1024) * channels < ref.size(); ++i) {
        // For one or two channels the plane order equals ffmpeg's, so p serves as the channel
        // index. The shift of 1024 samples is the same as for ffmpeg's encoder.
        const double d = run.planes[p][i] - ref[(i + 1024) * channels + p];
        sumSq += d * d;
        peak = std::max(peak, std::fabs(d));
        ++count;
      }
    ASSERT_GT(count, 0u);
    // The same limits as for ffmpeg's own streams without noise substitution.
    EXPECT_LE(std::sqrt(sumSq / count), std::ldexp(1.0, -15) / std::sqrt(12.0));
    EXPECT_LE(peak, std::ldexp(1.0, -14));
  }
}

}  // namespace
