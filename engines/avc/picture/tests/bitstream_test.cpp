// The bit writer, the NAL writer and the parameter-set writers, checked
// against hand-made codes and the tests' own independent stream writer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "avce_api.h"
#include "avce_encoder.h"
#include "picture/bit_writer.h"
#include "picture/nal_unit.h"
#include "picture/param_set_write.h"
#include "picture/picture_encoder.h"
#include "picture/sei_write.h"
#include "setup/scaling_lists.h"
#include "support/h264_test_writer.h"
#include "tests/record.h"

namespace {

std::string bits_of(const std::vector<uint8_t>& bytes, int32_t n) {
  std::string s;
  for (int32_t i = 0; i < n; ++i) s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

struct Writer {
  std::vector<uint8_t> buf = std::vector<uint8_t>(256, 0);
  avce_bit_writer w;
  Writer() { bs_init(&w, buf.data(), int32_t(buf.size())); }
  // Bits written so far, flushing the pending ones into a copy.
  std::string bits() {
    std::vector<uint8_t> b(buf.begin(), buf.begin() + w.byte_pos + 1);
    if (w.bit_count) b[w.byte_pos] = uint8_t(w.bit_acc << (8 - w.bit_count));
    return bits_of(b, bs_bit_pos(&w));
  }
};

// Exp-Golomb reader of the tests.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t pos = 0;
  uint32_t bit() {
    uint32_t v = (b[pos / 8] >> (7 - pos % 8)) & 1;
    ++pos;
    return v;
  }
  uint64_t ue() {
    int zeros = 0;
    while (bit() == 0) ++zeros;
    uint64_t v = 1;
    for (int i = 0; i < zeros; ++i) v = v * 2 + bit();
    return v - 1;
  }
  int64_t se() {
    uint64_t k = ue();
    return k & 1 ? int64_t((k + 1) / 2) : -int64_t(k / 2);
  }
};

TEST(AvcBitWriter, CodesAndAlignment) {
  struct Case {
    const char* what;
    void (*write)(avce_bit_writer*);
    const char* bits;
  } cases[] = {
      {"ue 0", [](avce_bit_writer* w) { bs_put_ue(w, 0); }, "1"},
      {"ue 3", [](avce_bit_writer* w) { bs_put_ue(w, 3); }, "00100"},
      {"se 1", [](avce_bit_writer* w) { bs_put_se(w, 1); }, "010"},
      {"se -1", [](avce_bit_writer* w) { bs_put_se(w, -1); }, "011"},
      {"se 0", [](avce_bit_writer* w) { bs_put_se(w, 0); }, "1"},
      {"trailing when aligned", [](avce_bit_writer* w) { bs_trailing(w); }, "10000000"},
      {"align when aligned", [](avce_bit_writer* w) { bs_align_if_needed(w); }, ""},
      {"align after 3 bits",
       [](avce_bit_writer* w) {
         bs_put(w, 5, 3);
         bs_align_if_needed(w);
       },
       "10110000"},
      {"long 32 bits", [](avce_bit_writer* w) { bs_put_long(w, 0x80000001u, 32); },
       "10000000000000000000000000000001"},
  };
  for (const Case& c : cases) {
    Writer w;
    c.write(&w.w);
    EXPECT_EQ(w.bits(), c.bits) << c.what;
  }
}

// Every write stores a whole word: a buffer sized by bs_buffer_bytes takes
// its payload to the last byte, while one without the spare bytes stops
// debug builds before the writer stores past it.
TEST(AvcBitWriter, BuffersKeepTheirSpareBytes) {
  std::vector<uint8_t> buf(64, 0);
  avce_bit_writer w;
  bs_init(&w, buf.data(), int32_t(bs_buffer_bytes(16)));
  for (int32_t i = 0; i < 16; ++i) bs_put(&w, uint32_t(i + 0xA0), 8);
  EXPECT_EQ(w.byte_pos, 16);
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(buf[size_t(i)], i + 0xA0);
  bs_init(&w, buf.data(), 16);
  EXPECT_DEBUG_DEATH(for (int32_t i = 0; i < 16; ++i) bs_put(&w, 0xAB, 8), "buffer_bytes");
}

TEST(AvcBitWriter, WideCodesReadBack) {
  const int32_t se_values[] = {4095, -4095, 4096, -4096, 16383, -16383, 1 << 20, -(1 << 24)};
  const uint32_t ue_values[] = {0, 8190, 8191, 16382, 16383, 1u << 24, 0xFFFFFFFEu};
  Writer w;
  for (int32_t v : se_values) bs_put_se(&w.w, v);
  for (uint32_t v : ue_values) bs_put_ue(&w.w, v);
  bs_trailing(&w.w);
  std::vector<uint8_t> bytes(w.buf.begin(), w.buf.begin() + w.w.byte_pos);
  Reader r{bytes};
  for (int32_t v : se_values) EXPECT_EQ(r.se(), v);
  for (uint32_t v : ue_values) EXPECT_EQ(r.ue(), v);
}

TEST(AvcNalUnit, EmulationPrevention) {
  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{0, 0, 0, 1}, {0, 0, 3, 0, 1}}, {{0, 0, 4}, {0, 0, 4}},
      {{0, 0, 3}, {0, 0, 3, 3}},       {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0, 3}},
      {{5, 0, 0}, {5, 0, 0, 3}},       {{0, 0, 2, 0, 0, 1}, {0, 0, 3, 2, 0, 0, 3, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(nal_unit_bound(int64_t(c.in.size())));
    uint8_t* end = nal_escape_payload(out.data(), c.in.data(), int32_t(c.in.size()));
    out.resize(size_t(end - out.data()));
    EXPECT_EQ(out, c.out);
  }
}

