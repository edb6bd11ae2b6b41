// ac3enclib loaded by file name as the framework loads it: the coded
// frames read back by ffprobe and decoded by ffmpeg against the input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "ac3enclib/ac3enc_records.h"
#include "hdtk_test/media.h"
#include "plat/module.h"

namespace {

struct Layer {
  // Declared first because members are initialised in order, and the two lookups below need the
  // loaded module.
  plat::Module module{"ac3enclib.dll"};
  Ac3EncodeFn encode = module.entry<Ac3EncodeFn>("xEncode");
  Ac3UpdateEncoderFn update = module.entry<Ac3UpdateEncoderFn>("xUpdateEncoder");
};

struct Form {
  const char* name;
  int32_t mode;
  uint8_t lfe;
  int32_t channels;
  int32_t bytes;  // 2, 3, or 4 for float
  int32_t rateIndex;
  const char* layout;
  // In bit/s; it must agree with rateIndex, since the expected frame length comes from it: 448000
  // / 8 * 1536 / 48000 = 1,792 bytes.
  int64_t bitRate;
};

// Channel 0 is 300 Hz and each further one 200 Hz higher, so a neighbour's signal in the wrong
// place does not match the reference.
double Tone(int32_t channel, size_t i) {
  return 0.25 * std::sin(2 * M_PI * (300.0 + 200.0 * channel) * double(i) / 48000);
}

void Store(uint8_t* at, int32_t bytes, double v) {
  if (bytes == 4) {
    const float f = float(v);
    memcpy(at, &f, 4);
  } else if (bytes == 3) {
    // Scaled by the largest positive value, so that +1.0 would still fit; the bytes are stored
    // lowest first, as the encoder reads them.
    const int32_t s = int32_t(lrint(v * 8388607));
    at[0] = uint8_t(s), at[1] = uint8_t(s >> 8), at[2] = uint8_t(s >> 16);
  } else {
    const int16_t s = int16_t(lrint(v * 32767));
    memcpy(at, &s, 2);
  }
}

class Ac3EncLayer : public ::testing::TestWithParam<Form> {};

// Feeds one second of tones through the two entries, draining after each call, then checks the
// result three ways: the stream's properties by ffprobe, its checksums by ffmpeg, and the first
// channel's sound against the tone it was made from.
TEST_P(Ac3EncLayer, CodesTheInputAsAsked) {
  const Form& f = GetParam();
  Layer l;
  ASSERT_NE(l.encode, nullptr);
  ASSERT_NE(l.update, nullptr);
  const int32_t frames = 48000;
  // Interleaved in the framework's order of this layout: the pointers give
  // the library each channel's place.
  std::vector<uint8_t> pcm(size_t(frames) * f.channels * f.bytes);
  for (int32_t i = 0; i < frames; ++i)
    for (int32_t c = 0; c < f.channels; ++c)
      Store(&pcm[(size_t(i) * f.channels + c) * f.bytes], f.bytes, Tone(c, size_t(i)));
  // Slots L, C, R, Ls, Rs, LFE by the frame place (framework order
  // L R C LFE Ls Rs for 3/2 with LFE, L R C Ls Rs without).
  int places[6] = {-1, -1, -1, -1, -1, -1};
  // Place 0 is L, or C in mono, so the first decoded channel is compared with Tone(0) in every
  // form.
  if (f.channels == 1) places[1] = 0;
  if (f.channels == 2) places[0] = 0, places[2] = 1;
  if (f.channels == 5) places[0] = 0, places[2] = 1, places[1] = 2, places[3] = 3, places[4] = 4;
  if (f.channels == 6)
    places[0] = 0, places[2] = 1, places[1] = 2, places[5] = 3, places[3] = 4, places[4] = 5;
  std::vector<uint8_t> out(kAc3OutputBufferBytes);
  Ac3EncodeConfig c;
  c.codingMode = f.mode;
  c.lfe = f.lfe;
  c.rateIndex = f.rateIndex;
  c.floatInput = f.bytes == 4;
  c.bytesPerSample = f.bytes;
  c.output = out.data();
  for (int s = 0; s < 6; ++s) c.stride[s] = uint16_t(f.channels);
  std::vector<uint8_t> coded;
  int32_t calls = 0;
  // 48,000 frames take 32 calls, the last with 415. The same record serves them all: its first
  // word starts at 0, which opens the stream, and the library sets it to 1 so that later calls
  // continue it.
  for (int32_t at = 0; at < frames; at += kAc3MaxCallFrames, ++calls) {
    c.frames = std::min(kAc3MaxCallFrames, frames - at);
    for (int s = 0; s < 6; ++s)
      c.channel[s] =
          places[s] < 0 ? nullptr : &pcm[(size_t(at) * f.channels + places[s]) * f.bytes];
    ASSERT_EQ(l.encode(&c), 0);
    int32_t got = 0;
    // Each update drops the frame just copied and presents the next, so the bytes must be saved
    // before the call.
    while (c.outputLength > 0) {
      ++got;
      coded.insert(coded.end(), out.begin(), out.begin() + c.outputLength);
      ASSERT_EQ(l.update(&c), 0);
    }
    ASSERT_EQ(c.outputLength, 0);
    ASSERT_LE(got, 1);  // 1,535 frames complete one coded frame at most
  }
  // The last partial frame is not coded.
  EXPECT_EQ(coded.size() / size_t(f.bitRate / 8 * 1536 / 48000), size_t(frames / 1536));
  auto path = hdtk_test::mediaDir() / (std::string("ac3enc_") + f.name + ".ac3");
  hdtk_test::writeFileAtomic(path, coded);
  std::string probe;
  hdtk_test::runCommand(
      "ffprobe -v error -show_entries "
      "stream=codec_name,sample_rate,channels,channel_layout,bit_rate -of "
      "csv=p=0 " +
          hdtk_test::shellQuote(path.string()),
      &probe);
  std::stringstream want;
  want << "ac3,48000," << f.channels << "," << f.layout << "," << f.bitRate << "\n";
  EXPECT_EQ(probe, want.str());
  std::string errors;
  // The command merges stderr into the captured output, and at this log level a clean decode
  // prints nothing, so any text is a failure.
  hdtk_test::runCommand("ffmpeg -v error -err_detect +crccheck -i " +
                            hdtk_test::shellQuote(path.string()) + " -f null - 2>&1",
                        &errors);
  EXPECT_EQ(errors, "");
  // The first channel decoded against its tone after the coding delay.
  auto raw = path;
  raw += ".f32";
  ASSERT_EQ(hdtk_test::runCommand("ffmpeg -v error -y -i " + hdtk_test::shellQuote(path.string()) +
                                  " -af 'pan=mono|c0=c0' -f f32le " +
                                  hdtk_test::shellQuote(raw.string())),
            0);
  const std::vector<uint8_t> bytes = hdtk_test::readFile(raw);
  std::vector<float> dec(bytes.size() / 4);
  memcpy(dec.data(), bytes.data(), dec.size() * 4);
  double best = -100;
  // Tries each delay from 0 to 2,047 samples and keeps the best ratio. The window skips the first
  // 0.1 s; at the largest lag it ends at sample 42,046, within the 47,616 that 31 coded frames
  // hold. Should the decode be too short for any overlap, 0 / 0 gives NaN, which std::max passes
  // over, so best stays at -100 and the check fails.
  for (int lag = 0; lag < 2048; ++lag) {
    double s = 0, n = 0;
    for (size_t i = 4800; i < 40000 && i + size_t(lag) < dec.size(); ++i) {
      const double ref = Tone(0, i);
      const double d = dec[i + size_t(lag)] - ref;
      s += ref * ref;
      n += d * d;
    }
    best = std::max(best, 10 * std::log10(s / n));
  }
  // 25 dB means that the error holds less than about 1/316 of the tone's power.
  EXPECT_GT(best, 25.0);
  // Reached only when no ASSERT above has failed; after such a failure the files stay behind.
  std::filesystem::remove(raw);
  std::filesystem::remove(path);
}

// Together these cover the three sample sizes, and 3/2 both with and without the LFE.
const Form kForms[] = {
    {"stereo16", 2, 0, 2, 2, 10, "stereo", 192000},
    {"mono24", 1, 0, 1, 3, 8, "mono", 128000},
    {"surround51Float", 7, 1, 6, 4, 15, "5.1(side)", 448000},
    {"surround50_24", 7, 0, 5, 3, 14, "5.0(side)", 384000},
};

INSTANTIATE_TEST_SUITE_P(Forms, Ac3EncLayer, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Each case spoils one field: the mode (0 and 9), the rate index (19 and -1), the sample size (5)
// or the frame count. The 1,536 frames pass the set-up and are refused only on appending, being
// one over the limit for a call.
TEST(Ac3EncLayerSetUp, RefusedSetUpsGiveNonZero) {
  Layer l;
  ASSERT_NE(l.encode, nullptr);
  std::vector<uint8_t> out(kAc3OutputBufferBytes), pcm(4 * 1536);
  struct Case {
    int32_t mode, index, bytes, floatInput, frames;
  } cases[] = {{0, 8, 2, 0, 100},  {2, 19, 2, 0, 100},  {2, -1, 2, 0, 100},
               {2, 10, 5, 0, 100}, {2, 10, 2, 0, 1536}, {9, 10, 2, 0, 100}};
  for (const Case& k : cases) {
    // A fresh record has a first word of 0, so each case goes through the set-up again whatever
    // the one before it left.
    Ac3EncodeConfig c;
    c.codingMode = k.mode;
    c.lfe = 0;
    c.rateIndex = k.index;
    c.bytesPerSample = k.bytes;
    c.floatInput = k.floatInput;
    c.frames = k.frames;
    c.output = out.data();
    // L, C and R all get valid pointers, so that a refusal cannot come from a missing channel.
    c.channel[kAc3InL] = pcm.data();
    c.channel[kAc3InR] = pcm.data() + 2;
    c.channel[kAc3InC] = pcm.data();
    c.stride[kAc3InL] = c.stride[kAc3InR] = c.stride[kAc3InC] = 2;
    EXPECT_NE(l.encode(&c), 0) << k.mode << " " << k.index << " " << k.frames;
  }
  Ac3EncodeConfig c;
  EXPECT_NE(l.encode(&c), 0);  // no output buffer
  EXPECT_NE(l.encode(nullptr), 0);
}

}  // namespace
