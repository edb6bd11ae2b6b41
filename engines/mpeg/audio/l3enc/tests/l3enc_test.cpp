// Layer III encoding read back from our own side: frame lengths and padding,
// the bit reservoir seen through main_data_begin, block-type sequences, the
// refusal of joint stereo, and encodings in a row and at once.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "audio/l3enc/mae_l3.h"
#include "l3_test_util.h"

using namespace l3_test;

namespace {

// A tone with bursts of noise every 0.3 s (the bursts call for short
// blocks), on `channels` channels.
std::vector<int16_t> test_signal(int rate, int channels, double seconds, bool bursts = true) {
  // The fixed seed makes equal arguments give equal samples, which the byte-for-byte comparisons
  // of encodings below rely on.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = static_cast<int>(rate * seconds);
  std::vector<int16_t> pcm;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.3 * std::sin(2 * M_PI * 440 * t);
    // Noise runs for 20 ms out of each 300 ms, about 882 samples at 44.1 kHz. Tone and noise
    // together peak at 0.9, or 28,800 after scaling by 32000, so the cast to 16 bits cannot
    // overflow.
    if (bursts && std::fmod(t, 0.3) > 0.2 && std::fmod(t, 0.3) < 0.22) v += 0.6 * u(rng);
    // Samples are interleaved. The second channel is the first at 0.7 of its level, so the two
    // channels do not carry identical data.
    for (int c = 0; c < channels; ++c)
      pcm.push_back(static_cast<int16_t>(std::lrint(v * (c ? 0.7 : 1) * 32000)));
  }
  return pcm;
}

TEST(L3Encode, FrameLengthsAndPaddingAt44100) {
  // 128 kbit/s at 44.1 kHz: 417 slots and a remainder of 4,000 per frame, so
  // the padding follows the residue; 320 kbit/s: 1044 slots.
  for (int kbps : {128, 320}) {
    const std::vector<int16_t> pcm = test_signal(44100, 2, 1.0);
    Stream s = encode(params(44100, kbps, 0), pcm);
    ASSERT_TRUE(s.done);
    bool ok = false;
    std::vector<Frame> frames = parse(s.bytes, &ok);
    ASSERT_TRUE(ok) << kbps;
    // A partly filled last frame still counts: 44,100 sample pairs give 45,251 / 1152 = 39 frames.
    EXPECT_EQ(frames.size(), (pcm.size() / 2 + 1151) / 1152);
    // b is the frame length in bytes multiplied by the sampling rate, which keeps the fraction
    // exact. At 128 kbit/s it is 18,432,000, so b / rate is 417 and b % rate is 42,300.
    const long rate = 44100, b = kbps * 1000L / 8 * 1152;
    // At 128 kbit/s the residue starts at 1,800. That is below 42,300, so frame 0 is padded and
    // leaves 1,800 + 44,100 - 42,300 = 3,600. Each padded frame adds 1,800, until frame 23 starts
    // with 43,200 and goes without padding.
    long residue = rate - b % rate;
    size_t total = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      int pad = 0;
      if (residue < b % rate) pad = 1, residue += rate;
      residue -= b % rate;
      EXPECT_EQ(frames[i].padding, pad) << kbps << " frame " << i;
      EXPECT_EQ(frames[i].size, b / rate + pad);
      total += static_cast<size_t>(frames[i].size);
    }
    // No partial frame at the end.
    EXPECT_EQ(total, s.bytes.size());
  }
}

// The rate is in Hz and mode is the two-bit header value, where 3 means a single channel.
struct ReservoirCase {
  int rate, kbps, mode;
  bool crc;
};

class L3Reservoir : public ::testing::TestWithParam<ReservoirCase> {};

