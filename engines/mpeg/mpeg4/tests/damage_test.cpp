// Damaged packets in predicted, data-partitioned, bidirectional and
// short-header streams: no crash or hang, the same picture count, the
// macroblocks of earlier packets and later references untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "mpeg4/tests/v4d_harness.h"

namespace {

using namespace v4d_test;

struct Bits {
  std::vector<bool> b;
  explicit Bits(const std::vector<uint8_t>& bytes) {
    for (uint8_t v : bytes)
      for (int i = 7; i >= 0; --i) b.push_back((v >> i) & 1);
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out((b.size() + 7) / 8, 0);
    for (size_t i = 0; i < b.size(); ++i)
      if (b[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
  }
  // The first bit position of pattern (len bits) at or after from, or npos.
  size_t find(uint32_t pattern, int len, size_t from, size_t to) const {
    for (size_t i = from; i + size_t(len) <= to; ++i) {
      bool ok = true;
      for (int k = 0; k < len && ok; ++k)
        ok = b[i + size_t(k)] == bool((pattern >> (len - 1 - k)) & 1);
      if (ok) return i;
    }
    return std::string::npos;
  }
  uint32_t read(size_t at, int len) const {
    uint32_t v = 0;
    for (int k = 0; k < len; ++k) v = v << 1 | uint32_t(b[at + size_t(k)]);
    return v;
  }
  void write(size_t at, int len, uint32_t v) {
    for (int k = 0; k < len; ++k) b[at + size_t(k)] = (v >> (len - 1 - k)) & 1;
  }
};

struct Fixture {
  const char* name;
  const char* args;
  bool h263;
  int target_type;   // the kind of VOP damaged: 1 P, 2 B
  int marker_zeros;  // zeros of the resync marker of that kind (f_code 1)
};

const Fixture kFixtures[] = {
    {"damage_p.m4v", "-c:v mpeg4 -g 4 -bf 0 -qscale:v 4 -ps 300 -f m4v", false, 1, 16},
    {"damage_dp.m4v",
     "-c:v mpeg4 -g 4 -bf 0 -qscale:v 4 -data_partitioning 1 -ps 400 -flags +mv4 -f m4v", false, 1,
     16},
    {"damage_b.m4v", "-c:v mpeg4 -g 4 -bf 2 -qscale:v 4 -ps 300 -f m4v", false, 2, 17},
    {"damage_h263.h263", "-c:v h263 -g 4 -qscale:v 4 -ps 200 -f h263", true, 1, 16},
};

enum class Harm {
  FlipBit,
  CutPacket,
  DeleteMarker,
  ShiftMarker,
  DamagePartitionMarker,
  NumberTooLarge,
  NumberGoesBack,
  TruncateVop,
  DropVop,
};

// Start bit of every picture: VOP start codes, or H.263 picture start codes.
std::vector<size_t> pictureStarts(const Bits& bits, bool h263) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 32 <= bits.b.size(); i += 8) {
    const uint32_t v = bits.read(i, 32);
    if (h263 ? (v >> 10) == 0x20 : v == 0x1B6) out.push_back(i);
  }
  return out;
}

int vopType(const Bits& bits, size_t at, bool h263) {
  return h263 ? int(bits.read(at + 22 + 8 + 5 + 3, 1)) : int(bits.read(at + 32, 2));
}

// The macroblocks numbered below `first` of two pictures of one size are
// equal: luminance and both chrominance blocks. The first unequal one, or
// -1.
int firstUnequalMacroblock(const Frame& a, const Frame& b, int first) {
  const int w = a.width, h = a.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int cols = (w + 15) / 16;
  for (int mb = 0; mb < first; ++mb) {
    const int x0 = mb % cols * 16, y0 = mb / cols * 16;
    for (int y = y0; y < y0 + 16 && y < h; ++y)
      for (int x = x0; x < x0 + 16 && x < w; ++x)
        if (a.yuv[size_t(y * w + x)] != b.yuv[size_t(y * w + x)]) return mb;
    for (int plane = 0; plane < 2; ++plane) {
      const size_t base = size_t(w * h + plane * cw * ch);
      for (int y = y0 / 2; y < y0 / 2 + 8 && y < ch; ++y)
        for (int x = x0 / 2; x < x0 / 2 + 8 && x < cw; ++x)
          if (a.yuv[base + size_t(y * cw + x)] != b.yuv[base + size_t(y * cw + x)]) return mb;
    }
  }
  return -1;
}

TEST(V4dDamage, DamagedPacketTable) {
  for (const Fixture& fx : kFixtures) {
    SCOPED_TRACE(fx.name);
    auto path = hdtk_test::ffmpegMedia(
        std::string("mpeg4/") + fx.name,
        std::string("-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 8 ") + fx.args);
    ASSERT_FALSE(path.empty());
    auto bytes = hdtk_test::readFile(path);
    if (fx.h263) bytes.insert(bytes.begin(), {0, 0, 1, 0});
    const auto clean = decodeAll(bytes, Mode::Callback);
    ASSERT_EQ(clean.size(), 8u);
    const Bits bits(bytes);
    const auto starts = pictureStarts(bits, fx.h263);
    // The first VOP of the target kind, and where it ends.
    size_t vop = 0, vop_end = 0, index = 0;
    for (size_t i = 0; i + 1 < starts.size(); ++i)
      if (vopType(bits, starts[i], fx.h263) == fx.target_type) {
        vop = starts[i], vop_end = starts[i + 1], index = i;
        break;
      }
    ASSERT_GT(vop_end, vop);
    // Resync markers (or group headers) inside it, on byte boundaries.
    std::vector<size_t> markers;
    for (size_t i = vop + 64; i + 40 < vop_end; i += 8)
      if (bits.read(i, fx.marker_zeros + 1) == 1) markers.push_back(i);
    ASSERT_GE(markers.size(), 2u);
    const size_t m = markers[markers.size() / 2];  // a marker in the middle
    for (Harm harm : {Harm::FlipBit, Harm::CutPacket, Harm::DeleteMarker, Harm::ShiftMarker,
                      Harm::DamagePartitionMarker, Harm::NumberTooLarge, Harm::NumberGoesBack,
                      Harm::TruncateVop, Harm::DropVop}) {
      SCOPED_TRACE(int(harm));
      Bits bad = bits;
      const int number_at = fx.marker_zeros + 1;
      size_t damage_at = m;  // the first damaged bit, or the marker's own
      switch (harm) {
        case Harm::FlipBit:
          damage_at = m + 200;
          bad.b[m + 200] = !bad.b[m + 200];
          break;
        case Harm::CutPacket:
          damage_at = m + 60;
          bad.b.erase(bad.b.begin() + long(m + 60), bad.b.begin() + long(m + 180));
          break;
        case Harm::DeleteMarker:
          bad.b.erase(bad.b.begin() + long(m), bad.b.begin() + long(m + 24));
          break;
        case Harm::ShiftMarker:
          // One bit more before the marker, one less at the VOP's end: the
          // start codes after it stay aligned.
          bad.b.insert(bad.b.begin() + long(m), true);
          bad.b.erase(bad.b.begin() + long(vop_end));
          break;
        case Harm::DamagePartitionMarker: {
          // The motion marker of a partitioned packet; elsewhere a bit in
          // the middle of the VOP.
          const size_t at = bad.find(0x1F001, 17, m, vop_end);
          const size_t flip = at != std::string::npos ? at + 8 : (vop + vop_end) / 2;
          damage_at = flip;
          bad.b[flip] = !bad.b[flip];
          break;
        }
        case Harm::NumberTooLarge:
        case Harm::NumberGoesBack:
          // In H.263 group numbers 0 and 31 make picture and sequence end
          // markers: not damage but other streams.
          if (fx.h263) continue;
          damage_at = m + size_t(number_at);
          bad.write(m + size_t(number_at), 7, harm == Harm::NumberTooLarge ? 127 : 0);
          break;
        case Harm::TruncateVop:
          damage_at = (vop + vop_end) / 2 / 8 * 8;
          bad.b.erase(bad.b.begin() + long(damage_at), bad.b.begin() + long(vop_end));
          break;
        case Harm::DropVop:
          bad.b.erase(bad.b.begin() + long(vop), bad.b.begin() + long(vop_end));
          break;
      }
      // The damaged packet: the one whose marker stands last at or before
      // the damage (a deleted or shifted marker damages its own packet).
      // Its first macroblock bounds the untouched ones.
      int untouched = 0;
      for (size_t k : markers)
        if (k <= damage_at)
          untouched =
              fx.h263 ? int(bits.read(k + 17, 5)) * 11 : int(bits.read(k + size_t(number_at), 7));
      const auto damaged_bytes = bad.bytes();
      for (size_t chunk : {size_t(1) << 30, size_t(1)}) {
        const auto f = decodeAll(damaged_bytes, chunk == 1 ? Mode::Suspend : Mode::Callback, chunk);
        if (harm == Harm::DropVop) {
          EXPECT_EQ(f.size(), clean.size() - 1);
          continue;
        }
        ASSERT_EQ(f.size(), clean.size());
        // In the damaged picture (the first of its kind in display order)
        // the packets before the damaged one are as decoded undamaged,
        // macroblock by macroblock.
        EXPECT_GT(untouched, 0) << "the damage is in the first packet: nothing checked";
        for (size_t i = 0; i < f.size(); ++i) {
          if (f[i].type != fx.target_type) continue;
          EXPECT_EQ(firstUnequalMacroblock(f[i], clean[i], untouched), -1)
              << "picture " << i << ", packets before macroblock " << untouched;
          break;
        }
        // Only the damaged picture and, for a P picture, the ones predicted
        // from it up to the next intra VOP differ from the undamaged decode.
        for (size_t i = 0; i < f.size(); ++i) {
          if (f[i].yuv == clean[i].yuv) continue;
          if (fx.target_type == 2) {
            EXPECT_EQ(f[i].type, 2) << "picture " << i;
          } else {
            EXPECT_TRUE(i >= index && i < 4) << "picture " << i;
          }
        }
        if (fx.target_type == 2) {
          int differ = 0;
          for (size_t i = 0; i < f.size(); ++i) differ += !(f[i].yuv == clean[i].yuv);
          EXPECT_LE(differ, 1);
        }
      }
    }
  }
}

}  // namespace
