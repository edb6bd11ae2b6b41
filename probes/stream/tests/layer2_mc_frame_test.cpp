// Layer II frames with a multichannel extension, written field by field and
// read back.
#include "layer2_mc_frame.h"

#include <gtest/gtest.h>

#include <memory>

#include "layer2_mc_writer.h"
#include "media_tools.h"
#include "probe_library.h"

namespace {

using sp::Layer2McFrame;
using FramePtr = std::unique_ptr<Layer2McFrame, void (*)(Layer2McFrame*)>;

// A length of 0 stands for the whole vector; a smaller one shows the parser a truncated frame. The
// returned pointer owns the frame and releases it with the library's own function, and is empty
// when the parser refuses the input.
FramePtr Parse(const std::vector<uint8_t>& b, size_t length = 0) {
  return FramePtr(sp::ParseLayer2McFrame(b.data(), uint32_t(length ? length : b.size())),
                  sp::FreeLayer2McFrame);
}

// Entries are channel, subband, allocation value, scfsi. Between them the two lists use all four
// scfsi values and both grouped and plain codewords.
McFrameLayout FiveOne() {
  McFrameLayout s;
  s.base = {{0, 0, 1, 0}, {1, 3, 3, 2}, {0, 12, 2, 1}};
  s.ext = {{0, 0, 2, 0}, {1, 2, 5, 3}, {2, 20, 1, 2}};
  return s;
}

TEST(Layer2McFrame, FiveOneParsesFieldByField) {
  McFrameLayout layout = FiveOne();
  McFrame w = WriteMcFrame(layout);
  FramePtr f = Parse(w.bytes);
  ASSERT_TRUE(f);
  // 256 kbit/s over two channels is 128 kbit/s each, which at 48 kHz selects a table of 27
  // subbands. Plain stereo has no intensity part, so bound equals sblimit.
  EXPECT_EQ(f->sblimit, 27);
  EXPECT_EQ(f->bound, 27);
  EXPECT_EQ(f->nch, 2);
  EXPECT_EQ(f->header[sp::kL2BitrateIndex], 12);
  // Base: B.2a subband 0 value 1 is 3 steps (grouped, 5 bits); subband 3
  // value 3 is 7 steps (3 bits); subband 12 value 2 is 5 steps (7 bits).
  EXPECT_EQ(f->base.steps[0][0], 3);
  EXPECT_EQ(f->base.grouped[0][0], 1);
  EXPECT_EQ(f->base.codeword_bits[0][0], 5);
  EXPECT_EQ(f->base.steps[1][3], 7);
  EXPECT_EQ(f->base.codeword_bits[1][3], 3);
  EXPECT_EQ(f->base.steps[0][12], 5);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(f->base.scalefactor[0][0][k], McScalefactor(0, 0, k));
  EXPECT_EQ(f->base.scalefactor[1][3][0], McScalefactor(1, 3, 0));  // scfsi 2: one factor
  // The parser keeps factors as transmitted: a position that was not sent stays 0 and is not
  // filled with its neighbour's value.
  EXPECT_EQ(f->base.scalefactor[1][3][1], 0);
  EXPECT_EQ(f->base.scalefactor[0][12][2], McScalefactor(0, 12, 1));  // scfsi 1: positions 0, 2
  for (int gr = 0; gr < 12; ++gr) {
    EXPECT_EQ(f->base.grouped_code[0][0][gr], McSample(0, 0, gr, 0, 5));
    // Three plain codewords per granule, so the index 2 sample proves the two before it were
    // consumed. It is (16 + gr) & 7 here.
    EXPECT_EQ(f->base.sample[1][3][gr][2], McSample(1, 3, gr, 2, 3));
  }
  // Extension.
  EXPECT_EQ(f->configuration, 0);
  EXPECT_EQ(f->extension_channels, 3);
  EXPECT_EQ(f->tc_bits, 3);
  EXPECT_EQ(f->dyn_bits, 4);
  EXPECT_EQ(f->mc_header[sp::kMcCenter], 2);
  EXPECT_EQ(f->mc_header[sp::kMcSurround], 2);
  EXPECT_EQ(f->mc_header[sp::kMcLfe], 1);
  EXPECT_EQ(f->tc_allocation_all, 5);
  // tc_sbgr_select is 1, so one value was written and the parser has to spread it over the 12
  // groups.
  EXPECT_EQ(f->tc_allocation[11], 5);
  EXPECT_EQ(f->lfe_allocation, 3);
  EXPECT_EQ(f->lfe_bits, 4);
  EXPECT_EQ(f->lfe_scalefactor, 33);
  // Granule numbers 0 to 11 fit the four bits that allocation 3 gives.
  for (int gr = 0; gr < 12; ++gr) EXPECT_EQ(f->lfe_sample[gr], gr);
  EXPECT_EQ(f->ext.allocation[0][0], 2);
  EXPECT_EQ(f->ext.steps[0][0], 7);
  EXPECT_EQ(f->ext.steps[1][2], 63);
  EXPECT_EQ(f->ext.scfsi[1][2], 3);
  EXPECT_EQ(f->ext.scalefactor[1][2][2], McScalefactor(1, 2, 1));
  EXPECT_EQ(f->ext.scalefactor[2][20][0], McScalefactor(2, 20, 0));
  for (int gr = 0; gr < 12; ++gr) {
    EXPECT_EQ(f->ext.sample[1][2][gr][1], McSample(1, 2, gr, 1, 6));
    // 10 + 60 + gr masked to five bits is 6 + gr, one code for three samples.
    EXPECT_EQ(f->ext.grouped_code[2][20][gr], McSample(2, 20, gr, 0, 5));
  }
}

TEST(Layer2McFrame, ConfigurationTable) {
  struct Case {
    int mode, center, surround, configuration, extension;
  };
  const Case cases[] = {
      {0, 2, 2, 0, 3}, {0, 1, 2, 3, 2}, {0, 3, 1, 1, 2}, {0, 2, 0, 2, 1},
      {0, 0, 1, 4, 1}, {0, 0, 0, 5, 0}, {3, 1, 0, 0, 0}, {3, 0, 0, 6, 0},
  };
  for (const Case& c : cases) {
    McFrameLayout s;
    s.mode = c.mode;
    // A single channel at 128 kbit/s gets the same rate as each channel of the 256 kbit/s stereo
    // case.
    s.bitrate_index = c.mode == 3 ? 8 : 12;
    s.center = c.center;
    s.surround = c.surround;
    s.lfe = 0;
    // Some cases have a two-bit field here, where the default 5 would lose its top bit.
    s.tc_allocation = 1;
    FramePtr f = Parse(WriteMcFrame(s).bytes);
    ASSERT_TRUE(f) << c.center << "/" << c.surround;
    EXPECT_EQ(f->configuration, c.configuration) << c.mode << " " << c.center << "/" << c.surround;
    EXPECT_EQ(f->extension_channels, c.extension) << c.center << "/" << c.surround;
  }
}

TEST(Layer2McFrame, CrosstalkPhantomCentreAndPredictors) {
  McFrameLayout s = FiveOne();
  s.dyn_cross_on = 1;
  s.dyn_cross_mode = 4;  // only T2 transmitted
  s.mc_prediction_on = 1;
  s.predsi = 2;
  // Channels 1 and 2 must have no allocation, because the writer would still emit scfsi and
  // samples for them.
  s.ext = {{0, 0, 2, 0}};
  FramePtr f = Parse(WriteMcFrame(s).bytes);
  ASSERT_TRUE(f);
  for (int sb = 0; sb < 27; ++sb) {
    EXPECT_EQ(f->crossed[0][sb], 0);
    EXPECT_EQ(f->crossed[1][sb], 1);
    EXPECT_EQ(f->crossed[2][sb], 1);
  }
  // dyn_cross_mode 4 of 3/2 leaves two predictors in group 0.
  EXPECT_EQ(f->mc_prediction[0], 1);
  EXPECT_EQ(f->predsi[0][1], 2);
  EXPECT_EQ(f->pred_delay[0][1], 2);
  EXPECT_EQ(f->pred_coef[0][1][1], 11);
  EXPECT_EQ(f->ext.allocation[0][0], 2);

  McFrameLayout p = FiveOne();
  // Centre code 3 leaves out channel 0 from subband 12 up. The last check, on channel 2 in subband
  // 20, shows that parsing stays aligned after the omitted fields.
  p.center = 3;
  f = Parse(WriteMcFrame(p).bytes);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->not_coded[0][11], 0);
  EXPECT_EQ(f->not_coded[0][12], 1);
  EXPECT_EQ(f->not_coded[1][20], 0);
  EXPECT_EQ(f->ext.allocation[2][20], 1);
}