// Replays the decoder's view: each frame's main data starts main_data_begin
// bytes before its own main-data space, never before the end of the
// previous frame's main data, never further back than the limits allow.
TEST_P(L3Reservoir, MainDataBeginStaysWithinTheReservoir) {
  const ReservoirCase& c = GetParam();
  const int ch = c.mode == 3 ? 1 : 2;
  Stream s = encode(params(c.rate, c.kbps, c.mode, c.crc), test_signal(c.rate, ch, 1.5));
  ASSERT_TRUE(s.done);
  bool ok = false;
  std::vector<Frame> frames = parse(s.bytes, &ok);
  ASSERT_TRUE(ok);
  ASSERT_GT(frames.size(), 10u);
  // Rates from 32 kHz up are MPEG-1, where main_data_begin is a 9-bit field (at most 511). The
  // lower rates have 8 bits (at most 255).
  const bool mpeg1 = c.rate >= 32000;
  // Headers and side information are left out of this count, because main_data_begin skips over
  // them too.
  long stream_bytes = 0;   // main-data bytes of the frames before this one
  long data_end_bits = 0;  // end of the previous frame's part 2 and 3
  int used_reservoir = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const int frame_bits = f.size * 8;
    // Frame and reservoir together may hold 7680 bits. A 417-byte frame has 3336 bits and leaves
    // 543 bytes, which the field width then cuts to 511. A 1044-byte frame has 8352 bits and
    // leaves nothing.
    int limit = frame_bits > 7680 ? 0 : (7680 - frame_bits) / 8;
    if (limit > (mpeg1 ? 511 : 255)) limit = mpeg1 ? 511 : 255;
    EXPECT_GE(f.main_data_begin, 0);
    EXPECT_LE(f.main_data_begin, limit) << "frame " << i;
    const long start_bits = (stream_bytes - f.main_data_begin) * 8;
    // A gap between two frames' main data is allowed, so this is not a test for equality. Only an
    // overlap is an error.
    EXPECT_GE(start_bits, data_end_bits) << "frame " << i << " overlaps the previous main data";
    long bits = 0;
    for (int gr = 0; gr < f.granules; ++gr)
      for (int k = 0; k < f.channels; ++k) bits += f.gr[gr][k].part2_3_length;
    const long space = f.size - f.side_bytes;
    // Main data may begin in the space of earlier frames but has to end within this frame's own
    // space.
    EXPECT_LE(start_bits + bits, (stream_bytes + space) * 8)
        << "frame " << i << " overruns its frame";
    data_end_bits = start_bits + bits;
    stream_bytes += space;
    used_reservoir = std::max(used_reservoir, f.main_data_begin);
  }
  // Frames of 7680 bits or more have a limit of 0, as in the 320 kbit/s case, so the reservoir is
  // only required to be used below that size.
  if (frames[0].size * 8 < 7680) {
    EXPECT_GT(used_reservoir, 0) << "the reservoir is never drawn on";
  }
}

// The cases cover both rate families, one and two channels, streams with and without a CRC, and
// one frame size too large for any reservoir.
INSTANTIATE_TEST_SUITE_P(
    Rates, L3Reservoir,
    ::testing::Values(ReservoirCase{44100, 128, 0, false}, ReservoirCase{44100, 320, 0, false},
                      ReservoirCase{48000, 192, 3, true}, ReservoirCase{32000, 128, 2, false},
                      ReservoirCase{22050, 128, 0, false}, ReservoirCase{24000, 64, 3, true},
                      ReservoirCase{16000, 32, 0, false}),
    [](const ::testing::TestParamInfo<ReservoirCase>& i) {
      // Test names have to be unique and made of letters, digits and underscores, for example
      // 48000_192_m3_crc.
      return std::to_string(i.param.rate) + "_" + std::to_string(i.param.kbps) + "_m" +
             std::to_string(i.param.mode) + (i.param.crc ? "_crc" : "");
    });

