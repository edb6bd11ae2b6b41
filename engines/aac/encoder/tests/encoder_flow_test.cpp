// The exported encoder end to end: frame flow, refusals, block decisions
// read back through our parser, and quality through our decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/tests/decode_driver.h"
#include "dsp/kernels.h"
#include "encoder/encoder_state.h"
#include "encoder/tests/encode_driver.h"
#include "encoder/tests/synthetic_block.h"
#include "frame/tests/counting_alloc.h"

namespace {

// Each channel gets its own pitch, 10 % of hz above the one before (1000 Hz, then 1100 Hz), so
// swapped channels would not compare as equal.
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
    // Every seventh sample is enough to find the lag; the error below is then summed over all
    // samples. The bound i + maxLag < n keeps i + lag inside both signals at the upper end, and
    // the check on j covers negative positions at the lower end.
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
  // The floor under err keeps a perfect match from dividing by zero.
  return 10 * std::log10(sig / std::max(err, 1e-30));
}

// The decoder gets the sampling index and channel code directly, so the blocks need no program
// config element to be decoded.
DecodeRun decodeOurs(const EncodeSettings& s, const EncodeRun& run) {
  aac_dec_config config{};
  config.profile = 1;
  config.sampling_index = s.samplingIndex;
  config.channel_config = s.code;
  return decodeBlocks(config, run.blocks);
}

// Each block spans two neighbouring frames, so 40 frames and the trailing silent one give 40
// blocks. The SNR skips the first two frames, and the lag search takes up the codec's delay; for a
// 1000 Hz tone any lag that is off by a multiple of 48 samples fits equally well.
TEST(EncoderFlow, ToneRoundTripsThroughOurDecoder) {
  EncodeSettings s;
  const auto planes = tone(2, 40, 1000, 48000);
  const EncodeRun run = encodePlanes(s, planes);
  ASSERT_EQ(run.createCode, 0);
  ASSERT_EQ(run.encodeCode, 0);
  EXPECT_EQ(run.blocks.size(), 40u);
  const DecodeRun d = decodeOurs(s, run);
  ASSERT_EQ(d.firstFailure, 0);
  for (int32_t c = 0; c < 2; ++c) EXPECT_GT(alignedSnr(planes[c], d.planes[c], 3000, 2048), 50.0);
}

// One encoder set up by hand, for the flow and the refusals.
struct Harness {
  aac_enc* enc = nullptr;
  aac_frame_alloc* alloc = nullptr;
  std::vector<uint8_t> out;
  int32_t inputCalls = 0;
  int32_t frames = 1000;  // frames before the end of input
  bool dropBuffer = false;
  int32_t channels;

  // units is the channel count given to the frame allocator; -1 makes it match the code. A test
  // passes a smaller number to get an allocator that cannot serve the encoder.
  explicit Harness(int32_t code = 2, int32_t samplingIndex = 3, int64_t bitRate = 128000,
                   int32_t units = -1)
      : channels(channelsOfCode(code)) {
    aac_enc_config config{};
    config.profile = 1;
    config.sampling_index = samplingIndex;
    config.channel_config = code;
    EXPECT_EQ(aac_enc_create(&enc, &config), 0);
    aac_frame_alloc_create(&alloc, units > 0 ? units : channels);
    // Exactly the largest frame with no slack: 1,536 bytes for two channels. Taking one byte off
    // the capacity is therefore enough to be refused.
    out.resize(6144 / 8 * channels);
    enc->user = this;
    enc->output = out.data();
    enc->output_capacity = static_cast<int32_t>(out.size());
    for (float& g : enc->channel_gains) g = 1.0f;
    enc->frame_alloc = alloc;
    enc->input = input;
    static const int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                       24000, 22050, 16000, 12000, 11025, 8000};
    enc->frame_bits_num = bitRate * 1024;
    enc->frame_bits_den = kRates[samplingIndex];
    enc->max_frame_bits = 6144 * channels;
    enc->reservoir_size = 6144 * channels;
    // The reservoir starts empty here, whereas encodePlanes starts it full.
    enc->reservoir_fill = 0;
  }
  ~Harness() {
    aac_enc_destroy(enc);
    alloc->ops->destroy(alloc);
  }
  static int32_t input(aac_enc* e, void** slot) {
    Harness* h = static_cast<Harness*>(e->user);
    auto* f = reinterpret_cast<float*>(reinterpret_cast<uintptr_t>(*slot) & ~AAC_BLOCK_STATUS_MASK);
    // Returns success while taking the buffer out of the slot, without marking the slot empty; the
    // encoder itself has to notice the contradiction.
    if (h->dropBuffer) {
      *slot = nullptr;
      return 0;
    }
    if (h->inputCalls++ >= h->frames) {
      *slot = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(*slot) | AAC_BLOCK_EMPTY);
      return 0;
    }
    // All channels get the same sine. inputCalls has already been raised, and adding 1024 per call
    // lets the phase run on across frames, so no jump appears at a frame border.
    for (int32_t i = 0; i < 1024 * h->channels; ++i)
      f[i] = static_cast<float>(0.3 * std::sin(0.05 * (i % 1024 + 1024 * h->inputCalls)));
    return 0;
  }
};

