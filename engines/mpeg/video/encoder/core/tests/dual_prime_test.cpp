// Dual-prime prediction: interlaced content on which the average of the
// same- and opposite-parity field predictions beats every single-reference
// prediction, coded as frame and as field pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "mb_parse.h"
#include "oracle_util.h"

namespace {

using namespace mvetest;

// A smooth texture moving one frame line down and one sample right per
// field period, each field a moment of its own, with noise of its own in
// every field; from line `band` down a flat grey with stronger noise.
struct Fields {
  int w = 352, h = 288, cf = 1, frames = 6;
  bool tff = true;
  int band = 288;
};

Source moving_fields(const Fields& f) {
  Source src;
  src.width = f.w;
  src.height = f.h;
  src.chroma_format = f.cf;
  src.next = [f](int n, Picture* p) {
    if (n >= f.frames) return false;
    const int w = f.w, h = f.h, cw = w / 2, ch = f.cf == 1 ? h / 2 : h;
    // The field shown first is the earlier moment.
    auto moment = [&](int line_parity) { return 2 * n + (line_parity == (f.tff ? 1 : 0)); };
    auto noise = [](int t, int x, int y, int amp) {
      uint32_t k = uint32_t(t * 1000003 + y * 7919 + x) * 2654435761u;
      k ^= k >> 15;
      k *= 2246822519u;
      k ^= k >> 13;
      return int(k % uint32_t(2 * amp + 1)) - amp;
    };
    p->y.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
      const int t = moment(y & 1);
      for (int x = 0; x < w; ++x) {
        int v;
        if (y >= f.band) {
          v = 128 + noise(t, x, y, 8);
        } else {
          const double u = x - t, z = y - t;
          v = int(std::lround(
                  128 + 45 * std::sin(u * 0.23 + 0.7 * std::sin(z * 0.05)) * std::cos(z * 0.19) +
                  25 * std::sin((u + 2 * z) * 0.07))) +
              noise(t, x, y, 4);
        }
        p->y[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::clamp(v, 0, 255));
      }
    }
    // Chroma lines: 4:2:0 chroma line y belongs to the field of its parity.
    p->cb.resize(size_t(cw) * size_t(ch));
    p->cr.resize(size_t(cw) * size_t(ch));
    const int cy_scale = f.cf == 1 ? 2 : 1;
    for (int y = 0; y < ch; ++y) {
      const double t = moment(y & 1);
      for (int x = 0; x < cw; ++x) {
        const double u = 2 * x - t, z = cy_scale * y - t;
        p->cb[size_t(y) * size_t(cw) + size_t(x)] =
            uint8_t(128 + 20 * std::sin(u * 0.1) * std::cos(z * 0.15));
        p->cr[size_t(y) * size_t(cw) + size_t(x)] = uint8_t(128 + 16 * std::cos((u - z) * 0.08));
      }
    }
    return true;
  };
  return src;
}

struct Encoded {
  RunResult run;
  std::vector<MbPicture> mbs;
};

Encoded encode_fields(const Fields& f, int structure, int m, uint32_t options) {
  Source src = moving_fields(f);
  mve_params p = base_params(f.w, f.h, 15000000, 3, 12, m);
  mve_mpeg2_ext m2 = f.cf == 1 ? mpeg2_node(4, 8, false) : mpeg2_node(6, 8, false, f.cf);
  m2.field_order = f.tff ? 1 : 0;
  m2.structure_mode = structure;
  // Field prediction allowed in frame pictures, and the squared-error
  // checks of the motion decisions on.
  mve_coding_ext coding{mve_tag_coding, nullptr, 0, -1, -1, -1, nullptr, nullptr};
  mve_preset row{mve_tag_preset, nullptr, options, 0, 200, 200, 2, 2, 1, 1, 0, 400};
  m2.next = reinterpret_cast<ext_node*>(&coding);
  coding.next = reinterpret_cast<ext_node*>(&row);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Encoded e;
  e.run = encode(p, src, true);
  e.mbs = parse_macroblocks(e.run.stream);
  return e;
}