TEST(L3Encode, BlockTypesFollowStartShortStop) {
  for (int rate : {44100, 22050}) {
    Stream s = encode(params(rate, 128, 0), test_signal(rate, 2, 2.0));
    bool ok = false;
    std::vector<Frame> frames = parse(s.bytes, &ok);
    ASSERT_TRUE(ok);
    // The previous type is kept per channel and carried across granules and frames, since the
    // window sequence does not restart at a frame boundary.
    int prev[2] = {0, 0}, shorts = 0;
    for (const Frame& f : frames)
      for (int gr = 0; gr < f.granules; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
          const int t = f.gr[gr][ch].block_type;
          EXPECT_EQ(f.gr[gr][ch].window_switching_flag, t != 0);
          // After a long (0) or stop (3) block only long or start may follow; after start (1) or
          // short (2), only short or stop. So 0 1 2 2 3 0 passes, while 0 2 fails at the second
          // step.
          if (prev[ch] == 0 || prev[ch] == 3) {
            EXPECT_TRUE(t == 0 || t == 1) << prev[ch] << " -> " << t;
          } else {
            EXPECT_TRUE(t == 2 || t == 3) << prev[ch] << " -> " << t;
          }
          shorts += t == 2;
          prev[ch] = t;
        }
    // Without this check a stream made of long blocks alone would satisfy the order test and prove
    // nothing.
    EXPECT_GT(shorts, 0) << "the bursts never switched to short blocks at " << rate;
  }
}

TEST(L3Encode, SilenceCodesNothing) {
  const std::vector<int16_t> pcm(44100 * 2, 0);
  Stream s = encode(params(44100, 128, 0), pcm);
  bool ok = false;
  std::vector<Frame> frames = parse(s.bytes, &ok);
  ASSERT_TRUE(ok);
  for (const Frame& f : frames)
    for (int gr = 0; gr < 2; ++gr)
      for (int ch = 0; ch < 2; ++ch) {
        // A decoder scales by 2^((global_gain - 210) / 4), so 210 is a factor of exactly 1.
        EXPECT_EQ(f.gr[gr][ch].global_gain, 210);
        EXPECT_EQ(f.gr[gr][ch].big_values, 0);
      }
}

TEST(L3Encode, JointStereoIsRefusedWithoutAFrame) {
  // The callback is a plain function pointer, so its lambda cannot capture. A static can be used
  // without capturing, and it is reset below because it outlives a single run of the test.
  static int calls;
  calls = 0;
  mae_params p = params(44100, 128, 1);
  p.pcm_source = [](mae_instance*, int16_t*) -> int32_t { return ++calls, 1152; };
  mae_instance* e = mae_initialize(&p);
  ASSERT_NE(e, nullptr);
  mae_encode(e);
  EXPECT_TRUE(e->head.flags & mae_done);
  EXPECT_EQ(e->head.length, 0);
  // The refusal has to come before any input is taken, so the source must not have been asked even
  // once.
  EXPECT_EQ(calls, 0);
  mae_deinitialize(e);
}

TEST(L3Encode, EncodingsInARowAndAtOnceGiveTheSameBytes) {
  const std::vector<int16_t> a = test_signal(44100, 2, 1.0), b = test_signal(48000, 1, 1.0);
  // This reference is encoded before the abandoned run, so it shows what an undisturbed encoding
  // gives.
  const Stream a1 = encode(params(44100, 128, 0), a);
  // A run dropped half-way leaves queued frames and a filled reservoir
  // behind; the next encoding must not see them.
  {
    static const std::vector<int16_t>* src;
    static size_t pos;
    src = &a;
    pos = 0;
    mae_params p = params(44100, 128, 0);
    p.pcm_source = [](mae_instance*, int16_t* buf) -> int32_t {
      // The source has no end of its own. The 88,200 samples last for 38 calls of 2304, so the
      // number of steps below has to stay well under that.
      std::copy(src->begin() + pos, src->begin() + pos + 2304, buf);
      pos += 2304;
      return 1152;
    };
    mae_instance* e = mae_initialize(&p);
    for (int i = 0; i < 7; ++i) mae_encode(e);
    mae_deinitialize(e);
  }
  const Stream a2 = encode(params(44100, 128, 0), a);
  EXPECT_EQ(a1.bytes, a2.bytes);
  const Stream b1 = encode(params(48000, 96, 3), b);
  Stream ta, tb;
  // Each thread writes its own Stream and only reads the shared input, and the results are
  // compared after both joins. The two encodings differ in rate, bit rate and channel count, so
  // state shared between them would alter the bytes.
  std::thread t1([&] { ta = encode(params(44100, 128, 0), a); });
  std::thread t2([&] { tb = encode(params(48000, 96, 3), b); });
  t1.join();
  t2.join();
  EXPECT_EQ(ta.bytes, a1.bytes);
  EXPECT_EQ(tb.bytes, b1.bytes);
}