// Shows the one frame of look-ahead: a block over frames 1 and 2 is written only once frame 3 has
// been pulled. After that each call pulls one frame. With four frames, three blocks come out, and
// further calls succeed with frame_bytes 0 instead of failing.
TEST(EncoderFlow, FirstCallPullsThreeFramesAndTheEndDrainsOneBlock) {
  Harness h;
  h.frames = 4;
  ASSERT_EQ(aac_enc_encode(h.enc), 0);
  EXPECT_EQ(h.inputCalls, 3);
  EXPECT_GT(h.enc->frame_bytes, 0);
  ASSERT_EQ(aac_enc_encode(h.enc), 0);  // frames 2, 3
  EXPECT_GT(h.enc->frame_bytes, 0);
  ASSERT_EQ(aac_enc_encode(h.enc), 0);  // frame 5 is missing; frames 3, 4 still written
  EXPECT_GT(h.enc->frame_bytes, 0);
  ASSERT_EQ(aac_enc_encode(h.enc), 0);
  EXPECT_EQ(h.enc->frame_bytes, 0);  // nothing left: the size says so
  ASSERT_EQ(aac_enc_encode(h.enc), 0);
  EXPECT_EQ(h.enc->frame_bytes, 0);
}

// One way to alter a fresh Harness and the code that the next encode must return; code 0 marks a
// change that has to be accepted. The changes are lambdas without captures, since only those
// convert to a plain function pointer.
struct Refusal {
  const char* what;
  void (*change)(Harness&);
  aac_error_code code;
};

