// Conversions of sources whose audio is AC-3, AAC or LPCM to MPEG audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "convert_harness.h"
#include "hdtk_test/media.h"
#include "hdtk_test/ts_patch.h"
#include "hdtk_test/ts_rewrite.h"

namespace {

using namespace convert_test;

const std::string kVideo = "-f lavfi -i testsrc2=size=352x288:rate=25 ";
const std::string kTones51 =
    "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|"
    "0.3*sin(2*PI*60*t)|0.3*sin(2*PI*1100*t)|0.3*sin(2*PI*1300*t):c=5.1:s=48000\" ";

// Blu-ray LPCM in a 192-byte transport stream. ffmpeg writes 5 ms packets
// with headers 0x03C0 0x31 0x40 (960 bytes, stereo, 48 kHz, 16-bit, no
// start flag) and no registration descriptor; the descriptor is patched in,
// and the headers ffmpeg cannot make are written here: the start flag set,
// or mono (the left channel alone, flagged). A recorder's mono stream, as
// ffmpeg writes one too, carries each sample beside a padding channel.
enum class LpcmHeaders { kAsFfmpeg, kStartFlag, kMono, kRecorderMono };

std::filesystem::path PlainLpcmM2ts() {
  return hdtk_test::ffmpegMedia("conv_lpcm16_plain.m2ts",
                                kVideo + kTones51 +
                                    "-t 2 -ac 2 -c:v mpeg2video -c:a pcm_bluray -sample_fmt "
                                    "s16 -mpegts_m2ts_mode 1 -f mpegts");
}

std::filesystem::path PlainMonoLpcmM2ts() {
  return hdtk_test::ffmpegMedia("conv_lpcm16_mono_plain.m2ts",
                                kVideo + kTones51 +
                                    "-t 2 -ac 1 -c:v mpeg2video -c:a pcm_bluray -sample_fmt "
                                    "s16 -mpegts_m2ts_mode 1 -f mpegts");
}

std::filesystem::path LpcmM2ts(const std::string& name, LpcmHeaders headers) {
  auto plain = headers == LpcmHeaders::kRecorderMono ? PlainMonoLpcmM2ts() : PlainLpcmM2ts();
  if (plain.empty()) return {};
  return hdtk_test::cachedFile(hdtk_test::mediaDir() / name, [&](const std::filesystem::path& tmp) {
    std::vector<uint8_t> ts = hdtk_test::withHdmvLpcmRegistration(hdtk_test::readFile(plain), 192);
    if (headers == LpcmHeaders::kStartFlag || headers == LpcmHeaders::kMono) {
      ts = hdtk_test::rewritePesPayloads(ts, 192, 0x1100, [&](const std::vector<uint8_t>& in) {
        std::vector<uint8_t> p = in;
        if (p.size() < 4) return p;
        p[3] |= 0x20;
        if (headers == LpcmHeaders::kMono) {
          const size_t frames = (p.size() - 4) / 4;
          p.resize(4 + 2 * frames);
          for (size_t i = 0; i < frames; ++i) memmove(&p[4 + 2 * i], &in[4 + 4 * i], 2);
          p[0] = uint8_t((2 * frames) >> 8);
          p[1] = uint8_t(2 * frames);
          p[2] = 0x21;
        }
        return p;
      });
    }
    hdtk_test::writeFileAtomic(tmp, ts);
    return true;
  });
}

struct Case {
  const char* name;
  std::string args;  // ffmpeg's, or empty for an LPCM stream written here
  int32_t preset;    // 1 program stream, 2 transport stream
  int32_t audioMode;
  bool ac3Surround = false;
  LpcmHeaders lpcm = LpcmHeaders::kAsFfmpeg;
};

// Signal-to-noise ratio of got against ref (interleaved stereo) after the
// best gain, at the lag near expectedLag (ref index of got's first frame)
// that fits best: the MP2 coding delay is not known to the test.
double StereoSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got,
                 long expectedLag) {
  const long refFrames = long(ref.size() / 2), gotFrames = long(got.size() / 2);
  auto fit = [&](long lag, long from, long to, double* gain) {
    double rr = 0, rg = 0, gg = 0;
    for (long i = from; i < to; ++i) {
      const long j = i + lag;
      if (j < 0 || j >= refFrames) continue;
      for (int c = 0; c < 2; ++c) {
        const double r = ref[2 * j + c], g = got[2 * i + c];
        rr += r * r;
        rg += r * g;
        gg += g * g;
      }
    }
    if (rr <= 0 || gg <= 0) return -100.0;
    *gain = rg / rr;
    const double signal = *gain * *gain * rr, noise = gg - 2 * *gain * rg + signal;
    return 10 * std::log10(signal / std::max(noise, 1e-9));
  };
  // Search on half a second after the start, measure on all but the edges.
  const long skip = 4800;
  long best = expectedLag;
  double bestSnr = -1000, gain = 0;
  for (long lag = expectedLag - 1500; lag <= expectedLag + 1500; ++lag) {
    const double s = fit(lag, skip, std::min(gotFrames, skip + 24000), &gain);
    if (s > bestSnr) bestSnr = s, best = lag;
  }
  return fit(best, skip, gotFrames - skip, &gain);
}