TEST(L3Huffman, EscapesChooseTheCheaperLinbitsTable) {
  // Largest value 20: an excess of 5 needs table 18 (linbits 3) or 24
  // (linbits 4); what is counted is what is coded.
  int ix[576] = {};
  // The escape code 15 leaves 20 - 15 = 5 for the linbits. Two bits reach only 3, three reach 7.
  // The 17 at index 5 is a second escape, with an excess of 2.
  ix[0] = 20;
  ix[1] = -3;
  ix[2] = 1;
  ix[5] = 17;
  mae_l3_gr_info gi{};
  // Counting also fills in gi, the table choice included, and the coding call below works from
  // that same gi. The order of the two calls therefore matters.
  const int bits = mae_l3_count_bits(ix, &gi, mae_l3_bands_of(1, 0));
  EXPECT_TRUE(gi.table_select[0] == 18 || gi.table_select[0] == 24) << gi.table_select[0];
  mae_l3_bits out;
  mae_l3_code_huffman(ix, &gi, mae_l3_bands_of(1, 0), &out);
  EXPECT_EQ(out.total, bits);
}

TEST(L3Encode, ScaleFactorsAreSharedOnlyBetweenLongGranules) {
  // The steady tone shares; the bursts bring short granules, which must not.
  for (bool bursts : {false, true}) {
    Stream s = encode(params(44100, 128, 0), test_signal(44100, 2, 2.0, bursts));
    bool ok = false;
    std::vector<Frame> frames = parse(s.bytes, &ok);
    ASSERT_TRUE(ok);
    int shared = 0;
    for (const Frame& f : frames)
      for (int ch = 0; ch < 2; ++ch) {
        // A non-zero scfsi means granule 1 takes over scale factors from granule 0, so neither
        // granule may be short.
        if (!f.scfsi[ch]) continue;
        ++shared;
        EXPECT_NE(f.gr[0][ch].block_type, 2);
        EXPECT_NE(f.gr[1][ch].block_type, 2);
      }
    if (!bursts) {
      // There are two channels per frame, so this asks for sharing in more than half of all the
      // channel and frame pairs.
      EXPECT_GT(shared, static_cast<int>(frames.size()));
    }
  }
}

TEST(L3Encode, EmptySourceEndsAtTheFirstStep) {
  mae_params p = params(22050, 64, 3);
  p.pcm_source = [](mae_instance*, int16_t*) -> int32_t { return 0; };
  mae_instance* e = mae_initialize(&p);
  ASSERT_NE(e, nullptr);
  // The lower sampling rates carry one granule of 576 samples per frame instead of two.
  EXPECT_EQ(e->samples_per_frame, 576);
  mae_encode(e);
  EXPECT_TRUE(e->head.flags & mae_done);
  EXPECT_EQ(e->head.length, 0);
  mae_deinitialize(e);
}

// scalefac_compress read back the way a decoder reads it.
TEST(L3ScaleFactors, CompressFitsTheLargestValues) {
  struct Case {
    int max_low, max_high;  // largest scale factor of bands 0-10 and 11-20
    int compress;           // -1: nothing fits
  };
  const Case cases[] = {{0, 0, 0},  {0, 7, 3},   {7, 0, 4},   {1, 1, 5},
                        {3, 7, 10}, {15, 7, 15}, {16, 0, -1}, {0, 8, -1}};
  // The state is filled in by hand, with just the rate family and the band layout set besides the
  // scale factors.
  mae_l3_state st{};
  st.mpeg1 = 1;
  st.bands = mae_l3_bands_of(1, 0);
  for (const Case& c : cases) {
    mae_l3_gr_info& gi = st.side.gr[0][0];
    gi = {};
    st.sf[0][0] = {};
    // One non-zero factor in each range is enough, since the field width depends on the largest
    // value. Band 3 stands for bands 0-10 and band 15 for bands 11-20.
    st.sf[0][0].l[3] = c.max_low;
    st.sf[0][0].l[15] = c.max_high;
    const bool fits = mae_l3_scalefac_bits(&st, 0, 0);
    EXPECT_EQ(fits, c.compress >= 0) << c.max_low << " " << c.max_high;
    if (!fits) continue;
    EXPECT_EQ(gi.scalefac_compress, c.compress);
    const int s1 = mad_l3_slen[0][c.compress], s2 = mad_l3_slen[1][c.compress];
    // For the largest values 3 and 7 the widths are 2 and 3 bits, so part 2 takes 11 * 2 + 10 * 3
    // = 52 bits. The value 16 would need 5 bits in the low range and 8 would need 4 in the high
    // range, and no entry offers either.
    EXPECT_EQ(gi.part2_length, 11 * s1 + 10 * s2);
  }
}