TEST(EncoderFlow, TheFirstEncodeRefusesUnsoundSettings) {
  const Refusal cases[] = {
      {"sound settings", [](Harness&) {}, 0},
      {"no output buffer", [](Harness& h) { h.enc->output = nullptr; }, AAC_ERR_BITSTREAM},
      {"output below the largest frame",
       [](Harness& h) { h.enc->output_capacity = static_cast<int32_t>(h.out.size()) - 1; },
       AAC_ERR_BITSTREAM},
      {"output capacity 0", [](Harness& h) { h.enc->output_capacity = 0; }, AAC_ERR_BITSTREAM},
      {"output of exactly the largest frame",
       [](Harness& h) {
         // 5,593 bits are 699.125 bytes, so 700 bytes is the smallest capacity that can hold such
         // a frame. The case pins that the limit is rounded up to whole bytes and that an exact
         // fit is enough.
         h.enc->max_frame_bits = 8 * 700 - 7;
         h.enc->output_capacity = 700;
       },
       0},
      {"minimum above maximum",
       [](Harness& h) { h.enc->min_frame_bits = h.enc->max_frame_bits + 1; }, AAC_ERR_BITSTREAM},
      {"no frame allocator", [](Harness& h) { h.enc->frame_alloc = nullptr; }, AAC_ERR_UNSUPPORTED},
      {"no input callback", [](Harness& h) { h.enc->input = nullptr; }, AAC_ERR_UNSUPPORTED},
      {"a present slot without a buffer", [](Harness& h) { h.dropBuffer = true; },
       AAC_ERR_UNSUPPORTED},
      {"zero denominator", [](Harness& h) { h.enc->frame_bits_den = 0; }, AAC_ERR_UNSUPPORTED},
      {"reserved word", [](Harness& h) { h.enc->reserved4 = 1; }, AAC_ERR_UNSUPPORTED},
      {"negative PCE interval", [](Harness& h) { h.enc->pce_interval = -1; }, AAC_ERR_UNSUPPORTED},
      {"negative reservoir fill", [](Harness& h) { h.enc->reservoir_fill = -1; },
       AAC_ERR_BITSTREAM},
      {"reservoir overfull",
       [](Harness& h) {
         // One unit above full. The fill is in 1/frame_bits_den bits, so this exceeds the limit by
         // only 1/48,000 of a bit and must still be refused.
         h.enc->reservoir_fill = h.enc->reservoir_size * h.enc->frame_bits_den + 1;
       },
       AAC_ERR_BITSTREAM},
      {"reservoir below one byte's rounding", [](Harness& h) { h.enc->reservoir_size = 0; },
       AAC_ERR_BITSTREAM},
      // 128 kb/s at 48 kHz: 2,730.67 bits a frame, so 342 bytes at most.
      {"max frame bits 2,735", [](Harness& h) { h.enc->max_frame_bits = 2735; }, AAC_ERR_BITSTREAM},
      {"max frame bits 2,736",
       [](Harness& h) {
         // 342 bytes are 2,736 bits, so this limit just holds the largest average frame; the case
         // above is a single bit lower and fails.
         h.enc->max_frame_bits = 2736;
         h.enc->reservoir_size = 2736;
       },
       0},
      {"a frame too small for the elements", [](Harness& h) { h.enc->frame_bits_num = 8 * 1024; },
       AAC_ERR_BITSTREAM},
  };
  for (const Refusal& c : cases) {
    // A new encoder for each case, because the checks under test belong to the first encode and
    // one case's change must not reach the next.
    Harness h;
    c.change(h);
    EXPECT_EQ(aac_enc_encode(h.enc), c.code) << c.what;
    if (c.code) {
      EXPECT_EQ(h.enc->frame_bytes, 0) << c.what;
    }
  }
}

// A negative return from either callback comes back unchanged as the result of aac_enc_encode. The
// values -7 and -9 differ so that the two paths cannot be mistaken for one another.
TEST(EncoderFlow, NegativeCallbackAnswersEndTheCall) {
  {
    Harness h;
    h.enc->input = [](aac_enc*, void**) -> int32_t { return -7; };
    EXPECT_EQ(aac_enc_encode(h.enc), -7);
  }
  Harness h;
  h.enc->output_block = [](aac_enc*, const AacElementList*) -> int32_t { return -9; };
  EXPECT_EQ(aac_enc_encode(h.enc), -9);
  // The block was written before the callback refused it.
  EXPECT_GT(h.enc->frame_bytes, 0);
}

// Code 6 has six channels, but the allocator is built for five. Creation still succeeds, and the
// mismatch shows at the first encode.
TEST(EncoderFlow, TheLibraryAllocatorMustHoldEveryChannel) {
  Harness h(6, 3, 256000, 5);
  EXPECT_EQ(aac_enc_encode(h.enc), AAC_ERR_UNSUPPORTED);
}

// The first encode succeeds with good settings, and only then is a field changed. This proves that
// these checks are repeated on later calls and not just made once at the start.
TEST(EncoderFlow, RateFieldsAreCheckedAtEveryFrame) {
  const Refusal cases[] = {
      {"zero denominator", [](Harness& h) { h.enc->frame_bits_den = 0; }, AAC_ERR_UNSUPPORTED},
      {"negative denominator", [](Harness& h) { h.enc->frame_bits_den = -3; }, AAC_ERR_UNSUPPORTED},
      {"maximum below the average", [](Harness& h) { h.enc->max_frame_bits = 100; },
       AAC_ERR_BITSTREAM},
      {"output taken away", [](Harness& h) { h.enc->output = nullptr; }, AAC_ERR_BITSTREAM},
  };
  for (const Refusal& c : cases) {
    Harness h;
    ASSERT_EQ(aac_enc_encode(h.enc), 0);
    c.change(h);
    EXPECT_EQ(aac_enc_encode(h.enc), c.code) << c.what;
  }
}