// On every P picture (or field) whose two reference fields are the two
// fields just before it, the average of the same- and opposite-parity
// predictions halves the noise of the reference: dual prime wins on the
// texture. On the flat band its squared error still exceeds the
// macroblock's own energy, and the macroblock is coded intra (nearly
// always: a vector may happen to follow some of the noise).
TEST(MveDualPrime, WinsOnFieldsThatMoveHalfAFieldLine) {
  struct Case {
    const char* name;
    int structure;
    bool tff;
    int cf;
    uint32_t options;
  };
  const Case cases[] = {
      {"frame pictures", 0, true, 1, 0x4000},
      {"frame pictures bottom field first", 0, false, 1, 0x4000},
      {"frame pictures 4:2:2", 0, true, 2, 0x4000},
      {"frame pictures best field only", 0, true, 1, 0x4040},
      {"field pictures", 1, true, 1, 0x4000},
      {"field pictures bottom field first", 1, false, 1, 0x4000},
      {"field pictures best field only", 1, true, 1, 0x4040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fields f;
    f.cf = c.cf;
    f.tff = c.tff;
    f.band = 192;  // frame macroblock rows 12 to 17, field rows 6 to 8
    Encoded e = encode_fields(f, c.structure, 1, c.options);
    ASSERT_EQ(e.run.error, 0);
    const int mb_w = f.w / 16;
    const size_t per_frame = c.structure ? 2 : 1;
    ASSERT_EQ(e.mbs.size(), size_t(f.frames) * per_frame);
    for (size_t i = 0; i < e.mbs.size(); ++i) {
      const MbPicture& mp = e.mbs[i];
      EXPECT_TRUE(mp.ok) << i;
      // The second field of the I frame has only the first field to
      // predict from.
      if (mp.type != 2 || (c.structure && i == 1)) continue;
      const int band_first = (c.structure ? f.band / 32 : f.band / 16) * mb_w;
      int texture = 0, dual = 0, band = 0, band_intra = 0;
      for (const ParsedMb& m : mp.mbs) {
        if (m.address < band_first) {
          ++texture;
          dual += !(m.flags & 0x01) && m.motion_type == 3;
        } else {
          ++band;
          band_intra += m.flags & 0x01;
        }
      }
      // Frame pictures: both fields' same-parity vectors are bases, found
      // also where the other parity matched a little better, so dual prime
      // takes most of the textured macroblocks.
      if (c.structure)
        EXPECT_GE(3 * dual, texture) << "picture " << i;
      else
        EXPECT_GE(4 * dual, 3 * texture) << "picture " << i;
      EXPECT_GE(100 * band_intra, 85 * band) << "picture " << i;
    }
    // Our decoder rebuilds the encoder's pictures exactly.
    mvdtest::decoded d = mvdtest::decode(e.run.stream);
    ASSERT_EQ(d.error, 0);
    ASSERT_EQ(d.pictures.size(), size_t(f.frames));
    for (size_t i = 0; i < d.pictures.size(); ++i) {
      const std::vector<uint8_t> ours = recon_planes(e.run, int64_t(i) * 1080000);
      ASSERT_FALSE(ours.empty()) << i;
      EXPECT_TRUE(ours == d.pictures[i]) << "picture " << i;
    }
    // ffmpeg reads the stream without complaint and sees the same pictures.
    EXPECT_EQ(strict_errors("dualprime", e.run.stream), "");
    const std::string path = write_stream("dualprime", e.run.stream);
    const std::vector<uint8_t> theirs = ffmpeg_decode(path, c.cf);
    std::filesystem::remove(path);
    const size_t frame = d.pictures[0].size();
    ASSERT_EQ(theirs.size(), frame * size_t(f.frames));
    for (size_t i = 0; i < d.pictures.size(); ++i)
      EXPECT_GE(mvdtest::psnr(d.pictures[i].data(), theirs.data() + i * frame, frame), 48.0)
          << "picture " << i;
  }
}

// The same content where dual prime may not be used: the option that
// forbids it, and P pictures with B pictures between them and their
// reference.
TEST(MveDualPrime, NotUsedWhereNotAllowed) {
  struct Case {
    const char* name;
    int structure, m;
    uint32_t options;
  };
  const Case cases[] = {
      {"option forbids, frame pictures", 0, 1, 0x4004},
      {"option forbids, field pictures", 1, 1, 0x4004},
      {"B pictures between, frame pictures", 0, 3, 0x4000},
      {"B pictures between, field pictures", 1, 3, 0x4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fields f;
    f.frames = 7;
    Encoded e = encode_fields(f, c.structure, c.m, c.options);
    ASSERT_EQ(e.run.error, 0);
    int predicted = 0;
    for (const MbPicture& mp : e.mbs) {
      EXPECT_TRUE(mp.ok);
      EXPECT_EQ(mp.count(3), 0);
      if (mp.type == 2) predicted += int(mp.mbs.size());
    }
    EXPECT_GT(predicted, 0);
  }
}

}  // namespace