TEST(L3ScaleFactors, LowerRateCompressDecodesToTheFieldWidths) {
  struct Case {
    int preflag;
    int values[4];  // largest value of each partition
    bool fits;
  };
  const Case cases[] = {{0, {0, 0, 0, 0}, true}, {0, {15, 9, 7, 1}, true},
                        {0, {3, 0, 5, 2}, true}, {0, {0, 0, 8, 0}, false},
                        {1, {7, 3, 0, 0}, true}, {1, {5, 4, 0, 0}, false}};
  mae_l3_state st{};
  st.mpeg1 = 0;
  st.bands = mae_l3_bands_of(0, 0);
  for (const Case& c : cases) {
    mae_l3_gr_info& gi = st.side.gr[0][0];
    gi = {};
    gi.preflag = c.preflag;
    st.sf[0][0] = {};
    // The row gives the number of bands in each of the four partitions, and preflag selects a
    // different division.
    const uint8_t* nr = mad_l3_lsf_bands[c.preflag ? 2 : 0][0];
    // The value goes into the first band of its partition. An empty partition is passed over, as
    // its index would belong to another band or to none.
    for (int p = 0, band = 0; p < 4; band += nr[p], ++p)
      if (nr[p]) st.sf[0][0].l[band] = c.values[p];
    ASSERT_EQ(mae_l3_scalefac_bits(&st, 0, 0), c.fits)
        << c.values[0] << c.values[1] << c.values[2] << c.values[3];
    if (!c.fits) continue;
    int slen[4] = {};
    const int sfc = gi.scalefac_compress;
    // With preflag only two widths are coded: the values 7 and 3 need 3 and 2 bits, giving 500 + 3
    // * 3 + 2 = 511. The second width cannot exceed 2, which is why {5, 4} does not fit.
    if (c.preflag) {
      ASSERT_GE(sfc, 500);
      slen[0] = (sfc - 500) / 3;
      slen[1] = (sfc - 500) % 3;
    } else {
      ASSERT_LT(sfc, 400);
      // The values 15, 9, 7 and 1 need 4, 4, 3 and 1 bits, coded as ((4 * 5 + 4) << 4) + (3 << 2)
      // + 1 = 397. Unpacking 397 gives the same four widths. The third width has two bits, so it
      // ends at 3 and the value 8 is refused.
      slen[0] = (sfc >> 4) / 5;
      slen[1] = (sfc >> 4) % 5;
      slen[2] = (sfc & 15) >> 2;
      slen[3] = sfc & 3;
    }
    int bits = 0;
    for (int p = 0; p < 4; ++p) {
      EXPECT_LT(c.values[p], 1 << slen[p]) << "partition " << p;
      // A zero needs no bits, and the shift by slen - 1 would be negative for a width of 0.
      if (c.values[p]) {
        EXPECT_GE(c.values[p], 1 << (slen[p] - 1)) << "wider than needed: partition " << p;
      }
      bits += nr[p] * slen[p];
    }
    EXPECT_EQ(gi.part2_length, bits);
  }
}

