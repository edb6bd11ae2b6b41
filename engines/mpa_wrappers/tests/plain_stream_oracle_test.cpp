// Plain MPEG audio streams from twolame, ffmpeg and lame through the decoder
// wrapper: the engine's own decode, sample for sample, and within the
// ISO/IEC 11172-4 bounds of ffmpeg's float decoders; and our four-channel
// stream's base pair through ffmpeg with its error checks on.
#include <gtest/gtest.h>

#include <cstring>

#include "audio_test_util.h"
#include "wrapper_library.h"

using namespace mpa_test;
using namespace mpa_wrap_test;

namespace {

// lib is loaded once, when ok is first initialised, so it must be declared before ok. The check
// runs on each call, so a failed load shows up in each test that uses the decoder.
DecoderLibrary& Decoder() {
  static DecoderLibrary lib;
  static bool ok = lib.load("mpadecwrap.dll");
  EXPECT_TRUE(ok);
  return lib;
}

std::string SourceWav(int rate, int channels) {
  const std::string expr = channels == 1 ? "0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)"
                                         : "0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)|"
                                           "0.3*sin(2*PI*(300+1500*t)*t)";
  return cached("wrap_src_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav",
                "ffmpeg -v error -y -f lavfi -i \"aevalsrc='" + expr +
                    "':s=" + std::to_string(rate) + ":d=1.5\" -c:a pcm_s16le {out}");
}

struct PlainCase {
  const char* name;
  const char* command;  // {in} the WAV, {out} the stream
  int rate, channels;
  const char* ffmpegDecoder;
};

// The rate and channel count choose the source WAV and steer the checks, so they must match what
// the command writes. With -t lame leaves out its tag frame, so that the stream holds audio frames
// only.
const PlainCase kPlain[] = {
    {"tl_48k_joint_192.mp2", "twolame --quiet -b 192 -m j {in} {out}", 48000, 2, "mp2float"},
    {"tl_32k_mono_64_crc.mp2", "twolame --quiet -b 64 -m m -p {in} {out}", 32000, 1, "mp2float"},
    {"ff_44k_stereo_256.mp2", "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 256k -f mp2 {out}", 44100,
     2, "mp2float"},
    {"lame_44k_cbr128.mp3", "lame --quiet -t -b 128 -m j {in} {out}", 44100, 2, "mp3float"},
    {"lame_48k_vbr.mp3", "lame --quiet -t -V 4 {in} {out}", 48000, 2, "mp3float"},
    {"lame_32k_mono.mp3", "lame --quiet -t -b 64 -m m {in} {out}", 32000, 1, "mp3float"},
};

// Searches from the start after each replacement, so value must not contain key, or the loop would
// not end.
std::string Replace(std::string s, const std::string& key, const std::string& value) {
  for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

class PlainThroughWrapper : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainThroughWrapper, EqualsTheEngineAndStaysWithinIsoBounds) {
  const PlainCase& c = GetParam();
  const std::string wav = SourceWav(c.rate, c.channels);
  ASSERT_FALSE(wav.empty());
  const std::string path =
      cached(std::string("wrap_") + c.name, Replace(c.command, "{in}", "'" + wav + "'"));
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> stream = read_bytes(path);
  // 4608 bytes is one stereo frame of 1152 samples, so a pass has room for eight.
  Pcm got = DecodeAll(Decoder(), stream, 1500, 8 * 4608);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.channels, c.channels);
  // The wrapper delivers one channel as two.
  std::vector<int16_t> first = Channel(got.samples, 2, 0);
  if (c.channels == 1) {
    EXPECT_EQ(first, Channel(got.samples, 2, 1));
  } else {
    first = got.samples;
  }
  Decoded engine = decode(stream);
  // A Layer III frame whose reservoir is not there yet gives silence here
  // and nothing from the engine: compare the ends.
  ASSERT_GE(first.size(), engine.pcm.size());
  // The assertion above keeps this start from falling before the vector. If the wrapper gave one
  // frame more than the engine, that first frame would be cut off here.
  const std::vector<int16_t> tail(first.end() - static_cast<ptrdiff_t>(engine.pcm.size()),
                                  first.end());
  EXPECT_TRUE(tail == engine.pcm) << c.name;
  std::vector<int16_t> ref = ffmpeg_decode(path, c.ffmpegDecoder, c.channels);
  ASSERT_FALSE(ref.empty());
  Diff d = compare(tail, ref, c.channels);
  // The reference may start some frames apart from the engine's output. While the rms is above 1,
  // skips of 1152, 2304 and 3456 are tried, and the last one tried must still meet the bounds
  // below.
  for (int skip = 1; skip <= 3 && d.rms > 1; ++skip)
    d = compare(tail, ref, c.channels, skip * 1152, 1152);
  EXPECT_LT(d.rms, 0.5) << c.name;
  EXPECT_LE(d.max_abs, 2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, PlainThroughWrapper, ::testing::ValuesIn(kPlain),
                         [](const auto& i) {
                           // lame_48k_vbr.mp3 becomes lame_48k_vbr_mp3, since gtest names take
                           // only letters, digits and underscores.
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

TEST(FourChannelOracle, FfmpegDecodesTheBasePairWithChecksOn) {
  EncoderLibrary enc;
  ASSERT_TRUE(enc.load("mpaencwrap.dll"));
  struct Case {
    int rate, kbps;
    bool crc;
  };
  for (const Case& c : {Case{48000, 256, true}, Case{44100, 384, false}, Case{32000, 192, true}}) {
    std::vector<int16_t> pcm = FourTones(c.rate, 1.0, 300, false);
    Coded coded = EncodeFour(enc, pcm, c.rate, c.kbps, c.crc);
    ASSERT_FALSE(coded.stream.empty());
    const std::string dir = std::string(HDTK_BINARY_DIR) + "/test_media/audio/";
    const std::string path = dir + "four_" + std::to_string(c.rate) + "_" + std::to_string(c.kbps) +
                             (c.crc ? "_crc" : "") + ".mp2";
    write_bytes(path, coded.stream);
    const std::string raw = path + ".s16", err = path + ".err";
    // At this log level ffmpeg reports only errors, and they go to the err file. It can meet a bad
    // frame and still exit with 0, so the file has to be checked as well as the exit status.
    const std::string cmd = "ffmpeg -v error -err_detect +crccheck -y -f mp3 -i '" + path +
                            "' -f s16le -ac 2 '" + raw + "' 2>'" + err + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(read_bytes(err).empty()) << path;
    std::vector<uint8_t> b = read_bytes(raw);
    std::vector<int16_t> dec(b.size() / 2);
    std::memcpy(dec.data(), b.data(), dec.size() * 2);
    std::vector<int16_t> ref;
    // The base pair is channels 0 and 1, the 300 and 600 Hz tones.
    for (size_t i = 0; i < pcm.size(); i += 4) {
      ref.push_back(pcm[i]);
      ref.push_back(pcm[i + 1]);
    }
    EXPECT_GT(snr_db(ref, dec, 2, 1200), 25) << path;
  }
}

}  // namespace
