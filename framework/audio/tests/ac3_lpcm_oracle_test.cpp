// AC-3 and LPCM audio of ffmpeg-made sources decoded the way a job does it,
// against ffmpeg's own decode after the job's start alignment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/ac3_decoder.h"
#include "audio/decoded_audio_format.h"
#include "audio/lpcm_decoder.h"
#include "hdtk_test/media.h"
#include "job_decode.h"

namespace {

using audio_test::Decoded;
using audio_test::DecodeLikeAJob;
using hdtk_test::ffmpegMedia;
using hdtk_test::shellQuote;

const std::string kVideo = "-f lavfi -i testsrc2=size=352x288:rate=25 ";

// One tone per speaker, in the channel order of the layout.
std::string Tones(const char* layout, const char* freqs, int rate) {
  // For "stereo", "300,500" and 48000 this builds 0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t) with
  // :c=stereo:s=48000; aevalsrc takes one expression per channel, separated by bars.
  std::string exprs;
  for (const char* f = freqs; *f;) {
    const char* end = strchr(f, ',');
    std::string one(f, end ? end - f : strlen(f));
    if (!exprs.empty()) exprs += "|";
    exprs += "0.3*sin(2*PI*" + one + "*t)";
    // After the last frequency f lands on the terminator, which ends the loop.
    f = end ? end + 1 : f + strlen(f);
  }
  return "-f lavfi -i \"aevalsrc=" + exprs + ":c=" + layout + ":s=" + std::to_string(rate) + "\" ";
}

// Decodes the first audio track with ffmpeg to headerless samples of the given format. The
// cons_noisegen option stands before -i so that it applies to the decoder, where it makes the AC-3
// noise filling repeatable.
std::vector<uint8_t> FfmpegPcm(const std::filesystem::path& src, const char* format) {
  auto out = ffmpegMedia(src.filename().string() + "." + format,
                         "-cons_noisegen 1 -i " + shellQuote(src.string()) +
                             " -map 0:a:0 -c:a pcm_" + format + " -f " + format);
  return hdtk_test::readFile(out);
}

// Frames of the start alignment: silence we put first, or frames we dropped.
int32_t RelCnt(const Decoded& d) {
  // The offset counts 90 kHz ticks: 9000 ticks at 48000 Hz are 4800 frames. A negative result is
  // the silence put first, a positive one the frames dropped; the division truncates toward zero.
  return static_cast<int32_t>(d.avStartOffset * int64_t(d.wave.samplesPerSec) / 90000);
}

// Power of one frequency in channel ch of interleaved samples, by the Goertzel recurrence. It is
// not scaled by the sample count, so compare results only over the same samples.
double Goertzel(const std::vector<float>& x, size_t channels, size_t ch, double freq, double rate) {
  const double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = ch; i < x.size(); i += channels) {
    const double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Copies the bytes instead of casting the pointer, which keeps clear of alignment and aliasing
// rules; a tail shorter than four bytes is dropped.
std::vector<float> Floats(const std::vector<uint8_t>& b) {
  std::vector<float> f(b.size() / 4);
  memcpy(f.data(), b.data(), f.size() * 4);
  return f;
}

struct Layout {
  const char* name;      // ffmpeg layout
  const char* freqs;     // per source channel, ffmpeg order
  const char* expected;  // per delivered channel, our order
  int channels;
};

// The full layout of each source, in the delivered order L R C LFE Ls Rs;
// a single surround stands in the Ls place, LFE before it.
TEST(Ac3JobDecode, EachChannelCarriesItsSpeaker) {
  const Layout layouts[] = {
      {"5.1", "300,500,700,60,1100,1300", "300,500,700,60,1100,1300", 6},
      {"mono", "700", "700", 1},
      {"stereo", "300,500", "300,500", 2},
      {"3.0", "300,500,700", "300,500,700", 3},
      {"3.0(back)", "300,500,1100", "300,500,1100", 3},
      {"4.0", "300,500,700,1100", "300,500,700,1100", 4},
      {"quad", "300,500,1100,1300", "300,500,1100,1300", 4},
  };
  for (const Layout& l : layouts) {
    std::string name = std::string("ac3_tones_") + l.name + ".ts";
    // Keeps parentheses out of the file name: "3.0(back)" gives ac3_tones_3.0_back_.ts.
    for (char& c : name) {
      if (c == '(' || c == ')') c = '_';
    }
    auto src = ffmpegMedia(name, kVideo + Tones(l.name, l.freqs, 48000) +
                                     "-t 1 -c:v mpeg2video -c:a ac3 -b:a 384k -f mpegts");
    ASSERT_FALSE(src.empty()) << l.name;
    // 32 bits deliver float samples, which Floats can read without conversion.
    Decoded d = DecodeLikeAJob(src, 0, StartAc3Decoder, StopAc3Decoder, 32);
    ASSERT_EQ(d.probeResult, 1) << l.name;
    ASSERT_EQ(d.result, 1) << l.name;
    ASSERT_EQ(d.wave.channels, l.channels) << l.name;
    std::vector<float> x = Floats(d.pcm);
    // One second should give about 48000 frames; 20000 are enough to tell apart tones that lie at
    // least 200 Hz from each other.
    ASSERT_GT(x.size(), size_t(20000) * l.channels) << l.name;
    std::vector<double> freqs;
    for (const char* f = l.expected; *f;) {
      freqs.push_back(atof(f));
      const char* end = strchr(f, ',');
      f = end ? end + 1 : f + strlen(f);
    }
    // Each channel is measured against all six tones, even those its source lacks, and the
    // strongest one names the speaker it carries. In "3.0(back)" the third channel must answer to
    // 1100, not to the centre's 700.
    const double all[6] = {300, 500, 700, 60, 1100, 1300};
    for (int ch = 0; ch < l.channels; ++ch) {
      double best = 0, bestPower = -1;
      for (double f : all) {
        const double p = Goertzel(x, l.channels, ch, f, 48000);
        if (p > bestPower) {
          bestPower = p;
          best = f;
        }
      }
      EXPECT_EQ(best, freqs[ch]) << l.name << " channel " << ch;
    }
  }
}

// One decode to compare. Empty args mean that the file of the row before is used again, here to
// deliver the same 5.1 source at 24 and 32 bits.
struct Source {
  const char* name;
  std::string args;
  int32_t audioMode;
  int32_t bits;
  int channels;
  int rate;
};

// At full layout (or at the stereo of AudioMode 1 from a stereo source) the
// delivered PCM is ffmpeg's decode after the alignment: 16 bits equal to its
// s16, 24 and 32 bits within 90 dB of its float.
TEST(Ac3JobDecode, DeliveredPcmIsFfmpegsDecode) {
  const std::string tones51 = Tones("5.1", "300,500,700,60,1100,1300", 48000);
  const Source sources[] = {
      {"ac3_51.ts", kVideo + tones51 + "-t 2 -c:v mpeg2video -c:a ac3 -b:a 448k -f mpegts", 0, 16,
       6, 48000},
      {"ac3_51.ts", "", 0, 24, 6, 48000},
      {"ac3_51.ts", "", 0, 32, 6, 48000},
      {"ac3_20.vob",
       kVideo + Tones("stereo", "300,500", 48000) +
           "-t 2 -c:v mpeg2video -c:a ac3 -b:a 192k -f vob",
       1, 16, 2, 48000},
      {"ac3_44k.ts",
       kVideo + Tones("stereo", "300,500", 44100) +
           "-t 2 -c:v mpeg2video -c:a ac3 -b:a 192k -f mpegts",
       1, 16, 2, 44100},
      {"ac3_32k.ts",
       kVideo + Tones("stereo", "300,500", 32000) +
           "-t 2 -c:v mpeg2video -c:a ac3 -b:a 96k -f mpegts",
       1, 16, 2, 32000},
  };
  // Declared outside the loop because rows with empty args rely on the path left by an earlier
  // row; the first row must therefore have args.
  std::filesystem::path src;
  for (const Source& s : sources) {
    if (!s.args.empty()) src = ffmpegMedia(s.name, s.args);
    ASSERT_FALSE(src.empty()) << s.name;
    Decoded d = DecodeLikeAJob(src, s.audioMode, StartAc3Decoder, StopAc3Decoder, s.bits);
    ASSERT_EQ(d.probeResult, 1) << s.name;
    ASSERT_EQ(d.startResult, 1) << s.name;
    EXPECT_EQ(d.result, 1) << s.name;
    ASSERT_EQ(d.wave.channels, s.channels) << s.name;
    EXPECT_EQ(d.wave.samplesPerSec, uint32_t(s.rate)) << s.name;
    // One side skips its extra frames. With rel -480 and 5.1 at 16 bits, a frame is 12 bytes and
    // our first 5760 bytes are silence; with rel 480 the reference skips 5760 bytes instead.
    const int32_t rel = RelCnt(d);
    const size_t frame = size_t(s.channels) * (s.bits / 8);
    const size_t oursFrom = rel < 0 ? size_t(-rel) * frame : 0;
    // The reference is s16 or float, so for 24 bits its frame is larger than ours: 24 bytes
    // against 18 for six channels.
    const size_t refFrame = size_t(s.channels) * (s.bits == 16 ? 2 : 4);
    const size_t refFrom = rel > 0 ? size_t(rel) * refFrame : 0;
    for (size_t i = 0; i < oursFrom; ++i) ASSERT_EQ(d.pcm[i], 0) << s.name;
    if (s.bits == 16) {
      std::vector<uint8_t> ref = FfmpegPcm(src, "s16le");
      // The sizes must match before std::equal runs, since it takes the length from our side and
      // would read past a shorter reference.
      ASSERT_EQ(d.pcm.size() - oursFrom, ref.size() - refFrom) << s.name;
      EXPECT_TRUE(std::equal(d.pcm.begin() + oursFrom, d.pcm.end(), ref.begin() + refFrom))
          << s.name;
      continue;
    }
    std::vector<float> ref = Floats(FfmpegPcm(src, "f32le"));
    const size_t frames = (d.pcm.size() - oursFrom) / frame;
    ASSERT_EQ(frames, ref.size() / s.channels - refFrom / refFrame) << s.name;
    double sig = 0, err = 0;
    for (size_t i = 0; i < frames * s.channels; ++i) {
      const uint8_t* p = d.pcm.data() + oursFrom + i * (s.bits / 8);
      float v;
      if (s.bits == 32) {
        memcpy(&v, p, 4);
      } else {
        // Little-endian 24 bits, with the sign taken from the top byte: FF FF FF gives 255 + 65280
        // - 65536 = -1, then scaled by 2^23 to the range of the float reference.
        v = float(p[0] | (p[1] << 8) | (int8_t(p[2]) * 65536)) / 8388608.0f;
      }
      // refFrom counts bytes, so a quarter of it is the index of the first float to compare.
      const float r = ref[refFrom / 4 + i];
      sig += double(r) * r;
      err += double(v - r) * (v - r);
    }
    // 90 dB means a signal energy 10^9 times that of the error. An exact match would divide by
    // zero, so it counts as 200 dB.
    EXPECT_GE(err == 0 ? 200 : 10 * std::log10(sig / err), 90.0) << s.name << " " << s.bits;
  }
}

// The formats the AudioModes ask for, probed from a 3/2+LFE stream.
TEST(Ac3JobDecode, AudioModesNarrowTheFormat) {
  auto src = ffmpegMedia("ac3_51.ts", kVideo + Tones("5.1", "300,500,700,60,1100,1300", 48000) +
                                          "-t 2 -c:v mpeg2video -c:a ac3 -b:a 448k -f mpegts");
  ASSERT_FALSE(src.empty());
  Decoded four = DecodeLikeAJob(src, 4, StartAc3Decoder, StopAc3Decoder);
  ASSERT_EQ(four.probeResult, 1);
  EXPECT_EQ(four.format.sourceChannelCount, 6);
  EXPECT_EQ(four.format.sourceBitRate, 448000);
  EXPECT_EQ(four.format.channelCount, 6);
  EXPECT_EQ(four.wave.formatTag, kWaveFormatExtensible);
  // Six speakers, one bit each: the low six bits make 63.
  EXPECT_EQ(four.wave.channelMask, 63u);
  EXPECT_EQ(four.wave.avgBytesPerSec, 48000u * 2 * 6);  // the PcmQueue's capacity
  Decoded two = DecodeLikeAJob(src, 2, StartAc3Decoder, StopAc3Decoder);
  ASSERT_EQ(two.probeResult, 1);
  EXPECT_EQ(two.format.channelCount, 2);
  EXPECT_EQ(two.format.lfe, 0);
  EXPECT_EQ(gAc3DecodeConfig.outputLayout, 2);
  EXPECT_EQ(gAc3DecodeConfig.lfeOutput, 0);
  // With exactly two pointers set, and slots 0 and 2 checked below, the remaining slots are proved
  // null: stereo output leaves slot 1 unused.
  int pointers = 0;
  for (uint8_t* p : gAc3DecodeConfig.channel) pointers += p != nullptr;
  EXPECT_EQ(pointers, 2);
  EXPECT_NE(gAc3DecodeConfig.channel[0], nullptr);
  EXPECT_NE(gAc3DecodeConfig.channel[2], nullptr);
}

TEST(Ac3JobDecode, MissingLibraryIsTheDllLoadError) {
  auto src = ffmpegMedia("ac3_51.ts", kVideo + Tones("5.1", "300,500,700,60,1100,1300", 48000) +
                                          "-t 2 -c:v mpeg2video -c:a ac3 -b:a 448k -f mpegts");
  const char* name = gAc3DecoderLibraryName;
  gAc3DecoderLibraryName = "no_such_ac3declib.dll";
  Decoded d = DecodeLikeAJob(src, 1, StartAc3Decoder, StopAc3Decoder);
  // Put back before the check, as the name is a global that later decodes in this process load by.
  // The probe already reports the failure, so DecodeLikeAJob returns without starting the decoder.
  gAc3DecoderLibraryName = name;
  EXPECT_EQ(d.probeResult, -15);
}

// Program-stream LPCM arrives without its sub-stream headers: delivered bit
// for bit as ffmpeg decodes it, after the alignment.
TEST(LpcmJobDecode, ProgramStreamLpcmIsDeliveredBitForBit) {
  auto src = ffmpegMedia("lpcm_ps.vob", kVideo + Tones("stereo", "300,500", 48000) +
                                            "-t 2 -c:v mpeg2video -c:a pcm_s16be -f vob");
  ASSERT_FALSE(src.empty());
  Decoded d = DecodeLikeAJob(src, 1, StartLpcmDecoder, StopLpcmDecoder);
  ASSERT_EQ(d.probeResult, 1);
  ASSERT_EQ(d.startResult, 1);
  EXPECT_EQ(d.result, 1);
  // 48000 samples times 2 channels times 16 bits.
  EXPECT_EQ(d.format.sourceBitRate, 1536000);
  EXPECT_EQ(d.wave.channels, 2);
  const int32_t rel = RelCnt(d);
  // The source holds big-endian samples and the reference is little-endian, so a match also proves
  // the byte order of the delivery.
  std::vector<uint8_t> ref = FfmpegPcm(src, "s16le");
  // A frame is 4 bytes: two channels of 16 bits.
  const size_t oursFrom = rel < 0 ? size_t(-rel) * 4 : 0;
  const size_t refFrom = rel > 0 ? size_t(rel) * 4 : 0;
  ASSERT_EQ(d.pcm.size() - oursFrom, ref.size() - refFrom);
  EXPECT_TRUE(std::equal(d.pcm.begin() + oursFrom, d.pcm.end(), ref.begin() + refFrom));
}

}  // namespace