// Each row spoils a single field and leaves the others valid, so a refusal can be traced to that
// field. The output pointer starts as a recognisable pattern, and finding it unchanged shows that
// a failed create does not store anything there.
TEST(EncoderCreate, RefusesUnknownConfigurationsAndWritesNothing) {
  struct Case {
    int32_t mpegId, profile, index, code;
  } cases[] = {{2, 1, 3, 2},  {0, 0, 3, 2}, {0, 2, 3, 2}, {0, 1, 12, 2},
               {0, 1, -1, 2}, {0, 1, 3, 0}, {0, 1, 3, 11}};
  for (const Case& c : cases) {
    aac_enc_config config{};
    config.mpeg_id = c.mpegId;
    config.profile = c.profile;
    config.sampling_index = c.index;
    config.channel_config = c.code;
    aac_enc* enc = reinterpret_cast<aac_enc*>(uintptr_t{0x1234});
    EXPECT_EQ(aac_enc_create(&enc, &config), AAC_ERR_UNSUPPORTED);
    EXPECT_EQ(enc, reinterpret_cast<aac_enc*>(uintptr_t{0x1234}));
  }
}

// The element may begin in the middle of a byte, and the caller's bits in front of it must
// survive. With offset 3 the first byte 0xA5 keeps its top three bits, 101. The second part checks
// that bytes_written is left alone when no buffer is supplied: 77 stays 77.
TEST(EncoderCreate, WritesTheProgramConfigBehindTheCallersBits) {
  for (int32_t code : {1, 6, 8, 9, 10}) {
    for (int32_t offset : {0, 3, 7}) {
      uint8_t buffer[64];
      std::memset(buffer, 0xA5, sizeof buffer);
      aac_enc_config config{};
      config.profile = 1;
      config.sampling_index = 4;
      config.channel_config = code;
      config.bit_offset = offset;
      config.capacity = sizeof buffer;
      config.buffer = buffer;
      aac_enc* enc = nullptr;
      ASSERT_EQ(aac_enc_create(&enc, &config), 0);
      aac_enc_destroy(enc);
      EXPECT_EQ(buffer[0] >> (8 - offset), 0xA5 >> (8 - offset));
      EXPECT_GT(config.bytes_written, 0);
      // Our decoder takes the element and finds the same configuration.
      aac_dec_config dc{};
      // Sampling index and channel code are left at zero, so the values checked below can only
      // come from the element that was just written.
      dc.skip_bits = offset;
      dc.element_length = config.bytes_written;
      dc.element_bytes = buffer;
      dc.profile = 1;
      aac_dec* dec = nullptr;
      ASSERT_EQ(aac_dec_create(&dec, &dc), 0) << code << " " << offset;
      EXPECT_EQ(dec->sampling_index, 4);
      EXPECT_EQ(dec->channel_config, code);
      aac_dec_destroy(dec);
      // One byte short of the element is refused.
      config.capacity = config.bytes_written - 1;
      // A value that a successful write could not produce, so that the refused call can be seen to
      // leave the field as it was.
      config.bytes_written = -5;
      EXPECT_EQ(aac_enc_create(&enc, &config), AAC_ERR_BITSTREAM);
      EXPECT_EQ(config.bytes_written, -5);
    }
  }
  aac_enc_config config{};
  config.profile = 1;
  config.sampling_index = 3;
  config.channel_config = 2;
  config.bytes_written = 77;
  aac_enc* enc = nullptr;
  ASSERT_EQ(aac_enc_create(&enc, &config), 0);
  EXPECT_EQ(config.bytes_written, 77);
  aac_enc_destroy(enc);
}