// What the loops hand over must read back, the way a decoder scales it,
// as the values they were given: shared scale factors of granule 0 and the
// amplification of noisy bands included.
TEST(L3Quantise, ValuesReadBackOnTheDecoderScale) {
  struct Case {
    bool share;         // granule 1 takes granule 0's scale factors of bands 0-5
    double tight_xmin;  // allowed distortion of bands 8-14 (the others: loose)
  };
  // The first case tests sharing alone, the second amplification alone and the third both at once.
  for (const Case& c : {Case{true, 1e9}, Case{false, 1e-12}, Case{true, 1e-12}}) {
    mae_l3_state st{};
    st.mpeg1 = 1;
    st.granules = 2;
    st.bands = mae_l3_bands_of(1, 0);
    if (c.share) {
      st.side.scfsi[0][0] = 1;
      for (int b = 0; b < 6; ++b) st.sf[0][0].l[b] = 3;
    }
    double xr[576] = {}, orig[576];
    // Lines from 418 up stay zero; they lie above the last band that has a scale factor.
    for (int i = 0; i < 418; ++i)
      xr[i] = 0.05 * std::sin(i * 0.37) * (1 + (i % 7)) / (1 + i / 60.0);
    // The loop receives xr as a writable array, so the comparison uses a copy taken beforehand.
    std::copy(xr, xr + 576, orig);
    double xmin_l[21], xmin_s[12][3] = {};
    // A limit of 1e-12 is practically out of reach and forces the loop to amplify bands 8-14,
    // while 1e9 is met at once.
    for (int b = 0; b < 21; ++b) xmin_l[b] = b >= 8 && b <= 14 ? c.tight_xmin : 1e9;
    const int len = mae_l3_outer_loop(&st, xr, 4000, xmin_l, xmin_s, 1, 0);
    const mae_l3_gr_info& gi = st.side.gr[1][0];
    const mae_l3_scalefac& sf = st.sf[1][0];
    EXPECT_LE(len, 4000);
    // The returned length has to equal the scale factor bits plus a fresh Huffman count of the
    // final values.
    EXPECT_EQ(len, gi.part2_length + mae_l3_count_bits(st.ix[1][0], &st.side.gr[1][0], st.bands));
    if (c.share) {
      for (int b = 0; b < 6; ++b) EXPECT_EQ(sf.l[b], 3);
    }
    if (c.tight_xmin < 1) {
      int amplified = 0;
      for (int b = 8; b <= 14; ++b) amplified += sf.l[b];
      EXPECT_GT(amplified, 0) << "the noisy bands were never amplified";
    }
    for (int b = 0; b < 21; ++b) {
      const int a = st.bands.l[b], z = st.bands.l[b + 1];
      // Each step of a scale factor lowers the scale by 2^0.5, so a factor of 3 multiplies by
      // 2^-1.5, about 0.354. Preflag adds the fixed table on top.
      const double scale = std::pow(2.0, gi.step / 4.0) *
                           std::pow(2.0, -0.5 * (sf.l[b] + (gi.preflag ? mad_l3_pretab[b] : 0)));
      double sig = 0, err = 0;
      for (int i = a; i < z; ++i) {
        // Decoders expand a quantised value by the power 4/3, so 8 becomes 16. Only magnitudes are
        // compared here, not signs.
        const double v = std::pow(std::abs(st.ix[1][0][i]), 4.0 / 3.0) * scale;
        sig += orig[i] * orig[i];
        err += (std::fabs(orig[i]) - v) * (std::fabs(orig[i]) - v);
      }
      if (sig > 0) {
        // An error below 5% of the band's energy is a signal-to-noise ratio of about 13 dB.
        EXPECT_LT(err, 0.05 * sig) << "band " << b << (c.share ? " shared" : "");
      }
    }
  }
}

// The aligned SNR of the oracle tests fails when nothing was compared.
TEST(L3TestUtil, NothingComparedIsNoMatch) {
  std::vector<int16_t> tone(4000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(0.05 * double(i)));
  EXPECT_LT(aligned_snr(tone, {}, 1, 8, 10), 0.0);
  EXPECT_LT(aligned_snr(std::vector<int16_t>(4000, 0), std::vector<int16_t>(4000, 0), 1, 8, 10),
            0.0);
  // The matching pair shows that the negative results above come from the inputs and are not what
  // the function returns for everything.
  EXPECT_GT(aligned_snr(tone, tone, 1, 8, 10), 100.0);
}

}  // namespace
