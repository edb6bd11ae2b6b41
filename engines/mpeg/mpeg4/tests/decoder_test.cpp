// Streams written by the tests' writer: header edge cases, the damaged
// streams the decoder must survive, and the input model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "mpeg4/tests/v4d_harness.h"
#include "mpeg4/tests/v4d_writer.h"
#include "mpeg4/v4d_routines.h"
#include "support/dbg.h"
#include "video/encoder/include/mvd_convert.h"

namespace {

using namespace v4d_test;

// A grey macroblock: every DC at the prediction from the reset value.
IntraMb greyMb() { return IntraMb{}; }

std::vector<uint8_t> oneIntraVop(const VolSpec& vol, const VopSpec& vop, int mbs) {
  BitWriter w;
  writeVol(w, vol);
  writeVop(w, vol, vop);
  for (int i = 0; i < mbs; ++i) writeIntraMb(w, greyMb());
  w.stuffing();
  return w.bytes;
}

uint8_t lumaAt(const Frame& f, int x, int y) { return f.yuv[size_t(y) * f.width + x]; }
uint8_t cbAt(const Frame& f, int x, int y) {
  return f.yuv[size_t(f.width) * f.height + size_t(y) * ((f.width + 1) / 2) + x];
}

// I at time i, P at p (one coded macroblock, zero vector), then a B-VOP at b
// of one direct macroblock: distances at or below zero must neither divide
// by zero nor leave the macroblock unpredicted.
std::vector<uint8_t> bStream(int i, int p, int b) {
  VolSpec vol;
  BitWriter w;
  writeVol(w, vol);
  VopSpec iv;
  iv.increment = i;
  writeVop(w, vol, iv);
  writeIntraMb(w, greyMb());
  w.stuffing();
  VopSpec pv;
  pv.type = 1, pv.increment = p;
  writeVop(w, vol, pv);
  writePMbs(w, 1, {PMb{}});
  w.stuffing();
  VopSpec bv;
  bv.type = 2, bv.increment = b;
  writeVop(w, vol, bv);
  w.put(0, 2);   // modb '00'
  w.put(1, 1);   // direct
  w.put(0, 6);   // no blocks
  putMvd(w, 2);  // delta vector (2, 0)
  putMvd(w, 0);
  w.stuffing();
  return w.bytes;
}

void checkB(const std::vector<Frame>& f) {
  ASSERT_EQ(f.size(), 3u);
  const Frame& b = f[0].type == 2 ? f[0] : f[1];
  EXPECT_EQ(b.type, 2);
  EXPECT_EQ(lumaAt(b, 5, 5), 128);  // predicted from the grey references
}

struct StreamCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  std::function<void(const std::vector<Frame>&)> check;
};

void expectTimes(const std::vector<Frame>& f, std::initializer_list<int64_t> times) {
  ASSERT_EQ(f.size(), times.size());
  size_t i = 0;
  for (int64_t t : times) EXPECT_EQ(f[i++].time, t) << "picture " << i - 1;
}