// Payloads against the rule itself: after two zeros, a byte of at most 3
// gets an 03 before it, and a payload ending in a zero gets a final 03. The
// output buffer is exactly as long as the escaped payload, so a write past
// its end shows (asan).
std::vector<uint8_t> escaped_by_rule(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> want;
  int zeros = 0;
  for (uint8_t b : in) {
    if (zeros >= 2 && b <= 3) want.push_back(3), zeros = 0;
    want.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (!in.empty() && in.back() == 0) want.push_back(3);
  return want;
}

std::vector<uint8_t> escaped(const std::vector<uint8_t>& in, size_t room) {
  std::vector<uint8_t> out(room);
  uint8_t* end = nal_escape_payload(out.data(), in.data(), int32_t(in.size()));
  out.resize(size_t(end - out.data()));
  return out;
}

// Random payloads from mostly zeros to hardly any.
TEST(AvcNalUnit, EmulationPreventionOfRandomPayloads) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 2000; ++trial) {
    const uint32_t zero_in = 1 + trial % 9;  // one byte in zero_in is zero
    std::vector<uint8_t> in(rng() % 700);
    for (uint8_t& b : in)
      b = rng() % zero_in == 0 ? 0 : uint8_t(rng() % 4 == 0 ? 1 + rng() % 3 : rng());
    const std::vector<uint8_t> want = escaped_by_rule(in);
    ASSERT_EQ(escaped(in, want.size()), want) << "trial " << trial;
  }
}

// Zero runs of every length ending at every offset of the first 130 bytes,
// before a byte that needs an escape or one that does not: runs that end
// on and across the boundaries of the blocks the zeros are searched in.
TEST(AvcNalUnit, EmulationPreventionAtEveryOffset) {
  for (int32_t run = 1; run <= 5; ++run)
    for (int32_t at = 0; at < 130; ++at)
      for (uint8_t next : {uint8_t(0), uint8_t(1), uint8_t(3), uint8_t(4), uint8_t(0x55)}) {
        std::vector<uint8_t> in(200, 0x55);
        for (int32_t k = 0; k < run; ++k) in[size_t(at + k)] = 0;
        in[size_t(at + run)] = next;
        const std::vector<uint8_t> want = escaped_by_rule(in);
        ASSERT_EQ(escaped(in, want.size()), want)
            << run << " zeros at " << at << " then " << int(next);
        // The same payload cut right after the run.
        in.resize(size_t(at + run));
        const std::vector<uint8_t> cut = escaped_by_rule(in);
        ASSERT_EQ(escaped(in, cut.size()), cut) << run << " zeros ending the payload at " << at;
      }
}

TEST(AvcNalUnit, HeaderBytes) {
  struct Case {
    int32_t type, ref_idc, start;
    uint8_t header;
  } cases[] = {{9, 0, 4, 0x09}, {6, 0, 4, 0x06}, {5, 3, 4, 0x65}, {1, 2, 3, 0x41}, {1, 0, 3, 0x01}};
  for (const Case& c : cases) {
    uint8_t out[16];
    const uint8_t payload = 0x80;
    uint8_t* end = nal_write_unit(out, &payload, 1, c.start, c.type, c.ref_idc);
    ASSERT_EQ(end - out, c.start + 2);
    EXPECT_EQ(out[c.start - 1], 1);
    EXPECT_EQ(out[c.start], c.header);
  }
}