TEST(ConvertAudioSources, DecodedSourcesBecomeMpegAudioInSync) {
  const Case cases[] = {
      {"conv_ac3_51.ts", kVideo + kTones51 + "-t 2 -c:v mpeg2video -c:a ac3 -b:a 448k -f mpegts", 2,
       1, true},
      {"conv_ac3_20.ts",
       kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a ac3 -b:a 192k -f mpegts", 1, 5},
      {"conv_ac3_20.vob",
       kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a ac3 -b:a 192k -f vob", 1, 5},
      {"conv_ac3_51.vob", kVideo + kTones51 + "-t 2 -c:v mpeg2video -c:a ac3 -b:a 448k -f vob", 2,
       5, true},
      {"conv_lpcm.vob", kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a pcm_s16be -f vob", 2,
       1},
      {"conv_aac_20.ts",
       kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a aac -b:a 192k -f mpegts", 2, 1},
      {"conv_aac_20.ts",
       kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a aac -b:a 192k -f mpegts", 1, 5},
      {"conv_lpcm.m2ts", "", 1, 5, false, LpcmHeaders::kAsFfmpeg},
      {"conv_lpcm_start.m2ts", "", 2, 1, false, LpcmHeaders::kStartFlag},
      {"conv_lpcm_mono.m2ts", "", 1, 1, false, LpcmHeaders::kMono},
      {"conv_lpcm_padded_mono.m2ts", "", 2, 1, false, LpcmHeaders::kRecorderMono},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + " to " + (c.preset == 1 ? "PS" : "TS") +
                             " mode " + std::to_string(c.audioMode);
    auto src = c.args.empty() ? LpcmM2ts(c.name, c.lpcm) : hdtk_test::ffmpegMedia(c.name, c.args);
    ASSERT_FALSE(src.empty()) << name;
    auto out = OutputPath(std::string(c.name) + (c.preset == 1 ? ".mpg" : ".out.ts"));
    ConvertArgs a;
    a.outputPreset = c.preset;
    a.audioMode = c.audioMode;
    ConvertOutcome o = ConvertExt(src, out, a);
    ASSERT_EQ(o.result, 1) << name << " " << o.texts;
    // ffmpeg reads no mono header of this form (its code 2 is reserved
    // there): the stream it was made from, left channel only, stands in.
    const bool mono = c.lpcm == LpcmHeaders::kMono;
    const std::filesystem::path reference = mono ? PlainLpcmM2ts() : src;
    std::vector<StreamView> in = Ffprobe(reference), got = Ffprobe(out);
    const StreamView *inA = nullptr, *inV = nullptr, *outA = nullptr, *outV = nullptr;
    int outAudioStreams = 0;
    for (const auto& s : in) (s.codecType == "audio" ? inA : inV) = &s;
    for (const auto& s : got) {
      if (s.codecType == "audio" && outA == nullptr) outA = &s;
      if (s.codecType == "audio") ++outAudioStreams;
      if (s.codecType == "video") outV = &s;
    }
    ASSERT_TRUE(inA && inV && outA && outV) << name;
    EXPECT_EQ(outA->codec, "mp2") << name;
    EXPECT_EQ(outA->sampleRate, 48000) << name;
    // Mode 5 codes the stereo pair as two single-channel streams.
    EXPECT_EQ(outAudioStreams, c.audioMode == 5 ? 2 : 1) << name;
    // Duration (from the frames, not ffprobe's estimate) and the start
    // offset of audio against video, within one frame.
    const double inSpan = PacketSpan(reference, "a:0");
    EXPECT_GT(inSpan, 1.9) << name;
    // The AAC decoder gives nothing for a stream's first frame (the
    // encoder's priming): its length of silence takes its place, where the
    // stamps put it.
    for (int s = 0; s < outAudioStreams; ++s) {
      EXPECT_NEAR(PacketSpan(out, "a:" + std::to_string(s)), inSpan, 0.033) << name << " " << s;
    }
    EXPECT_NEAR(outA->startTime - outV->startTime, inA->startTime - inV->startTime, 0.04) << name;

    // What the listener hears: our MP2 against ffmpeg's stereo downmix of
    // the source, in the right channels. A 5.1 AC-3 stream is mixed down
    // with the levels it carries: ffmpeg's encoder writes -4.5 dB for the
    // centre and -6 dB for the surrounds, while its -ac 2 would take -3 dB.
    const std::vector<int16_t> ref = DecodeS16(
        reference, c.ac3Surround
                       ? "-map 0:a:0 -af 'pan=stereo|c0=c0+0.5946*c2+0.5*c4|c1=c1+0.5946*c2+0.5*c5'"
                   : mono ? "-map 0:a:0 -af 'pan=stereo|c0=c0|c1=c0'"
                          : "-map 0:a:0 -ac 2");
    const std::vector<int16_t> mp2 =
        DecodeS16(out, c.audioMode == 5 ? "-filter_complex '[0:a:0][0:a:1]amerge=inputs=2' -ac 2"
                                        : "-map 0:a:0 -ac 2");
    ASSERT_GT(mp2.size(), 2u * 48000) << name;
    const long expectedLag =
        std::lround((outA->startTime - outV->startTime + inV->startTime - inA->startTime) * 48000);
    const double snr = StereoSnr(ref, mp2, expectedLag);
    RecordProperty(std::string("snr_db ") + name, std::to_string(snr));
    EXPECT_GT(snr, 40.0) << name;
    std::error_code ec;
    std::filesystem::remove(out, ec);
  }
}

}  // namespace

namespace {

// The LPCM sub-stream headers of a program stream given 24-bit samples.
std::vector<uint8_t> ProgramLpcmAs24Bit(std::vector<uint8_t> ps) {
  for (size_t at = 0; at + 16 < ps.size(); ++at) {
    if (ps[at] != 0 || ps[at + 1] != 0 || ps[at + 2] != 1 || ps[at + 3] != 0xBD) continue;
    const size_t sub = at + 9 + ps[at + 8];
    if (sub + 6 < ps.size() && (ps[sub] & 0xF8) == 0xA0) ps[sub + 5] = (ps[sub + 5] & 0x3F) | 0x80;
  }
  return ps;
}

using Rewrite = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;

// Transport LPCM whose packets from the given one on are rewritten.
std::filesystem::path LpcmM2tsFrom(const std::string& name, int fromPacket, const Rewrite& change,
                                   const std::filesystem::path& plain, uint8_t sampleSize = 0x40) {
  return hdtk_test::cachedFile(hdtk_test::mediaDir() / name, [&](const std::filesystem::path& tmp) {
    int n = 0;
    std::vector<uint8_t> ts = hdtk_test::rewritePesPayloads(
        hdtk_test::withHdmvLpcmRegistration(hdtk_test::readFile(plain), 192, 0x31, sampleSize), 192,
        0x1100,
        [&](const std::vector<uint8_t>& in) { return n++ >= fromPacket ? change(in) : in; });
    hdtk_test::writeFileAtomic(tmp, ts);
    return true;
  });
}

// Peak level of the first audio stream in dB (-1000 when unreadable).
double PeakDb(const std::filesystem::path& file) {
  std::string text;
  hdtk_test::runCommand("ffmpeg -nostdin -i " + hdtk_test::shellQuote(file.string()) +
                            " -map 0:a:0 -af volumedetect -f null - 2>&1",
                        &text);
  const size_t at = text.find("max_volume:");
  return at == std::string::npos ? -1000 : std::stod(text.substr(at + 11));
}

struct UnusualCase {
  const char* name;
  std::function<std::filesystem::path()> make;
  int32_t result;  // the job's; 0: 1 or -33, whichever, as long as it ends
  bool audioOut;   // MPEG audio in the output when the job succeeds
};

TEST(ConvertAudioSources, UnusualAndDamagedLpcmEndsCleanly) {
  const auto keep = [](const std::vector<uint8_t>& in) { return in; };
  const UnusualCase cases[] = {
      // 20/24-bit LPCM is left out by the reader: the job has no audio.
      {"24-bit program stream",
       [] {
         auto vob = hdtk_test::ffmpegMedia(
             "conv_lpcm.vob",
             kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a pcm_s16be -f vob");
         return hdtk_test::cachedFile(hdtk_test::mediaDir() / "conv_lpcm24.vob", [&](auto& tmp) {
           hdtk_test::writeFileAtomic(tmp, ProgramLpcmAs24Bit(hdtk_test::readFile(vob)));
           return true;
         });
       },
       1, false},
      {"24-bit transport stream",
       [&] {
         auto plain = hdtk_test::ffmpegMedia(
             "conv_lpcm24_plain.m2ts",
             kVideo + kTones51 +
                 "-t 2 -ac 2 -c:v mpeg2video -c:a pcm_bluray -sample_fmt s32 -mpegts_m2ts_mode 1 "
                 "-f mpegts");
         return LpcmM2tsFrom("conv_lpcm24.m2ts", 1 << 30, keep, plain, 0xC0);
       },
       1, false},
      // Registered as 16-bit, the packets say 24: refused before the run.
      {"24-bit packets under a 16-bit descriptor",
       [&] {
         auto plain = hdtk_test::ffmpegMedia(
             "conv_lpcm24_plain.m2ts",
             kVideo + kTones51 +
                 "-t 2 -ac 2 -c:v mpeg2video -c:a pcm_bluray -sample_fmt s32 -mpegts_m2ts_mode 1 "
                 "-f mpegts");
         return LpcmM2tsFrom("conv_lpcm24_as16.m2ts", 1 << 30, keep, plain);
       },
       -33, false},
      {"rate change mid-stream",
       [] {
         return LpcmM2tsFrom(
             "conv_lpcm_ratechange.m2ts", 150,
             [](const std::vector<uint8_t>& in) {
               std::vector<uint8_t> p = in;
               if (p.size() >= 4) p[2] = uint8_t((p[2] & 0xF0) | 2);
               return p;
             },
             PlainLpcmM2ts());
       },
       -33, false},
      // One header claims more than its packet: what follows is misread.
      {"payload size past its packet",
       [] {
         int n = 0;
         return LpcmM2tsFrom(
             "conv_lpcm_pastpacket.m2ts", 150,
             [n](const std::vector<uint8_t>& in) mutable {
               std::vector<uint8_t> p = in;
               if (n++ == 0 && p.size() >= 4) p[0] = 0x20;
               return p;
             },
             PlainLpcmM2ts());
       },
       0, false},
      {"truncated last packet",
       [] {
         auto whole = LpcmM2ts("conv_lpcm_start.m2ts", LpcmHeaders::kStartFlag);
         return hdtk_test::cachedFile(hdtk_test::mediaDir() / "conv_lpcm_cut.m2ts", [&](auto& tmp) {
           std::vector<uint8_t> d = hdtk_test::readFile(whole);
           // Cut inside the last audio packet: behind its last 192-byte packet of pid 0x1100.
           size_t last = 0;
           for (size_t at = 0; at + 192 <= d.size(); at += 192) {
             if ((((d[at + 5] & 0x1F) << 8) | d[at + 6]) == 0x1100) last = at;
           }
           d.resize(last + 100);
           hdtk_test::writeFileAtomic(tmp, d);
           return true;
         });
       },
       1, true},
  };
  for (const UnusualCase& c : cases) {
    auto src = c.make();
    ASSERT_FALSE(src.empty()) << c.name;
    auto out = OutputPath("unusual.mpg");
    ConvertArgs a;
    a.outputPreset = 1;
    ConvertOutcome o = ConvertExt(src, out, a);
    if (c.result == 0) {
      EXPECT_TRUE(o.result == 1 || o.result == -33) << c.name << " " << o.result;
    } else {
      EXPECT_EQ(o.result, c.result) << c.name << " " << o.texts;
    }
    if (o.result == 1) {
      int audio = 0, video = 0;
      for (const StreamView& s : Ffprobe(out)) {
        audio += s.codecType == "audio";
        video += s.codecType == "video";
      }
      EXPECT_EQ(video, 1) << c.name;
      // Without source audio the multiplexer codes silence.
      if (c.result == 1 && audio == 1) {
        const double peakDb = PeakDb(out);
        if (c.audioOut) {
          EXPECT_GT(peakDb, -30) << c.name;
        } else {
          EXPECT_LT(peakDb, -80) << c.name;
        }
      }
    }
    std::error_code ec;
    std::filesystem::remove(out, ec);
  }
}

}  // namespace

namespace {

// ffmpeg's AC-3 at 192 kbit/s and 48 kHz: 1,536 samples in 768 bytes.
constexpr size_t kAc3FrameBytes = 768;

// The AC-3 transport stream with one byte of every frame changed.
std::filesystem::path Ac3FramesChanged(const std::string& name, size_t byteInFrame,
                                       const std::function<uint8_t(uint8_t)>& change) {
  auto plain = hdtk_test::ffmpegMedia(
      "conv_ac3_20.ts",
      kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a ac3 -b:a 192k -f mpegts");
  if (plain.empty()) return {};
  return hdtk_test::cachedFile(hdtk_test::mediaDir() / name, [&](const std::filesystem::path& tmp) {
    size_t esAt = 0;  // offset of the payload's first byte in the AC-3 stream
    bool aligned = true;
    std::vector<uint8_t> ts = hdtk_test::rewritePesPayloads(
        hdtk_test::readFile(plain), 188, 0x101, [&](const std::vector<uint8_t>& in) {
          std::vector<uint8_t> p = in;
          for (size_t i = 0; i < p.size(); ++i) {
            const size_t inFrame = (esAt + i) % kAc3FrameBytes;
            if (inFrame == 0 && (i + 1 >= p.size() || p[i] != 0x0B || p[i + 1] != 0x77)) {
              aligned = false;
            }
            if (inFrame == byteInFrame) p[i] = change(p[i]);
          }
          esAt += p.size();
          return p;
        });
    if (!aligned || esAt < 10 * kAc3FrameBytes) return false;
    hdtk_test::writeFileAtomic(tmp, ts);
    return true;
  });
}

enum class RefusedAt { kProbe, kDecode, kNotRefused };

struct RefusedCase {
  const char* name;
  std::function<std::filesystem::path()> make;
  int32_t result;
  RefusedAt at;
};

TEST(ConvertAudioSources, Ac3WithoutADecodableFrameIsRefused) {
  const RefusedCase cases[] = {
      // Every frame's header names a stream id above 10 (E-AC-3's 16): the
      // probe takes no such header.
      {"E-AC-3 stream id",
       [] {
         return Ac3FramesChanged("conv_ac3_bsid16.ts", 5,
                                 [](uint8_t b) { return uint8_t((16 << 3) | (b & 7)); });
       },
       -19, RefusedAt::kProbe},
      // Headers that read well, no frame whose CRC holds: every frame
      // would be silence.
      {"every CRC broken",
       [] {
         return Ac3FramesChanged("conv_ac3_nocrc.ts", 2, [](uint8_t b) { return uint8_t(~b); });
       },
       -19, RefusedAt::kDecode},
      // ffmpeg's E-AC-3 is of stream type 0x87, which the reader does not
      // take: the job converts without source audio.
      {"E-AC-3 as ffmpeg writes it",
       [] {
         return hdtk_test::ffmpegMedia(
             "conv_eac3.ts",
             kVideo + kTones51 + "-t 2 -ac 2 -c:v mpeg2video -c:a eac3 -b:a 192k -f mpegts");
       },
       1, RefusedAt::kNotRefused},
  };
  for (const RefusedCase& c : cases) {
    auto src = c.make();
    ASSERT_FALSE(src.empty()) << c.name;
    auto out = OutputPath("refused.ts");
    ConvertArgs a;
    ConvertOutcome o = ConvertExt(src, out, a);
    EXPECT_EQ(o.result, c.result) << c.name << " " << o.texts;
    // Refused by the probe: no stream report, nothing run. Refused by the
    // decoder once the job has ended: no output left behind either.
    const bool reported = o.texts.find("AC3 Ch=") != std::string::npos;
    switch (c.at) {
      case RefusedAt::kProbe:
        EXPECT_FALSE(reported) << c.name << " " << o.texts;
        EXPECT_EQ(o.progressCalls, 0) << c.name;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
        break;
      case RefusedAt::kDecode:
        EXPECT_NE(o.texts.find("AC3 Ch=2 Freq=48000 BitRate=192000"), std::string::npos)
            << c.name << " " << o.texts;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
        break;
      case RefusedAt::kNotRefused:
        EXPECT_FALSE(reported) << c.name << " " << o.texts;
        EXPECT_LT(PeakDb(out), -80) << c.name;
        break;
    }
    std::error_code ec;
    std::filesystem::remove(out, ec);
  }
}

}  // namespace