const StreamCase kStreams[] = {
    {"GovTimeBase",
     [] {
       VolSpec vol;
       BitWriter w;
       writeVol(w, vol);
       w.startCode(0x1B3);  // 01:02:03
       w.put(1, 5);
       w.put(2, 6);
       w.put(1, 1);
       w.put(3, 6);
       w.put(0, 2);
       w.stuffing();
       VopSpec i;
       writeVop(w, vol, i);
       writeIntraMb(w, greyMb());
       w.stuffing();
       VopSpec p;
       p.type = 1, p.modulo = 1, p.increment = 5;
       writeVop(w, vol, p);
       w.stuffing();
       VopSpec b;
       b.type = 2, b.increment = 10;
       writeVop(w, vol, b);
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       // Display order I, B, P.
       expectTimes(f,
                   {3723LL * 27000000, 3723LL * 27000000 + 10800000, 3724LL * 27000000 + 5400000});
     }},
    {"ResolutionOne",
     [] {
       VolSpec vol;
       vol.resolution = 1;
       BitWriter w;
       writeVol(w, vol);
       for (int k = 0; k < 3; ++k) {
         VopSpec v;
         v.modulo = k ? 1 : 0;
         writeVop(w, vol, v);
         writeIntraMb(w, greyMb());
         w.stuffing();
       }
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       expectTimes(f, {0, 27000000, 54000000});
     }},
    {"DcThresholdSeven",
     [] {
       // Every DC comes as an ordinary event at position 0.
       VolSpec vol;
       BitWriter w;
       writeVol(w, vol);
       VopSpec v;
       v.dc_thr = 7;
       writeVop(w, vol, v);
       IntraMb m;
       m.dc_vlc = false;
       for (auto& e : m.events) e = {{1, 0, 2}};
       writeIntraMb(w, m);
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 1u);
       EXPECT_EQ(lumaAt(f[0], 0, 0), 130);
       EXPECT_EQ(cbAt(f[0], 0, 0), 130);
     }},
    {"DquantRedecidesDcCode",
     [] {
       // Threshold 1 at quantiser 12 uses the DC size code; the first
       // macroblock's dquant to 13 turns it off for that macroblock.
       VolSpec vol;
       BitWriter w;
       writeVol(w, vol);
       VopSpec v;
       v.dc_thr = 1, v.quant = 12;
       writeVop(w, vol, v);
       IntraMb m;
       m.dquant = 2;  // +1
       m.dc_vlc = false;
       for (auto& e : m.events) e = {{1, 0, 1}};
       writeIntraMb(w, m);
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 1u);
       // Luma: scaler 21, prediction (1024 + 10) / 21 = 49, level 50.
       EXPECT_EQ(lumaAt(f[0], 0, 0), (50 * 21 + 4) / 8);
       // Chroma: scaler 13, prediction 79, level 80.
       EXPECT_EQ(cbAt(f[0], 0, 0), (80 * 13 + 4) / 8);
     }},
    {"FirstPacketAtMacroblockFive",
     [] {
       VolSpec vol;
       vol.width = 96;
       BitWriter w;
       writeVol(w, vol);
       VopSpec v;
       writeVop(w, vol, v);
       writeResync(w, 3, 5, 4);
       IntraMb m;
       m.dc[0] = 3;
       writeIntraMb(w, m);
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 1u);
       for (int mb = 0; mb < 5; ++mb) EXPECT_EQ(lumaAt(f[0], mb * 16 + 3, 3), 128) << mb;
       EXPECT_EQ(lumaAt(f[0], 80, 0), 131);
     }},
    {"MatrixWithZeroTenthValue",
     [] {
       // Values 9 onwards repeat the ninth (40): a coefficient at zigzag
       // position 20 is weighted by 40.
       VolSpec vol;
       vol.quant_type = 1;
       vol.intra_matrix = {8, 20, 20, 20, 20, 20, 20, 20, 20, 40, 0};
       BitWriter w;
       writeVol(w, vol);
       VopSpec v;
       v.quant = 2;
       writeVop(w, vol, v);
       IntraMb m;
       m.events[0] = {{1, 19, 5}};  // position 1 + 19 = 20
       writeIntraMb(w, m);
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 1u);
       int16_t blk[64] = {};
       blk[0] = 1024;
       blk[v4d_scan_zigzag[20]] = int16_t(5 * 40 * 2 * 2 / 16);
       int sum = blk[0] + blk[v4d_scan_zigzag[20]];
       if (!(sum & 1)) blk[63] ^= 1;
       v4d_idct(blk);
       for (int y = 0; y < 8; ++y)
         for (int x = 0; x < 8; ++x)
           EXPECT_EQ(lumaAt(f[0], x, y), std::clamp<int>(blk[y * 8 + x], 0, 255)) << x << "," << y;
     }},
    {"RunPastTheBlockEnd",
     [] {
       VolSpec vol;
       BitWriter w;
       writeVol(w, vol);
       VopSpec v;
       writeVop(w, vol, v);
       IntraMb m;
       m.events[0] = {{0, 40, 1}, {1, 40, 1}};
       writeIntraMb(w, m);
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 1u);
       ASSERT_FALSE(f[0].errors.empty());
       EXPECT_EQ(f[0].errors[0] & 0x02, 0x02);
     }},
    {"PacketNumberGoingBack",
     [] {
       VolSpec vol;
       vol.width = 64;
       BitWriter w;
       writeVol(w, vol);
       VopSpec v;
       writeVop(w, vol, v);
       writeIntraMb(w, greyMb());
       writeIntraMb(w, greyMb());
       writeResync(w, 2, 0, 4);  // back to macroblock 0
       writeIntraMb(w, greyMb());
       writeIntraMb(w, greyMb());
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 1u);
       EXPECT_EQ(lumaAt(f[0], 16, 0), 128);
       EXPECT_EQ(lumaAt(f[0], 32, 0), 0);  // the VOP ends at the bad packet
       EXPECT_EQ(lumaAt(f[0], 63, 15), 0);
     }},
    {"HeaderExtensionKeepsTheVopTime",
     [] {
       VolSpec vol;
       vol.width = 32;
       BitWriter w;
       writeVol(w, vol);
       VopSpec v;
       v.increment = 7;
       writeVop(w, vol, v);
       writeIntraMb(w, greyMb());
       writeResync(w, 1, 1, 4, true);
       writeIntraMb(w, greyMb());
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       expectTimes(f, {7 * 27000000LL / 25});
       ASSERT_EQ(f.size(), 1u);
       EXPECT_EQ(lumaAt(f[0], 31, 15), 128);  // the second packet decoded
       ASSERT_EQ(f[0].errors.size(), 2u);
     }},
    {"BareVolStartIsSkipped",
     [] {
       VolSpec vol;
       BitWriter w;
       writeVol(w, vol);
       writeVop(w, vol, VopSpec{});
       writeIntraMb(w, greyMb());
       w.stuffing();
       // A VOL header without its video object start code: skipped.
       VolSpec big;
       big.width = 64;
       BitWriter other;
       writeVol(other, big);
       w.bytes.insert(w.bytes.end(), other.bytes.begin() + 4, other.bytes.end());
       VopSpec v;
       v.increment = 1;
       writeVop(w, vol, v);
       writeIntraMb(w, greyMb());
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 2u);
       EXPECT_EQ(f[1].width, 16);
       EXPECT_EQ(lumaAt(f[1], 15, 15), 128);
     }},
    {"EmptyUserDataKeepsTheNextStartCode",
     [] {
       VolSpec vol;
       BitWriter w;
       writeVol(w, vol);
       w.put(0x1B2, 32);
       VopSpec v;
       writeVop(w, vol, v);
       writeIntraMb(w, greyMb());
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) { EXPECT_EQ(f.size(), 1u); }},
    {"ZeroResolutionVolIsSkipped",
     [] {
       VolSpec vol;
       vol.resolution = 0;
       return oneIntraVop(vol, VopSpec{}, 1);
     },
     [](const std::vector<Frame>& f) { EXPECT_TRUE(f.empty()); }},
    {"LongModuloRunIsBounded",
     [] {
       VolSpec vol;
       VopSpec v;
       v.modulo = 20000;
       return oneIntraVop(vol, v, 1);
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 1u);
       EXPECT_EQ(f[0].time, 3600LL * 27000000);
       EXPECT_EQ(lumaAt(f[0], 0, 0), 128);
     }},
    {"QuantPrecisionOutOfRange",
     [] {
       VolSpec vol;
       vol.not_8_bit = 1, vol.quant_precision = 12;
       return oneIntraVop(vol, VopSpec{}, 1);
     },
     [](const std::vector<Frame>& f) { EXPECT_TRUE(f.empty()); }},
    {"TwelveBitSamplesAreRefused",
     [] {
       VolSpec vol;
       vol.not_8_bit = 1, vol.bits = 12;
       return oneIntraVop(vol, VopSpec{}, 1);
     },
     [](const std::vector<Frame>& f) { EXPECT_TRUE(f.empty()); }},
    {"NonRectangularVolIsSkipped",
     [] {
       VolSpec vol;
       vol.shape = 1;
       return oneIntraVop(vol, VopSpec{}, 1);
     },
     [](const std::vector<Frame>& f) { EXPECT_TRUE(f.empty()); }},
    {"NotCodedAfterANewSize",
     [] {
       // A bigger VOL between a picture and a not-coded VOP: nothing is
       // copied across sizes.
       BitWriter w;
       VolSpec small;
       writeVol(w, small);
       writeVop(w, small, VopSpec{});
       writeIntraMb(w, greyMb());
       w.stuffing();
       VolSpec big;
       big.width = big.height = 64;
       writeVol(w, big);
       VopSpec nc;
       nc.type = 1, nc.coded = 0, nc.increment = 1;
       writeVop(w, big, nc);
       w.stuffing();
       VopSpec p;
       p.type = 1, p.increment = 2;
       writeVop(w, big, p);
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 2u);
       EXPECT_EQ(f[0].width, 16);
       EXPECT_EQ(f[1].width, 64);
       EXPECT_EQ(lumaAt(f[1], 0, 0), 0);
     }},
    {"ManyBVopsInARow",
     [] {
       VolSpec vol;
       BitWriter w;
       writeVol(w, vol);
       writeVop(w, vol, VopSpec{});
       writeIntraMb(w, greyMb());
       w.stuffing();
       VopSpec p;
       p.type = 1, p.increment = 24;
       writeVop(w, vol, p);
       w.stuffing();
       for (int k = 0; k < 600; ++k) {
         VopSpec b;
         b.type = 2, b.increment = 1 + k % 23;
         writeVop(w, vol, b);
         w.stuffing();
       }
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       // The queue keeps 512; the rest are dropped with a diagnostic.
       ASSERT_EQ(f.size(), 2u + 512u);
       EXPECT_EQ(f.front().type, 0);
       EXPECT_EQ(f.back().type, 1);
       EXPECT_EQ(lumaAt(f[1], 0, 0), 128);  // a B copy of the past reference
     }},
    // Predicted and bidirectional VOPs.
    {"BVopRightAfterTheVol",
     [] {
       VolSpec vol;
       BitWriter w;
       writeVol(w, vol);
       VopSpec b;
       b.type = 2;
       writeVop(w, vol, b);
       w.put(1, 1);  // direct
       w.stuffing();
       VopSpec i;
       i.increment = 1;
       writeVop(w, vol, i);
       writeIntraMb(w, greyMb());
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       // Nothing to predict from: not decoded, not output.
       ASSERT_EQ(f.size(), 1u);
       EXPECT_EQ(f[0].type, 0);
     }},
    {"BVopAtThePastTime", [] { return bStream(2, 4, 2); }, [](const auto& f) { checkB(f); }},
    {"BVopBeforeThePast", [] { return bStream(2, 4, 1); }, [](const auto& f) { checkB(f); }},
    {"FutureAtThePastTime", [] { return bStream(2, 2, 2); }, [](const auto& f) { checkB(f); }},
    {"StreamStartsAtAPVop",
     [] {
       VolSpec vol;
       BitWriter w;
       writeVol(w, vol);
       for (int k = 0; k < 2; ++k) {
         VopSpec p;
         p.type = 1, p.increment = k;
         writeVop(w, vol, p);
         writePMbs(w, 1, {PMb{false, 6, -4}});
         w.stuffing();
       }
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       // Predicted from the zeroed stand-in, which is never output itself.
       ASSERT_EQ(f.size(), 2u);
       for (const Frame& fr : f) {
         EXPECT_EQ(fr.width, 16);
         EXPECT_EQ(fr.type, 1);
         EXPECT_EQ(lumaAt(fr, 7, 7), 0);
       }
     }},
    {"NotCodedColocatedReadsNoBits",
     [] {
       VolSpec vol;
       vol.width = 32;
       BitWriter w;
       writeVol(w, vol);
       writeVop(w, vol, VopSpec{});
       IntraMb bright;
       bright.dc[0] = bright.dc[1] = bright.dc[2] = bright.dc[3] = 20;
       writeIntraMb(w, greyMb());
       writeIntraMb(w, bright);
       w.stuffing();
       VopSpec p;
       p.type = 1, p.increment = 2;
       writeVop(w, vol, p);
       writePMbs(w, 2, {PMb{true, 0, 0}, PMb{false, -8, 0}});
       w.stuffing();
       VopSpec b;
       b.type = 2, b.increment = 1;
       writeVop(w, vol, b);
       // Macroblock 0 is not coded in the P-VOP: no bits; macroblock 1 is
       // direct without data.
       w.put(1, 1);
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 3u);
       EXPECT_EQ(f[1].type, 2);
       ASSERT_FALSE(f[1].errors.empty());
       EXPECT_EQ(f[1].errors[0], 0);
       for (int y = 0; y < 16; ++y)
         for (int x = 0; x < 16; ++x) ASSERT_EQ(lumaAt(f[1], x, y), lumaAt(f[0], x, y));
       EXPECT_NE(lumaAt(f[1], 24, 8), lumaAt(f[1], 8, 8));
     }},
    {"MisalignedMarkerEndsTheVop",
     [] {
       VolSpec vol;
       vol.width = 48;
       BitWriter w;
       writeVol(w, vol);
       writeVop(w, vol, VopSpec{});
       IntraMb bright;
       bright.dc[0] = bright.dc[1] = bright.dc[2] = bright.dc[3] = 20;
       std::vector<IntraMb> mbs = {greyMb(), bright, bright};
       writeIntraMb(w, mbs[0]);
       w.put(1, 17);  // a marker without stuffing: not accepted
       w.put(1, 2), w.put(4, 5), w.put(0, 1);
       writeIntraMb(w, mbs[1]);
       writeIntraMb(w, mbs[2]);
       w.stuffing();
       VopSpec i2;
       i2.increment = 1;
       writeVop(w, vol, i2);
       for (const IntraMb& m : mbs) writeIntraMb(w, m);
       w.stuffing();
       VopSpec p;
       p.type = 1, p.increment = 2;
       writeVop(w, vol, p);
       writePMbs(w, 3, {PMb{false, 0, 0}});
       w.put(1, 17);
       w.put(1, 2), w.put(4, 5), w.put(0, 1);
       writePMbs(w, 3, {PMb{false, 16, 0}, PMb{false, 16, 0}});
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 3u);
       // I: the rest stays at zero samples; P: the rest shows the past
       // reference.
       EXPECT_EQ(lumaAt(f[0], 8, 8), 128);
       EXPECT_EQ(lumaAt(f[0], 24, 8), 0);
       EXPECT_EQ(lumaAt(f[0], 40, 8), 0);
       for (int x = 0; x < 48; x += 3) EXPECT_EQ(lumaAt(f[2], x, 5), lumaAt(f[1], x, 5)) << x;
       EXPECT_NE(lumaAt(f[1], 24, 8), 128);
     }},
    {"NotCodedShortHeaderMacroblocks",
     [] {
       BitWriter w;
       w.startCode(0x100);
       writeShortPicture(w, 1, 1, 48);
       writeShortPicture(w, 2, 1, 0, 4, 1);
       w.ones(48);  // every macroblock not coded
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 2u);
       EXPECT_EQ(f[1].type, 1);
       EXPECT_TRUE(f[1].yuv == f[0].yuv);
     }},
    {"ZeroPacketQuantiser",
     [] {
       // A packet header with quantiser 0, then AC prediction: no division
       // by zero, the quantiser is taken as 1.
       VolSpec vol;
       vol.width = 32;
       BitWriter w;
       writeVol(w, vol);
       writeVop(w, vol, VopSpec{});
       IntraMb m;
       m.events[0] = {{1, 0, 5}};
       writeIntraMb(w, m);
       writeResync(w, 1, 1, 0);
       m.ac_pred = true;
       writeIntraMb(w, m);
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) { ASSERT_EQ(f.size(), 1u); }},
    {"GarbageBetweenVops",
     [] {
       VolSpec vol;
       BitWriter w;
       writeVol(w, vol);
       writeVop(w, vol, VopSpec{});
       writeIntraMb(w, greyMb());
       w.stuffing();
       w.raw({0x12, 0x00, 0x00, 0x01, 0xC4, 0xFF, 0x00, 0x00, 0x07});
       VopSpec v;
       v.increment = 1;
       writeVop(w, vol, v);
       writeIntraMb(w, greyMb());
       w.stuffing();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) { EXPECT_EQ(f.size(), 2u); }},
    {"VosAndVoHeadersFirst",
     [] {
       BitWriter w;
       w.startCode(0x1B0);
       w.put(0xF5, 8);
       w.startCode(0x1B5);
       w.put(0x89, 8);
       w.put(0x13, 8);
       auto rest = oneIntraVop(VolSpec{}, VopSpec{}, 1);
       w.bytes.insert(w.bytes.end(), rest.begin(), rest.end());
       return w.bytes;
     },
     [](const std::vector<Frame>& f) { EXPECT_EQ(f.size(), 1u); }},
    {"ShortHeaderTemporalReferenceWraps",
     [] {
       BitWriter w;
       w.startCode(0x100);
       writeShortPicture(w, 250, 1, 48);
       writeShortPicture(w, 3, 1, 48);
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       // No end marker: both pictures still come out at the end of input.
       expectTimes(f, {250LL * 900900, 259LL * 900900});
       ASSERT_EQ(f.size(), 2u);
       EXPECT_EQ(f[1].width, 128);
       EXPECT_EQ(lumaAt(f[1], 127, 95), 128);
     }},
    {"ShortHeaderEndMarkerFlushes",
     [] {
       BitWriter w;
       w.startCode(0x100);
       writeShortPicture(w, 1, 1, 48);
       writeShortPicture(w, 2, 1, 48);
       w.zeroAlign();
       w.put(0x3F, 22);
       w.zeroAlign();
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       expectTimes(f, {900900, 2 * 900900});
     }},
    {"ShortHeaderBadHeaderIsSearchedPast",
     [] {
       BitWriter w;
       w.startCode(0x100);
       writeShortPicture(w, 1, 1, 48);
       w.raw({0x00, 0x00, 0x40, 0x12, 0x00, 0x00, 0x00});  // neither marker
       writeShortPicture(w, 2, 1, 48);
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       expectTimes(f, {900900, 2 * 900900});
     }},
    {"ShortHeaderReservedFormatEnds",
     [] {
       BitWriter w;
       w.startCode(0x100);
       writeShortPicture(w, 1, 1, 48);
       writeShortPicture(w, 2, 7, 0);
       writeShortPicture(w, 3, 1, 48);
       return w.bytes;
     },
     [](const std::vector<Frame>& f) { EXPECT_TRUE(f.empty()); }},
    {"ShortHeaderSizeChange",
     [] {
       // A not-coded copy never crosses sizes: the CIF picture decodes on
       // its own after a sub-QCIF one.
       BitWriter w;
       w.startCode(0x100);
       writeShortPicture(w, 1, 1, 48);
       writeShortPicture(w, 2, 3, 396);
       return w.bytes;
     },
     [](const std::vector<Frame>& f) {
       ASSERT_EQ(f.size(), 2u);
       EXPECT_EQ(f[1].width, 352);
       EXPECT_EQ(lumaAt(f[1], 351, 287), 128);
     }},
};