TEST(Layer2McFrame, RefusedFrames) {
  McFrame w = WriteMcFrame(FiveOne());
  // A flipped bit inside the extension allocation fails the CRC.
  std::vector<uint8_t> bad = w.bytes;
  // Inverts the top bit of the allocation of channel 0, subband 0, while the stored CRC stays as
  // it was.
  bad[w.ext_alloc_bit / 8] ^= uint8_t(0x80 >> (w.ext_alloc_bit % 8));
  EXPECT_FALSE(Parse(bad));
  // A flipped bit in the base samples is not covered by that CRC.
  std::vector<uint8_t> base = w.bytes;
  // The base samples take 21 bits a granule (5 + 9 + 7). This bit lies 25 to 32 bits before their
  // end, so it falls in granule 10, well clear of the base side information.
  base[w.base_bits / 8 - 4] ^= 0x01;
  EXPECT_TRUE(Parse(base));
  // A frame that ends with its base data leaves no room for the extension.
  McFrameLayout plain = FiveOne();
  plain.extension = false;
  McFrame pw = WriteMcFrame(plain);
  EXPECT_FALSE(Parse(pw.bytes, (pw.base_bits + 7) / 8));
  // Not Layer II, not a sync word, too short.
  std::vector<uint8_t> l3 = w.bytes;
  // 0xFD to 0xFB turns the layer bits from 10 into 01, which is Layer III.
  l3[1] = 0xFB;
  EXPECT_FALSE(Parse(l3));
  std::vector<uint8_t> nosync = w.bytes;
  nosync[0] = 0x7F;
  EXPECT_FALSE(Parse(nosync));
  // Three bytes cannot hold the four-byte header.
  EXPECT_FALSE(Parse(w.bytes, 3));
}

// The probe reports the configuration of the first frame of a bare stream.
TEST(Layer2McFrame, ProbeReportsTheChannelArrangement) {
  std::vector<uint8_t> stream;
  McFrame w = WriteMcFrame(FiveOne());
  for (int i = 0; i < 20; ++i) stream.insert(stream.end(), w.bytes.begin(), w.bytes.end());
  std::string path = TestDataDir() + "/mc51.mp2";
  WriteAll(path, stream);
  ProbeResult r = ProbePath(path);
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.info.audio_kind, 1u);
  EXPECT_EQ(r.info.mc_config, 0x320010u);
  EXPECT_EQ(r.info.mc_header[sp::kMcCenter], 2u);
  EXPECT_EQ(r.info.mc_header[sp::kMcSurround], 2u);
  EXPECT_EQ(r.info.mc_header[sp::kMcLfe], 1u);
}

}  // namespace