TEST(AvcScalingList, ShortForms) {
  uint8_t flat[16];
  for (uint8_t& v : flat) v = 20;
  Writer w;
  scaling_list_write(3, &w.w, flat, 16);
  // delta 12 then -20: the rest repeats the last value.
  Writer expect;
  bs_put_se(&expect.w, 12);
  bs_put_se(&expect.w, -20);
  EXPECT_EQ(w.bits(), expect.bits());

  Writer d;
  scaling_list_write(4, &d.w, avce_default_4x4_inter, 16);
  EXPECT_EQ(d.bits(), "000010001");  // se(-8): code number 16

  uint8_t rising[16];
  for (int i = 0; i < 16; ++i) rising[i] = uint8_t(16 + i);  // raster order, last two differ
  Writer f;
  scaling_list_write(0, &f.w, rising, 16);
  std::vector<uint8_t> bytes(f.buf.begin(), f.buf.begin() + f.w.byte_pos + 1);
  Reader r{bytes};
  int count = 0;
  while (r.pos < size_t(bs_bit_pos(&f.w))) {
    r.se();
    ++count;
  }
  EXPECT_EQ(count, 16);  // in full, no terminating zero
}

}  // namespace

namespace {

// SEI delays go into their fields modulo the field length, and the initial
// removal delay stays within 1 .. a full buffer.
TEST(AvcSei, DelaysStayInTheirFields) {
  avce_encoder_param p = avce_test::base_record();
  p.sei_flags = 6;
  p.nal_hrd = 1;
  p.cpb_initial = 0;
  avce_encoder* e = avce_init_encoder(&p);
  ASSERT_TRUE(e);
  avce_picture_encoder* pe = avce_init_picture_encoder(e);
  ASSERT_TRUE(pe);
  const avce_hrd& h = pe->sps.vui.nal_hrd;
  ASSERT_TRUE(pe->sps.vui.nal_hrd_parameters_present_flag);

  uint8_t buf[avce_sei_max_bytes + 8];
  const uint64_t full = uint64_t(e->hrd_cpb_size) * 90000 / uint64_t(e->hrd_bit_rate);
  // An empty buffer and one filled beyond its size.
  const struct {
    int32_t level;
    uint64_t delay, offset;
  } levels[] = {{0, 1, full - 1}, {INT32_MAX, full, 0}};
  for (const auto& l : levels) {
    // The buffer state as rate control hands it to the buffering period.
    pe->rc.cpb_level = l.level;
    pe->rc.buffer_size = e->hrd_cpb_size;
    pe->rc.bit_rate = e->hrd_bit_rate;
    int32_t n = sei_buffering_period_write(buf, pe);
    std::vector<uint8_t> bp(buf + 2, buf + n);
    ASSERT_EQ(0, buf[0]);
    Reader r{bp};
    EXPECT_EQ(uint64_t(pe->sps.seq_parameter_set_id), r.ue());
    auto field = [&](int32_t bits) {
      uint64_t v = 0;
      for (int32_t i = 0; i < bits; ++i) v = v * 2 + r.bit();
      return v;
    };
    EXPECT_EQ(l.delay, field(h.initial_cpb_removal_delay_length));
    EXPECT_EQ(l.offset, field(h.initial_cpb_removal_delay_length));
  }

  const int32_t len = h.cpb_removal_delay_length;
  pe->coding_count = (1 << len) + 5;
  e->last_bp_count = 0;
  pe->poc = pe->coding_count + 3 - e->dts_offset;
  int32_t n = sei_picture_timing_write(buf, pe);
  std::vector<uint8_t> pt(buf + 2, buf + n);
  ASSERT_EQ(1, buf[0]);
  Reader t{pt};
  uint64_t cpb = 0, dpb = 0;
  for (int32_t i = 0; i < len; ++i) cpb = cpb * 2 + t.bit();
  for (int32_t i = 0; i < h.dpb_output_delay_length; ++i) dpb = dpb * 2 + t.bit();
  EXPECT_EQ(5u, cpb);
  EXPECT_EQ(3u, dpb);
  EXPECT_EQ(0x80, buf[n - 1]);

  avce_deinit_picture_encoder(pe);
  avce_deinit_encoder(e);
}

}  // namespace