// Window sets are shared by pointer between channels of equal gain. Channels 0 to 4 have gain 1
// and point to one set, and channel 5 with 0.5 gets its own. Code 6 has six channels, so entry 6
// stays null although a gain is given for it.
TEST(EncoderFlow, EqualGainsShareOneWindowSet) {
  Harness h(6, 3, 256000);
  const float gains[8] = {1, 1, 1, 1, 1, 0.5f, 1, 1};
  std::copy(gains, gains + 8, h.enc->channel_gains);
  ASSERT_EQ(aac_enc_encode(h.enc), 0);
  const AacEncoder* e = aac_encoder_of(h.enc);
  for (int32_t c = 1; c < 5; ++c) EXPECT_EQ(e->windowSets[c], e->windowSets[0]);
  EXPECT_NE(e->windowSets[5], e->windowSets[0]);
  EXPECT_EQ(e->windowSets[5]->header[0], 32768.0f);
  EXPECT_EQ(e->windowSets[6], nullptr);
}

// The same seed gives the same planes in every run with the same library. Samples are drawn
// channel after channel from one generator, so a different frame count changes all channels but
// the first.
std::vector<std::vector<float>> noise(int32_t channels, int32_t frames, uint32_t seed,
                                      double amplitude = 0.2) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, static_cast<float>(amplitude));
  std::vector<std::vector<float>> p(channels, std::vector<float>(frames * 1024));
  for (auto& plane : p)
    for (float& v : plane) v = n(rng);
  return p;
}

// Reads the window sequences back from the written bytes and not from encoder state, so the
// decision and its coding are tested together. element is the index within the parsed block, not a
// channel number.
std::vector<int32_t> sequencesOf(const EncodeSettings& s, const EncodeRun& run, int32_t element,
                                 int32_t channel = 0) {
  std::vector<int32_t> out;
  for (const auto& b : run.blocks) {
    ParsedBlock p = parseBlock(s.code, s.samplingIndex, b);
    EXPECT_EQ(p.code, 0);
    out.push_back(p.state->elements[element].ics[channel].windowSequence);
  }
  return out;
}

// Block k covers frames k and k + 1, so a click at sample (k + 1) * 1024 sits at its centre: for k
// = 5 that is sample 6,144. Block 5 then needs short windows, with a start window in block 4 and a
// stop window in block 6. With clicks in 5 and 7, block 6 would have to be stop and start at once,
// so it stays short.
TEST(EncoderDecisions, ClicksSwitchToShortWindowsAroundThem) {
  EncodeSettings s;
  s.code = 1;
  s.bitRate = 96000;
  for (const std::vector<int32_t>& clicks :
       {std::vector<int32_t>{}, std::vector<int32_t>{5}, std::vector<int32_t>{5, 7}}) {
    auto planes = tone(1, 12, 440, 48000, 0.1);
    // A click at the middle of block k: the first sample of frame k + 1.
    for (int32_t k : clicks) planes[0][(k + 1) * 1024] = 0.9f;
    const EncodeRun run = encodePlanes(s, planes);
    ASSERT_EQ(run.encodeCode, 0);
    std::vector<int32_t> expected(run.blocks.size(), kOnlyLong);
    if (clicks.size() == 1) {
      expected[4] = kLongStart;
      expected[5] = kEightShort;
      expected[6] = kLongStop;
    } else if (clicks.size() == 2) {
      expected[4] = kLongStart;
      expected[5] = expected[6] = expected[7] = kEightShort;
      expected[8] = kLongStop;
    }
    // The tone's end in the trailing silence is an attack of its own.
    std::vector<int32_t> got = sequencesOf(s, run, 0);
    // Twelve frames give twelve blocks, and the comparison stops after ten, which leaves out the
    // blocks near the end of the tone.
    got.resize(10);
    expected.resize(10);
    EXPECT_EQ(got, expected) << clicks.size() << " clicks";
  }
}

TEST(EncoderDecisions, TheLfeStaysLongNarrowAndWithoutTns) {
  EncodeSettings s;
  s.code = 6;
  s.bitRate = 320000;
  auto planes = noise(6, 8, 5);
  // These clicks are in the plane of the LFE itself, where an ordinary channel would be expected
  // to switch to short windows.
  for (int32_t k : {3000, 5000}) planes[5][k] = 0.9f;
  const EncodeRun run = encodePlanes(s, planes);
  ASSERT_EQ(run.encodeCode, 0);
  for (const auto& b : run.blocks) {
    ParsedBlock p = parseBlock(s.code, s.samplingIndex, b);
    ASSERT_EQ(p.code, 0);
    const AacIcs& lfe = p.state->elements[3].ics[0];
    EXPECT_EQ(lfe.windowSequence, kOnlyLong);
    EXPECT_EQ(lfe.windowShape, 0);
    EXPECT_EQ(lfe.tnsPresent, 0);
    AacBandTables bands;
    aac_band_tables_for(3, &bands);
    EXPECT_LE(bands.longOffsets[lfe.maxSfb > 0 ? lfe.maxSfb - 1 : 0], 12);
  }
}