class V4dStream : public ::testing::TestWithParam<StreamCase> {
 protected:
  static void SetUpTestSuite() {
    if (!getenv("V4D_DBG")) dbg_set_output_mode(-1);
  }
};

TEST_P(V4dStream, WholeAndByteByByte) {
  const StreamCase& c = GetParam();
  const auto bytes = c.make();
  {
    SCOPED_TRACE("callback, whole");
    c.check(decodeAll(bytes, Mode::Callback));
  }
  {
    SCOPED_TRACE("suspend, byte by byte");
    c.check(decodeAll(bytes, Mode::Suspend, 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, V4dStream, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged input: every prefix of a stream with packets, P- and B-VOPs,
// and odd headers. Each run must end (io_end) with whole pictures only.
std::vector<uint8_t> packetStream() {
  VolSpec vol;
  vol.width = 48;
  BitWriter w;
  writeVol(w, vol);
  w.startCode(0x1B2);
  w.put(0x41, 8);
  writeVop(w, vol, VopSpec{});
  writeIntraMb(w, greyMb());
  writeResync(w, 2, 1, 6);
  IntraMb m;
  m.dc[0] = 40;
  m.events[0] = {{0, 0, 3}, {0, 5, -2}, {1, 30, 1}};
  m.events[5] = {{1, 0, 100}};
  writeIntraMb(w, m);
  writeIntraMb(w, greyMb());
  w.stuffing();
  VopSpec p;
  p.type = 1, p.increment = 2;
  writeVop(w, vol, p);
  w.put(0xABCD, 16);
  w.stuffing();
  VopSpec b;
  b.type = 2, b.increment = 1;
  writeVop(w, vol, b);
  w.stuffing();
  return w.bytes;
}

TEST(V4dBadInput, EveryTruncation) {
  dbg_set_output_mode(-1);
  const auto full = packetStream();
  for (size_t n = 0; n <= full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + long(n));
    for (const Frame& f : decodeAll(cut, Mode::Callback))
      ASSERT_EQ(f.yuv.size(), size_t(48 * 16 * 3 / 2)) << n;
    decodeAll(cut, Mode::Suspend, 1);
  }
}

TEST(V4dBadInput, OddStreams) {
  dbg_set_output_mode(-1);
  std::vector<std::vector<uint8_t>> streams;
  streams.push_back(std::vector<uint8_t>(5000, 0));  // zero bytes
  {
    std::vector<uint8_t> s = {0, 0, 1, 0};
    s.resize(3000, 0);
    streams.push_back(s);  // a video object, then zeros (short-header mode)
  }
  for (int size : {8191, 0}) {
    VolSpec vol;
    vol.width = vol.height = size;
    BitWriter w;
    writeVol(w, vol);
    writeVop(w, vol, VopSpec{});
    for (int i = 0; i < 3; ++i) writeIntraMb(w, greyMb());
    w.put(0x1234, 16);
    w.stuffing();
    VopSpec p;
    p.type = 1, p.coded = 0;
    writeVop(w, vol, p);
    streams.push_back(w.bytes);
  }
  {
    // Garbage with start code prefixes everywhere.
    std::vector<uint8_t> s = packetStream();
    for (int i = 0; i < 64; ++i) s.insert(s.end(), {0, 0, 1, uint8_t(i * 37), uint8_t(i)});
    auto again = packetStream();
    s.insert(s.end(), again.begin(), again.end());
    streams.push_back(s);
  }
  for (const auto& s : streams) {
    decodeAll(s, Mode::Callback);
    decodeAll(s, Mode::Suspend, 1);
    decodeAll(s, Mode::Suspend, 4096);
  }
}

TEST(V4dInput, CallerCountIsClamped) {
  const auto s = packetStream();
  v4d_instance* inst = v4d_initialize(nullptr);
  ASSERT_NE(inst, nullptr);
  std::memcpy(inst->input_at, s.data(), s.size());
  inst->input_count = 1 << 30;  // more than the room: clamped to it
  v4d_decode(inst);
  for (int round = 0; round < 8 && !(inst->flags & io_end); ++round) {
    for (int i = 0; i < inst->list_count; ++i) v4c_release(inst->list[i]);
    inst->list_count = 0;
    inst->input_count = -5;  // negative: nothing, which ends the input
    v4d_decode(inst);
  }
  EXPECT_TRUE(inst->flags & io_end);
  v4d_deinitialize(inst);  // releases what is still listed
}

// Data partitioning: the same macroblocks decode as in combined mode, and a
// damaged partition is concealed with the DC it still has, or the reset DC.
std::vector<IntraMb> partitionMbs() {
  std::vector<IntraMb> mbs(3);
  mbs[0].dc[0] = 30;
  mbs[0].dc[4] = -6;
  mbs[0].events[0] = {{0, 0, 4}, {1, 3, -2}};
  mbs[1].dc[1] = -12;
  mbs[1].events[3] = {{1, 9, 3}};
  mbs[2].dc[2] = 9;
  mbs[2].events[5] = {{0, 1, 1}, {1, 0, 7}};
  return mbs;
}

std::vector<uint8_t> partitionedStream(bool marker, bool bad_texture, bool reversible = false) {
  VolSpec vol;
  vol.width = 48;
  vol.data_partitioned = 1;
  vol.reversible_vlc = reversible ? 1 : 0;
  BitWriter w;
  writeVol(w, vol);
  writeVop(w, vol, VopSpec{});
  writePartitionedIntra(w, partitionMbs(), marker, bad_texture, reversible);
  w.stuffing();
  return w.bytes;
}

TEST(V4dPartitioned, SameAsCombined) {
  VolSpec vol;
  vol.width = 48;
  BitWriter w;
  writeVol(w, vol);
  writeVop(w, vol, VopSpec{});
  for (const IntraMb& m : partitionMbs()) writeIntraMb(w, m);
  w.stuffing();
  auto combined = decodeAll(w.bytes, Mode::Callback);
  auto partitioned = decodeAll(partitionedStream(true, false), Mode::Callback);
  ASSERT_EQ(combined.size(), 1u);
  ASSERT_EQ(partitioned.size(), 1u);
  EXPECT_TRUE(combined[0].yuv == partitioned[0].yuv);
  EXPECT_NE(lumaAt(combined[0], 0, 0), 128);
}

TEST(V4dPartitioned, LostFirstPartitionTakesTheResetDc) {
  dbg_set_output_mode(-1);
  auto f = decodeAll(partitionedStream(false, false), Mode::Callback);
  ASSERT_EQ(f.size(), 1u);
  for (int x = 0; x < 48; x += 5) EXPECT_EQ(lumaAt(f[0], x, x % 16), 128) << x;
  ASSERT_FALSE(f[0].errors.empty());
  EXPECT_NE(f[0].errors[0], 0);
}

class V4dPartitionedTexture : public ::testing::TestWithParam<bool> {};

TEST_P(V4dPartitionedTexture, DamagedTextureKeepsTheDc) {
  dbg_set_output_mode(-1);
  const bool reversible = GetParam();
  auto good = decodeAll(partitionedStream(true, false, reversible), Mode::Callback);
  auto f = decodeAll(partitionedStream(true, true, reversible), Mode::Callback);
  ASSERT_EQ(f.size(), 1u);
  // The first two macroblocks are whole; the third keeps only its DC: its
  // Cr block, textured in the good stream, is flat.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(lumaAt(f[0], x, y), lumaAt(good[0], x, y));
  auto crAt = [](const Frame& fr, int x, int y) {
    const int cw = fr.width / 2, ch = fr.height / 2;
    return fr.yuv[size_t(fr.width) * fr.height + size_t(cw) * ch + size_t(y) * cw + x];
  };
  bool textured = false;
  for (int y = 0; y < 8; ++y)
    for (int x = 16; x < 24; ++x) {
      EXPECT_EQ(crAt(f[0], x, y), crAt(f[0], 16, 0));
      textured = textured || crAt(good[0], x, y) != crAt(good[0], 16, 0);
    }
  EXPECT_TRUE(textured);
}

INSTANTIATE_TEST_SUITE_P(Codes, V4dPartitionedTexture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Reversible" : "Ordinary"; });

TEST(V4d, StepAndResyncFromACallbackAreIgnored) {
  const auto bytes = oneIntraVop(VolSpec{}, VopSpec{}, 1);
  v4d_params params{};
  params.input = onInput;
  static int seen;
  seen = 0;
  params.picture_out = [](v4d_instance* inst, v4c_picture* p) {
    EXPECT_EQ(v4d_decode(inst), 0);
    v4d_resync(inst);
    ++seen;
    v4c_release(p);
  };
  Feed feed;
  feed.bytes = &bytes;
  currentFeed() = &feed;
  v4d_instance* inst = v4d_initialize(&params);
  v4d_decode(inst);
  EXPECT_TRUE(inst->flags & io_end);
  v4d_deinitialize(inst);
  currentFeed() = nullptr;
  EXPECT_EQ(seen, 1);
}

TEST(V4d, NullArguments) {
  v4d_deinitialize(nullptr);
  v4c_release(nullptr);
  v4d_resync(nullptr);
  EXPECT_EQ(v4d_decode(nullptr), 0);
  v4d_convert(nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr);
  v4d_instance* inst = v4d_initialize(nullptr);  // suspend mode, default list
  ASSERT_NE(inst, nullptr);
  v4d_deinitialize(inst);
}

TEST(V4d, ConvertToYuy2) {
  VolSpec vol;
  vol.width = 32;
  BitWriter w;
  writeVol(w, vol);
  writeVop(w, vol, VopSpec{});
  IntraMb a;
  a.dc[0] = 20;  // block 0 brighter, block 1 predicts from it
  a.dc[4] = -8;
  writeIntraMb(w, a);
  writeIntraMb(w, greyMb());
  w.stuffing();
  const auto bytes = w.bytes;
  v4d_params params{};
  params.input = onInput;
  static std::vector<uint8_t> out;
  params.picture_out = [](v4d_instance* inst, v4c_picture* p) {
    out.assign(size_t(p->width) * 2 * p->height, 0xAB);
    mvd_convert_rect outside{16, 0, 32, 16};  // reaches past the right edge
    v4d_convert(inst, p, mvd_cv_yuy2 | mvd_cv_progressive, out.data(), p->width * 2, p->width,
                p->height, &outside);
    for (uint8_t v : out) ASSERT_EQ(v, 0xAB);
    v4d_convert(inst, p, mvd_cv_yuy2 | mvd_cv_progressive, out.data(), p->width * 2, p->width,
                p->height, nullptr);
    for (int y = 0; y < p->height; ++y)
      for (int x = 0; x < p->width; ++x) {
        const uint8_t* px = &out[size_t(y) * p->width * 2 + x * 2];
        ASSERT_EQ(px[0], p->y[intptr_t(y) * p->luma_stride + x]);
        const int cy = y / 2;
        const uint8_t* c = (x & 1) ? p->cr : p->cb;
        ASSERT_EQ(px[1], c[intptr_t(cy) * p->chroma_stride + x / 2]) << x << "," << y;
      }
    v4c_release(p);
  };
  Feed feed;
  feed.bytes = &bytes;
  currentFeed() = &feed;
  v4d_instance* inst = v4d_initialize(&params);
  v4d_decode(inst);
  v4d_deinitialize(inst);
  currentFeed() = nullptr;
  ASSERT_FALSE(out.empty());
}

}  // namespace

namespace {

// Overlapped motion compensation, which no encoder at hand writes: P-VOPs
// of one-vector macroblocks over a textured I-VOP, written here.
struct ObmcCase {
  static constexpr int kCols = 4, kRows = 3;
  std::vector<PMb> field;
  std::vector<uint8_t> stream(bool obmc) const {
    VolSpec vol;
    vol.width = kCols * 16, vol.height = kRows * 16;
    vol.obmc_disable = obmc ? 0 : 1;
    BitWriter w;
    writeVol(w, vol);
    writeVop(w, vol, VopSpec{});
    std::mt19937 rng(64);
    for (int i = 0; i < kCols * kRows; ++i) {
      IntraMb m;
      for (int b = 0; b < 6; ++b) {
        m.dc[b] = int(rng() % 9) - 4;
        for (int k = 0; k < 4; ++k) {
          const int level = int(rng() % 7) + 1;
          m.events[b].push_back({k == 3, int(rng() % 3), rng() % 2 ? level : -level});
        }
      }
      writeIntraMb(w, m);
    }
    w.stuffing();
    VopSpec p;
    p.type = 1, p.increment = 1;
    writeVop(w, vol, p);
    writePMbs(w, kCols, field);
    w.stuffing();
    return w.bytes;
  }
};

std::vector<PMb> uniformField(int x, int y) {
  std::vector<PMb> f(ObmcCase::kCols * ObmcCase::kRows);
  for (PMb& m : f) m.mvx = x, m.mvy = y;
  return f;
}

TEST(V4dObmc, UniformVectorsEqualPlainPrediction) {
  ObmcCase c{uniformField(4, -2)};
  auto on = decodeAll(c.stream(true), Mode::Callback);
  auto off = decodeAll(c.stream(false), Mode::Callback);
  ASSERT_EQ(on.size(), 2u);
  ASSERT_EQ(off.size(), 2u);
  EXPECT_TRUE(on[0].yuv == off[0].yuv);
  EXPECT_TRUE(on[1].yuv == off[1].yuv);
  EXPECT_FALSE(on[1].yuv == on[0].yuv);  // the vector moved the picture
}

// Every luminance sample against a model of the weighting: five
// whole-sample predictions per block, the neighbours' vectors by the
// H.263 rules (outside the picture: the block's own vector).
TEST(V4dObmc, WeightsAndNeighbourRules) {
  const int cols = ObmcCase::kCols, rows = ObmcCase::kRows;
  std::vector<PMb> field(cols * rows);
  const int vx[] = {0, 4, -6, 2, 8, -2, 0, 6, -4, 2, 0, -8};
  const int vy[] = {2, 0, -4, 6, 0, 2, -2, 0, 4, -6, 8, 0};
  for (int i = 0; i < cols * rows; ++i) field[size_t(i)].mvx = vx[i], field[size_t(i)].mvy = vy[i];
  field[6].not_coded = true;  // zero vector, still a neighbour
  field[6].mvx = field[6].mvy = 0;
  ObmcCase c{field};
  auto f = decodeAll(c.stream(true), Mode::Callback);
  ASSERT_EQ(f.size(), 2u);
  const Frame& ref = f[0];
  auto refAt = [&](int x, int y) {
    x = x < 0 ? 0 : x >= ref.width ? ref.width - 1 : x;
    y = y < 0 ? 0 : y >= ref.height ? ref.height - 1 : y;
    return int(lumaAt(ref, x, y));
  };
  auto vec = [&](int col, int row, int own) {
    if (col < 0 || row < 0 || col >= cols || row >= rows) return own;
    return row * cols + col;
  };
  for (int mb = 0; mb < cols * rows; ++mb) {
    const int col = mb % cols, row = mb / cols;
    for (int b = 0; b < 4; ++b) {
      const int above = b < 2 ? vec(col, row - 1, mb) : mb;
      const int left = (b & 1) == 0 ? vec(col - 1, row, mb) : mb;
      const int right = (b & 1) == 1 ? vec(col + 1, row, mb) : mb;
      const int bx = col * 16 + (b & 1) * 8, by = row * 16 + (b >> 1) * 8;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          auto pred = [&](int n) {
            return refAt(bx + x + field[size_t(n)].mvx / 2, by + y + field[size_t(n)].mvy / 2);
          };
          const int i = y * 8 + x;
          const int v = v4d_obmc_current[i] * pred(mb) +
                        v4d_obmc_vertical[i] * pred(y < 4 ? above : mb) +
                        v4d_obmc_horizontal[i] * pred(x < 4 ? left : right);
          ASSERT_EQ(int(lumaAt(f[1], bx + x, by + y)), (v + 4) >> 3)
              << "macroblock " << mb << " block " << b << " at " << x << "," << y;
        }
    }
  }
}

// Without overlapping the same VOP differs only in macroblocks next to a
// different vector.
TEST(V4dObmc, DiffersOnlyNearVectorChanges) {
  std::vector<PMb> field = uniformField(2, 2);
  field[5].mvx = 8;  // one macroblock moves differently
  ObmcCase c{field};
  auto on = decodeAll(c.stream(true), Mode::Callback);
  auto off = decodeAll(c.stream(false), Mode::Callback);
  ASSERT_EQ(on.size(), 2u);
  ASSERT_EQ(off.size(), 2u);
  const int cols = ObmcCase::kCols;
  int changed = 0;
  for (int mb = 0; mb < cols * ObmcCase::kRows; ++mb) {
    const int col = mb % cols, row = mb / cols;
    // Macroblocks that see 5 as above, left or right neighbour, and 5.
    const bool near = mb == 5 || mb == 4 || mb == 6 || mb == 9;
    bool same = true;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        same = same && lumaAt(on[1], col * 16 + x, row * 16 + y) ==
                           lumaAt(off[1], col * 16 + x, row * 16 + y);
    if (!near) {
      EXPECT_TRUE(same) << "macroblock " << mb;
    }
    changed += !same;
  }
  EXPECT_GE(changed, 3);
}

}  // namespace

namespace {

// Trajectories at the largest codes the syntax carries, for every point
// count and accuracy, with no reference before them: the warp reads stay in
// the reference and the picture is produced.
TEST(V4dGmc, LargestTrajectoryCodesDecodeSafely) {
  const int big = (1 << 14) - 1;
  for (int points = 1; points <= 3; ++points)
    for (int accuracy = 0; accuracy < 4; ++accuracy)
      for (int sign : {1, -1}) {
        VolSpec vol;
        vol.width = 48, vol.height = 32;
        vol.gmc = 1, vol.warping_points = points, vol.warping_accuracy = accuracy;
        BitWriter w;
        writeVol(w, vol);
        SVopSpec s;
        for (int k = 0; k < points; ++k)
          s.points.push_back({sign * (k & 1 ? -big : big), sign * (k == 2 ? -big : big)});
        writeSkippedSVop(w, vol, s);
        auto frames = decodeAll(w.bytes, Mode::Callback);
        ASSERT_EQ(frames.size(), 1u) << points << " " << accuracy;
        EXPECT_EQ(frames[0].type, 3);
        EXPECT_EQ(frames[0].warp[0][0], sign * big);
      }
}

}  // namespace

namespace {

std::vector<uint8_t> spriteStream(int sw, int sh, const std::vector<std::pair<int, int>>& points,
                                  bool sprite_vop, int s_vops) {
  VolSpec vol;
  vol.width = 64, vol.height = 48;
  vol.sprite = 1;
  vol.sprite_width = sw, vol.sprite_height = sh;
  vol.warping_points = int(points.size());
  vol.warping_accuracy = 1;
  BitWriter w;
  writeVol(w, vol);
  if (sprite_vop) {
    VolSpec as_sprite = vol;
    writeVop(w, as_sprite, VopSpec{});
    std::mt19937 rng(66);
    for (int i = 0; i < ((sw + 15) / 16) * ((sh + 15) / 16); ++i) {
      IntraMb m;
      for (int b = 0; b < 6; ++b) m.dc[b] = int(rng() % 9) - 4;
      writeIntraMb(w, m);
    }
    w.stuffing();
  }
  for (int i = 0; i < s_vops; ++i) writeStaticSVop(w, vol, i + 1, points);
  return w.bytes;
}

// Four points whose corners 1, 2 and 3 lie on one line make the perspective
// denominator zero: a fatal condition, no picture, and the instance still
// releases cleanly.
TEST(V4dSprite, ZeroPerspectiveDenominatorEndsTheStream) {
  const auto bytes = spriteStream(32, 32, {{0, 0}, {0, 0}, {0, 0}, {-64, -48}}, true, 2);
  auto frames = decodeAll(bytes, Mode::Callback);
  EXPECT_TRUE(frames.empty());
  frames = decodeAll(bytes, Mode::Suspend, 1);
  EXPECT_TRUE(frames.empty());
}

// A sprite without planes (size 0, or no sprite VOP at all) is read by no
// warp: its S-VOPs keep zeroed planes. The largest sprite size allocates a
// sprite that the following S-VOPs warp from.
TEST(V4dSprite, EmptyAndLargestSprites) {
  for (auto size : {std::pair<int, int>{0, 0}, {0, 32}, {8191, 8191}}) {
    SCOPED_TRACE(size.first);
    const auto bytes = spriteStream(size.first, size.second, {{3, -5}, {7, 2}}, false, 3);
    auto frames = decodeAll(bytes, Mode::Callback);
    // The first S-VOP serves as the sprite's VOP.
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
      EXPECT_EQ(f.type, 3);
      EXPECT_TRUE(std::all_of(f.yuv.begin(), f.yuv.end(), [](uint8_t v) { return v == 0; }));
    }
  }
}

}  // namespace

namespace {

// Low-latency sprite pieces: pieces at several places, a pause, an update
// whose macroblocks are all not coded (it zeroes its area), a piece reaching
// outside the sprite whose one inside macroblock an earlier piece set (that
// macroblock is not in its data, nothing lands, and the stream stays in
// step), then the stop. S-VOPs without points show the sprite's top-left
// area.
TEST(V4dSprite, LowLatencyPiecesUpdatesPauseAndStop) {
  constexpr int kW = 64, kH = 32;  // the sprite and the VOP: 4 x 2 macroblocks
  std::mt19937 rng(67);
  auto mbs = [&](int n) {
    std::vector<IntraMb> out{};
    out.resize(size_t(n));
    for (IntraMb& m : out)
      for (int b = 0; b < 6; ++b) {
        m.dc[b] = int(rng() % 9) - 4;
        const int level = int(rng() % 5) + 1;
        m.events[b].push_back({1, int(rng() % 4), rng() % 2 ? level : -level});
      }
    return out;
  };
  const auto a = mbs(2), b = mbs(2), c = mbs(4);
  // Each piece alone, as an I-VOP of its size.
  auto alone = [](const std::vector<IntraMb>& m, int w, int h) {
    VolSpec vol;
    vol.width = w, vol.height = h;
    BitWriter bw;
    writeVol(bw, vol);
    writeVop(bw, vol, VopSpec{});
    for (const IntraMb& x : m) writeIntraMb(bw, x);
    bw.stuffing();
    auto f = decodeAll(bw.bytes, Mode::Callback);
    return f.empty() ? Frame{} : f[0];
  };
  const Frame fa = alone(a, 32, 16), fb = alone(b, 16, 32);
  VolSpec vol;
  vol.width = kW, vol.height = kH;
  vol.sprite = 1, vol.low_latency_sprite = 1;
  vol.sprite_width = kW, vol.sprite_height = kH;
  BitWriter w;
  writeVol(w, vol);
  writeStaticSVop(w, vol, 1, {}, false);
  putSpritePiece(w, 1, 2, 1, 0, 0);  // a: 32x16 at the top left
  for (const IntraMb& m : a) writeIntraMb(w, m);
  putSpritePiece(w, 1, 1, 2, 3, 0);  // b: 16x32 at the right
  for (const IntraMb& m : b) writeIntraMb(w, m);
  w.put(3, 2);  // pause
  w.stuffing();
  writeStaticSVop(w, vol, 2, {}, false);
  putSpritePiece(w, 2, 1, 1, 0, 0);  // an update of a's first macroblock
  w.put(1, 1);                       // not coded
  putSpritePiece(w, 1, 2, 2, 3, 1);  // c: 32x32 from (48, 16), mostly outside
  for (size_t i = 1; i < c.size(); ++i) writeIntraMb(w, c[i]);  // (48, 16) is b's
  w.put(0, 2);                                                  // stop
  w.stuffing();
  writeStaticSVop(w, vol, 3, {});  // no pieces after the stop
  for (Mode mode : {Mode::Callback, Mode::Suspend}) {
    auto frames = decodeAll(w.bytes, mode, mode == Mode::Suspend ? 1 : 1 << 30);
    ASSERT_EQ(frames.size(), 3u);
    auto y = [](const Frame& f, int x, int yy) {
      return int(f.yuv[size_t(yy) * size_t(f.width) + size_t(x)]);
    };
    for (int yy = 0; yy < kH; ++yy)
      for (int x = 0; x < kW; ++x) {
        int first = 0, second = 0;
        if (x < 32 && yy < 16) first = second = y(fa, x, yy);
        if (x >= 48) first = second = y(fb, x - 48, yy);
        if (x < 16 && yy < 16) second = 0;
        ASSERT_EQ(y(frames[0], x, yy), first) << x << "," << yy;
        ASSERT_EQ(y(frames[1], x, yy), second) << x << "," << yy;
      }
    EXPECT_TRUE(frames[2].yuv == frames[1].yuv);
  }
}

// A piece over macroblocks that earlier pieces or updates set carries only
// the others; each of those is predicted as the first of its own picture
// would be (the skipped neighbour is unavailable), and the set ones keep
// their samples.
TEST(V4dSprite, PiecesSkipMacroblocksAlreadySet) {
  std::mt19937 rng(71);
  std::vector<IntraMb> m(5);
  for (IntraMb& x : m)
    for (int b = 0; b < 6; ++b) {
      x.dc[b] = int(rng() % 21) - 10;
      const int level = int(rng() % 5) + 1;
      x.events[b].push_back({1, int(rng() % 4), rng() % 2 ? level : -level});
    }
  auto alone = [](std::vector<IntraMb> mbs, int w) {
    VolSpec vol;
    vol.width = w, vol.height = 16;
    BitWriter bw;
    writeVol(bw, vol);
    writeVop(bw, vol, VopSpec{});
    for (const IntraMb& x : mbs) writeIntraMb(bw, x);
    bw.stuffing();
    auto f = decodeAll(bw.bytes, Mode::Callback);
    return f.empty() ? Frame{} : f[0];
  };
  // Sprite and VOP of 4 x 1 macroblocks: a piece over 0-1, an update of 3
  // whose macroblock is not coded, then a piece over all four that carries
  // only macroblock 2.
  VolSpec vol;
  vol.width = 64, vol.height = 16;
  vol.sprite = 1, vol.low_latency_sprite = 1;
  vol.sprite_width = 64, vol.sprite_height = 16;
  BitWriter w;
  writeVol(w, vol);
  writeStaticSVop(w, vol, 1, {}, false);
  putSpritePiece(w, 1, 2, 1, 0, 0);
  writeIntraMb(w, m[0]);
  writeIntraMb(w, m[1]);
  putSpritePiece(w, 2, 1, 1, 3, 0);
  w.put(1, 1);  // not coded
  putSpritePiece(w, 1, 4, 1, 0, 0);
  writeIntraMb(w, m[2]);
  w.put(0, 2);  // stop
  w.stuffing();
  const Frame first = alone({m[0], m[1]}, 32), third = alone({m[2]}, 16);
  for (Mode mode : {Mode::Callback, Mode::Suspend}) {
    const auto frames = decodeAll(w.bytes, mode, mode == Mode::Suspend ? 1 : 1 << 30);
    ASSERT_EQ(frames.size(), 1u);
    const Frame& f = frames[0];
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint8_t got = f.yuv[size_t(y) * 64 + size_t(x)];
        const int want = x < 32   ? first.yuv[size_t(y) * 32 + size_t(x)]
                         : x < 48 ? third.yuv[size_t(y) * 16 + size_t(x - 32)]
                                  : 0;
        ASSERT_EQ(int(got), want) << x << "," << y;
      }
  }
}

}  // namespace
