// Data partitions, which the installed ffmpeg does not decode: the same
// decisions coded with and without partitioning give partitions whose bits
// add up to the whole slices' plus the slice_id fields, intra residual in
// partition B only, inter residual in C only, and empty ones not sent.
#include <gtest/gtest.h>

#include <vector>

#include "avce_api.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/decision_stage.h"

namespace {

using namespace avce_picture_test;

struct Nal {
  int type;
  int picture;  // ordinal of the access unit
  int slice;    // ordinal of the slice in its picture
  int bits;     // payload bits before the stop bit
  int slice_type;
};

// The second Exp-Golomb value of a slice header (after first_mb_in_slice).
int slice_type_of(const std::vector<uint8_t>& rbsp) {
  size_t pos = 0;
  auto bit = [&] { return (rbsp[pos / 8] >> (7 - pos % 8)) & 1; };
  auto ue = [&] {
    int z = 0;
    while (!bit()) ++z, ++pos;
    ++pos;
    int v = 0;
    for (int i = 0; i < z; ++i, ++pos) v = v << 1 | bit();
    return (1 << z) - 1 + v;
  };
  ue();
  return ue() % 5;
}

std::vector<Nal> nal_units(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  std::vector<Nal> out;
  int picture = -1, slice = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;  // the zero byte of a 4-byte start code
    std::vector<uint8_t> rbsp;
    int zeros = 0;
    for (size_t i = starts[k] + 1; i < end; ++i) {
      if (zeros >= 2 && s[i] == 3) {
        zeros = 0;  // an emulation prevention byte
        continue;
      }
      zeros = s[i] == 0 ? zeros + 1 : 0;
      rbsp.push_back(s[i]);
    }
    Nal n{s[starts[k]] & 0x1F, picture, slice, 0, -1};
    if (n.type == 9) {
      ++picture;
      slice = -1;
      continue;
    }
    if (n.type == 1 || n.type == 2 || n.type == 5) ++slice;
    n.picture = picture;
    n.slice = slice;
    int bits = int(rbsp.size()) * 8;
    while (bits > 0 && !((rbsp[size_t(bits - 1) / 8] >> (7 - (bits - 1) % 8)) & 1)) --bits;
    n.bits = bits - 1;
    if (n.type == 1 || n.type == 2 || n.type == 5) n.slice_type = slice_type_of(rbsp);
    out.push_back(n);
  }
  return out;
}

int ue_bits(int v) {
  int m = 0;
  while ((v + 1) >> (m + 1)) ++m;
  return 2 * m + 1;
}

std::vector<uint8_t> code(const Source& src, bool partitions, const avce_test::DecisionMix& mix,
                          std::vector<int32_t>* slices) {
  avce_encoder_param p = source_record(src);
  p.anchor_distance = 3;
  p.max_num_ref_frames = 2;
  p.gop_length = 8;
  p.data_partitioning = partitions ? 1 : 0;
  p.profile_idc = 88;  // Extended: the profile of data partitions
  p.slice_count = int32_t(slices->size());
  p.slice_sizes = slices->empty() ? nullptr : slices->data();
  avce_test::decision_mix = mix;
  avce_stages.decide_mb = avce_test::decision_stage;
  avce_stages.rc_mb_qp = avce_test::decision_qp;
  std::vector<uint8_t> stream;
  {
    Encoder enc(p, const_cast<Source*>(&src));
    EXPECT_TRUE(enc.e) << enc.result;
    if (enc.e)
      for (const Unit& u : code_single(enc.e))
        stream.insert(stream.end(), u.bytes.begin(), u.bytes.end());
  }
  avce_stages = avce_default_stages();
  return stream;
}

struct Mix {
  const char* name;
  bool intra, inter;
  bool shapes = false;  // intra 4x4/8x8 and every inter partition shape
};

class Partitions : public ::testing::TestWithParam<Mix> {};

TEST_P(Partitions, BitsAddUpAndResidualsGoWhereTheyBelong) {
  const Mix& m = GetParam();
  Source src = ramp_source(7);
  avce_test::DecisionMix mix;
  mix.seed = 5;
  mix.pcm = false;
  // I_PCM alignment depends on the position in the slice, which the
  // slice_id moves; I pictures of the inter mix take intra 16x16.
  mix.intra16 = true;
  mix.intra_in_inter_slices = m.intra;
  mix.inter = m.inter;
  mix.skip = m.inter;
  mix.intra_nxn = mix.engine_mc = mix.partitions = m.shapes;
  for (std::vector<int32_t> slices : {std::vector<int32_t>{}, std::vector<int32_t>{5}}) {
    const std::vector<Nal> whole = nal_units(code(src, false, mix, &slices));
    const std::vector<Nal> parts = nal_units(code(src, true, mix, &slices));
    ASSERT_FALSE(whole.empty());
    int whole_slices = 0;
    for (const Nal& w : whole) {
      if (w.type != 1 && w.type != 5) continue;
      ++whole_slices;
      int sum = 0, ids = 0, b = 0, c = 0;
      bool found = false;
      for (const Nal& q : parts) {
        if (q.picture != w.picture || q.slice != w.slice) continue;
        if (q.type < 1 || q.type > 5) continue;
        found = true;
        sum += q.bits;
        if (q.type >= 2 && q.type <= 4) ids += ue_bits(w.slice);
        b += q.type == 3;
        c += q.type == 4;
        if (w.type == 5) {
          EXPECT_EQ(5, q.type);  // IDR pictures are not partitioned
        }
      }
      ASSERT_TRUE(found) << w.picture << " " << w.slice;
      EXPECT_EQ(w.bits + ids, sum)
          << "picture " << w.picture << " slice " << w.slice << " b " << b << " c " << c;
      if (!m.intra && w.slice_type != 2) {
        EXPECT_EQ(0, b);
      }
      if (!m.inter) {
        EXPECT_EQ(0, c);
      }
    }
    int sent_b = 0, sent_c = 0;
    for (const Nal& q : parts) {
      EXPECT_NE(1, q.type);
      sent_b += q.type == 3;
      sent_c += q.type == 4;
    }
    if (m.intra) {
      EXPECT_GT(sent_b, 0);
    }
    if (m.inter) {
      EXPECT_GT(sent_c, 0);
    }
    EXPECT_GE(whole_slices, int(src.frames.size()));
  }
}

const Mix kMixes[] = {{"intra_only", true, false},
                      {"inter_only", false, true},
                      {"both", true, true},
                      {"every_shape", true, true, true}};

INSTANTIATE_TEST_SUITE_P(Mixes, Partitions, ::testing::ValuesIn(kMixes),
                         [](const ::testing::TestParamInfo<Mix>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