// With interval 3 the element must lead blocks 0, 3 and 6 and be absent from the front of the
// others. For interval 0 the test on interval > 0 comes first, which also prevents a modulo by
// zero.
TEST(EncoderFlow, ProgramConfigElementsComeAtTheInterval) {
  for (int32_t interval : {0, 1, 3}) {
    EncodeSettings s;
    s.code = 9;
    s.bitRate = 192000;
    s.pceInterval = interval;
    const EncodeRun run = encodePlanes(s, noise(4, 8, 2));
    ASSERT_EQ(run.encodeCode, 0);
    for (size_t i = 0; i < run.lists.size(); ++i)
      EXPECT_EQ(run.lists[i].words[0] == kPce, interval > 0 && i % interval == 0)
          << interval << " " << i;
  }
}

TEST(EncoderFlow, BandwidthLimitsTheCodedBands) {
  AacBandTables bands;
  aac_band_tables_for(3, &bands);
  struct Case {
    float bandwidth;
    // An exact count, or 0 where only a bound is checked. Bandwidth 0 means no limit, so all long
    // bands are coded. 100 Hz is little more than four lines, yet eight bands are still coded,
    // which makes eight the lower limit.
    int32_t maxBands;
  } cases[] = {{0.0f, bands.longBands}, {100.0f, 8}, {8000.0f, 0}};
  for (const Case& c : cases) {
    EncodeSettings s;
    s.code = 1;
    s.bitRate = 192000;
    s.bandwidth = c.bandwidth;
    const EncodeRun run = encodePlanes(s, noise(1, 4, 9));
    ASSERT_EQ(run.encodeCode, 0);
    int32_t most = 0;
    for (const auto& b : run.blocks) {
      ParsedBlock p = parseBlock(1, 3, b);
      most = std::max(most, p.state->elements[0].ics[0].maxSfb);
    }
    if (c.maxBands > 0) {
      EXPECT_EQ(most, c.maxBands) << c.bandwidth;
    } else {
      EXPECT_GT(most, 8);
      EXPECT_LE(bands.longOffsets[most - 1] * 24000.0 / 1024, c.bandwidth);
    }
  }
}

// Fails the nth allocation for n = 1, 2, 3 and so on, until a run gets through without a failure.
// As n grows, the failure moves from creating the encoder to creating the frame allocator and then
// into the first encode. At every stage the error must be reported and the live count must return
// to zero.
TEST(EncoderFlow, AllocationFailuresAreReportedAndNothingLeaks) {
  for (int32_t n = 1;; ++n) {
    CountingAlloc counting;
    counting.failCall(n);
    aac_enc_config config{};
    config.profile = 1;
    config.sampling_index = 3;
    config.channel_config = 6;
    aac_enc* enc = reinterpret_cast<aac_enc*>(uintptr_t{0x10});
    const aac_error_code created = aac_enc_create(&enc, &config);
    if (created) {
      EXPECT_EQ(created, AAC_ERR_NO_MEMORY) << n;
      EXPECT_EQ(enc, reinterpret_cast<aac_enc*>(uintptr_t{0x10}));
      EXPECT_EQ(counting.live(), 0u);
      continue;
    }
    aac_frame_alloc* alloc = nullptr;
    const aac_error_code allocCode = aac_frame_alloc_create(&alloc, 6);
    if (allocCode) {
      aac_enc_destroy(enc);
      EXPECT_EQ(counting.live(), 0u);
      continue;
    }
    std::vector<uint8_t> out(6144);
    enc->output = out.data();
    enc->output_capacity = 6144;
    for (float& g : enc->channel_gains) g = 1.0f;
    enc->frame_alloc = alloc;
    enc->input = [](aac_enc*, void** slot) -> int32_t {
      auto* f = reinterpret_cast<float*>(*slot);
      for (int32_t i = 0; i < 6 * 1024; ++i) f[i] = static_cast<float>((i * 7919 % 1000) / 2000.0);
      return 0;
    };
    enc->frame_bits_num = 256000LL * 1024;
    enc->frame_bits_den = 48000;
    enc->max_frame_bits = enc->reservoir_size = 6144 * 6;
    const aac_error_code rc = aac_enc_encode(enc);
    aac_enc_destroy(enc);
    alloc->ops->destroy(alloc);
    EXPECT_EQ(counting.live(), 0u) << n;
    if (rc == 0) break;
    EXPECT_EQ(rc, AAC_ERR_NO_MEMORY) << n;
    // Ends the loop if the encode keeps failing, which would otherwise go on without end.
    ASSERT_LT(n, 200);
  }
}

// Only channel 1 gets the bad gain. It must decode to exact zeros, while channel 0 keeps its
// quality, so the value must not spread through anything the two channels share.
TEST(EncoderFlow, NonFiniteGainsCodeSilence) {
  for (float g : {NAN, INFINITY, -INFINITY}) {
    EncodeSettings s;
    s.gains[1] = g;
    const auto planes = tone(2, 10, 1000, 48000);
    const EncodeRun run = encodePlanes(s, planes);
    EXPECT_EQ(run.encodeCode, 0) << g;
    EXPECT_EQ(run.blocks.size(), 10u) << g;
    const DecodeRun d = decodeOurs(s, run);
    EXPECT_EQ(d.firstFailure, 0) << g;
    EXPECT_GT(alignedSnr(planes[0], d.planes[0], 2048, 2048), 30.0) << g;
    for (float v : d.planes[1]) ASSERT_EQ(v, 0.0f) << g;
  }
}

// The inputs are square waves, a constant, sparse impulses, infinities in a sine, NaNs in a
// constant, and values far above full scale. Each runs at about 341 and 6,827 bits a frame. Only
// success, block count and decodability are checked, since an SNR would mean little here.
TEST(EncoderFlow, ExtremeInputCodesWithoutFailing) {
  const int32_t frames = 6;
  std::vector<std::vector<std::vector<float>>> inputs;
  auto make = [&](auto f) {
    std::vector<std::vector<float>> p(2, std::vector<float>(frames * 1024));
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < frames * 1024; ++i) p[c][i] = f(c, i);
    inputs.push_back(p);
  };
  make([](int32_t c, int32_t i) { return ((i / (20 + c)) % 2) ? 1.0f : -1.0f; });
  make([](int32_t, int32_t) { return 1.0f; });
  make([](int32_t, int32_t i) { return i % 997 == 0 ? 1.0f : 0.0f; });
  make([](int32_t c, int32_t i) {
    return i % 300 == 0 ? (c ? INFINITY : -INFINITY) : 0.3f * std::sin(0.01f * i);
  });
  make([](int32_t, int32_t i) { return i % 5 == 0 ? NAN : 0.5f; });
  make([](int32_t, int32_t) { return 1e30f; });
  for (size_t k = 0; k < inputs.size(); ++k) {
    for (int64_t rate : {16000, 320000}) {
      EncodeSettings s;
      s.bitRate = rate;
      const EncodeRun run = encodePlanes(s, inputs[k]);
      EXPECT_EQ(run.encodeCode, 0) << k;
      EXPECT_EQ(run.blocks.size(), static_cast<size_t>(frames)) << k;
      const DecodeRun d = decodeOurs(s, run);
      EXPECT_EQ(d.firstFailure, 0) << k;
    }
  }
}

// Noise and a tone, a click every 9,000 samples, and 20,000 samples out of every 60,000 turned
// down by 40 dB. The scaling comes last, so clicks within a quiet passage are turned down as well.
std::vector<std::vector<float>> mix(int32_t channels, int32_t frames, uint32_t seed) {
  auto p = noise(channels, frames, seed, 0.05);
  const auto t = tone(channels, frames, 700, 48000, 0.3);
  for (int32_t c = 0; c < channels; ++c)
    for (size_t i = 0; i < p[c].size(); ++i) {
      p[c][i] += t[c][i];
      if (i % 9000 == 4000) p[c][i] += 0.6f;
      // Quiet passages now and then, so the reservoir fills and drains.
      if ((i / 20000) % 3 == 2) p[c][i] *= 0.01f;
    }
  return p;
}

TEST(EncoderRate, TheStreamKeepsTheRateAndTheReservoir) {
  struct Case {
    int32_t code;
    int64_t bitRate, reservoir, minBits;
  } cases[] = {{2, 128000, -1, 0}, {2, 64000, 4000, 0}, {1, 32000, 2000, 400}, {6, 384000, -1, 0}};
  for (const Case& c : cases) {
    EncodeSettings s;
    s.code = c.code;
    s.bitRate = c.bitRate;
    s.reservoirBits = c.reservoir;
    s.minFrameBits = c.minBits;
    const int32_t frames = 200;
    const EncodeRun run = encodePlanes(s, mix(channelsOfCode(c.code), frames, 3));
    ASSERT_EQ(run.encodeCode, 0);
    ASSERT_EQ(run.blocks.size(), static_cast<size_t>(frames));
    const int64_t a = run.frameBitsNum, v = run.frameBitsDen, g = run.reservoirSize;
    const int64_t maxBits = 6144 * channelsOfCode(c.code);
    // A decoder's buffer, fed only the frame sizes: full at the start, as the
    // encoder's reservoir is.
    int64_t fill = g * v, total = 0;
    for (const auto& b : run.blocks) {
      const int64_t bits = 8 * static_cast<int64_t>(b.size());
      EXPECT_LE(bits, maxBits);
      EXPECT_GE(bits, c.minBits);
      // Everything is scaled by v to stay in whole numbers. At 128 kb/s and 48 kHz a is
      // 131,072,000; a block of 341 bytes takes 2,728 * 48,000 = 130,944,000, so the fill grows by
      // 128,000, or 2.67 bits. Falling below zero means that a block was too large, and rising
      // above g * v that it was too small.
      fill += a - bits * v;
      EXPECT_GE(fill, 0) << c.code << " " << c.bitRate;
      EXPECT_LE(fill, g * v) << c.code << " " << c.bitRate;
      total += bits;
    }
    const double expected = static_cast<double>(frames) * a / v;
    EXPECT_LE(std::fabs(total - expected), static_cast<double>(g));
    // For these cases 1 % is tighter than the reservoir bound: at 128 kb/s, 200 frames should take
    // 546,133 bits, which allows 5,461 against 12,288.
    EXPECT_LT(std::fabs(total - expected) / expected, 0.01) << c.code << " " << c.bitRate;
  }
}

// The whole encoder on the plain kernels and on SSE2: rounding may flip a
// decision, never the quality.
TEST(EncoderKernels, PlainAndSse2EncodesCodeAlike) {
  const aac_vector_kernels savedVectors = aac_vectors;
  const aac_transform_kernels savedTransforms = aac_transforms;
  EncodeSettings s;
  s.bitRate = 96000;
  const auto planes = mix(2, 40, 4);
  double snr[2];
  for (int32_t level = 0; level < 2; ++level) {
    const plat::CpuLevel l = level ? plat::CpuLevel::SSE2 : plat::CpuLevel::Plain;
    aacVectorInit(l, &aac_vectors);
    aacTransformInit(l, &aac_transforms);
    const EncodeRun run = encodePlanes(s, planes);
    // Restored before the assertion, which may leave the test early, so that other tests do not
    // inherit the changed tables. It also means that both streams are decoded with the same
    // kernels, and any difference comes from the encoder.
    aac_vectors = savedVectors;
    aac_transforms = savedTransforms;
    ASSERT_EQ(run.encodeCode, 0);
    const DecodeRun d = decodeOurs(s, run);
    snr[level] = alignedSnr(planes[0], d.planes[0], 2048, 2048);
  }
  EXPECT_NEAR(snr[0], snr[1], 0.1);
}

}  // namespace
