// The engine's coder against the bit-serial model: equal bytes and equal bit
// counts after every bin, the model's decoder reading the bins back, the
// flush, terminate and count rules, and the capacity and roll-back rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "cabac/cabac.h"
#include "cabac_model.h"

namespace {

enum op_kind { op_decision, op_bypass, op_term0, op_pcm };

struct op {
  op_kind kind;
  uint8_t state;  // decisions: the context state before the bin
  int bin;
  uint8_t pcm[3];  // I_PCM: a few sample bytes
};

// Streams that mix ordinary bins with phases that drive the interval to its
// top (LPS at the most skewed states: long runs of 1 bits and so of 0xFFFF
// words) and to its bottom (MPS at those states), so that runs of 0xFFFF
// end both with and without a carry.
std::vector<op> make_stream(uint32_t seed, int length) {
  std::mt19937 rng(seed);
  std::vector<op> ops;
  int phase = 0, phase_left = 0;
  while (int(ops.size()) < length) {
    if (phase_left-- <= 0) {
      phase = int(rng() % 6);
      phase_left = 4 + int(rng() % 200);
    }
    op o{};
    const uint32_t r = rng();
    const int mps = int(r >> 31);
    switch (phase) {
      case 0:  // any state, the bin mostly the MPS
      case 1:
        o.kind = op_decision;
        o.state = uint8_t(r % 126);  // pStateIdx 63 is no context state
        o.bin = (r >> 8) % 8 ? (o.state & 1) : 1 - (o.state & 1);
        break;
      case 2:  // the interval's top
        o.kind = op_decision;
        o.state = uint8_t((60 + (r >> 8) % 3) * 2 + mps);
        o.bin = 1 - mps;
        break;
      case 3:  // the interval's bottom
        o.kind = op_decision;
        o.state = uint8_t((58 + (r >> 8) % 5) * 2 + mps);
        o.bin = mps;
        break;
      case 4:
        o.kind = op_bypass;
        o.bin = (r >> 8) & 1;
        break;
      default:
        o.kind = op_bypass;
        o.bin = (r >> 8) % 16 ? 1 : 0;
        break;
    }
    if ((r & 0x3FF) == 7) o.kind = op_term0;
    if ((r & 0xFFF) == 9) {
      o.kind = op_pcm;
      for (uint8_t& b : o.pcm) b = uint8_t(rng());
    }
    ops.push_back(o);
  }
  return ops;
}

// Bypass bins chosen with the model so that the interval keeps straddling a
// bit boundary: every bin adds an outstanding bit, until `length` of them
// are pending; then the run ends with a carry (the bin that puts the low end
// above the boundary) or without one.
std::vector<op> make_straddling_stream(uint32_t seed, int length, bool carry) {
  std::mt19937 rng(seed);
  std::vector<op> ops;
  cabac_model::serial_encoder m;
  m.init();
  auto add = [&](int bin) {
    op o{};
    o.kind = op_bypass;
    o.bin = bin;
    ops.push_back(o);
    m.bypass(bin);
  };
  for (int i = 0; i < 40; i++) add(int(rng() & 1));  // a word to hold
  while (m.outstanding() < length) {
    cabac_model::serial_encoder t = m;
    t.bypass(0);
    add(t.outstanding() > m.outstanding() ? 0 : 1);
  }
  // Resolve: a 1 bit out (the carry) needs 2 low + range >= 1024, a 0 bit
  // 2 low < 512; keep the run going until the wanted end is open.
  while (true) {
    const uint32_t low = m.low();
    if (carry && 2 * low + 510 >= 1024) {
      add(1);
      break;
    }
    if (!carry && 2 * low < 512) {
      add(0);
      break;
    }
    cabac_model::serial_encoder t = m;
    t.bypass(0);
    add(t.outstanding() > m.outstanding() ? 0 : 1);
  }
  for (int i = 0; i < 40; i++) add(int(rng() & 1));
  return ops;
}

struct run_result {
  std::vector<uint8_t> bytes;
  int carry_runs = 0;     // 0xFFFF runs ended by a carry
  int no_carry_runs = 0;  // 0xFFFF runs released unchanged
};

// Codes the stream with the engine, step by step beside the model.
void run_both(const std::vector<op>& ops, run_result* out) {
  run_result& res = *out;
  std::vector<uint8_t> buf(ops.size() + 64);
  avce_cabac c{};
  cabac_attach(&c, buf.data(), int32_t(buf.size()));
  cabac_init_engine(&c);
  cabac_model::serial_encoder m;
  m.init();
  EXPECT_EQ(-1, cabac_bit_count(&c));
  for (size_t i = 0; i < ops.size(); i++) {
    const op& o = ops[i];
    const uint32_t held_runs = c.outstanding;
    const int32_t pos = c.bw.byte_pos;
    switch (o.kind) {
      case op_decision: {
        uint8_t s = o.state;
        cabac_model::context mc = cabac_model::from_byte(o.state);
        cabac_encode_decision(&c, o.bin, &s);
        m.decision(o.bin, &mc);
        ASSERT_EQ(cabac_model::to_byte(mc), s) << "step " << i;
        break;
      }
      case op_bypass:
        cabac_encode_bypass(&c, o.bin ? 5 : 0);
        m.bypass(o.bin);
        break;
      case op_term0:
        cabac_encode_terminate(&c, 0);
        m.terminate(0);
        break;
      case op_pcm:
        cabac_encode_terminate(&c, 1);
        cabac_flush(&c);
        m.terminate(1);
        m.align_zero();
        EXPECT_EQ(0, c.bw.bit_count);
        EXPECT_EQ(m.bit_count(), 8 * c.bw.byte_pos) << "step " << i;
        for (uint8_t b : o.pcm) {
          bs_put(&c.bw, b, 8);
          m.put_byte(b);
        }
        cabac_init_engine(&c);
        m.init();
        EXPECT_EQ(8 * c.bw.byte_pos - 1, cabac_bit_count(&c));
        break;
    }
    // A word is always held while 0xFFFF words are counted, so a carry
    // always has a word to go to.
    if (c.outstanding) {
      ASSERT_EQ(16, c.bw.bit_count) << "step " << i;
    }
    ASSERT_TRUE(c.range >= 256 && c.range <= 510 && c.bits_left >= 1 && c.bits_left <= 17)
        << "step " << i << " range " << c.range << " bits_left " << c.bits_left << " kind "
        << o.kind;
    ASSERT_EQ(m.bit_count(), cabac_bit_count(&c)) << "step " << i;
    if (held_runs && c.outstanding < held_runs && o.kind != op_pcm) {
      (buf[size_t(pos) + 2] == 0 ? res.carry_runs : res.no_carry_runs)++;
    }
  }
  cabac_encode_terminate(&c, 1);
  cabac_flush(&c);
  m.terminate(1);
  m.align_zero();
  EXPECT_FALSE(c.overflow);
  res.bytes.assign(buf.begin(), buf.begin() + c.bw.byte_pos);
  EXPECT_EQ(m.bytes(), res.bytes);
}

}  // namespace

TEST(CabacCoder, SeededStreamsMatchTheBitSerialCoderAndDecodeBack) {
  // Runs ended by a carry are rare in random streams; the straddling
  // streams below make them on purpose.
  int no_carry_runs = 0;
  for (uint32_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE(seed);
    const std::vector<op> ops = make_stream(seed, 6000);
    run_result res;
    run_both(ops, &res);
    if (HasFatalFailure()) return;
    no_carry_runs += res.no_carry_runs;

    cabac_model::decoder d(res.bytes.data(), res.bytes.size());
    d.init();
    for (size_t i = 0; i < ops.size(); i++) {
      const op& o = ops[i];
      switch (o.kind) {
        case op_decision: {
          cabac_model::context mc = cabac_model::from_byte(o.state);
          ASSERT_EQ(o.bin, d.decision(&mc)) << "bin " << i;
          break;
        }
        case op_bypass:
          ASSERT_EQ(o.bin, d.bypass()) << "bin " << i;
          break;
        case op_term0:
          ASSERT_EQ(0, d.terminate()) << "bin " << i;
          break;
        case op_pcm:
          ASSERT_EQ(1, d.terminate()) << "bin " << i;
          d.align();
          for (uint8_t b : o.pcm) ASSERT_EQ(b, d.read_byte());
          d.init();
          break;
      }
    }
    ASSERT_EQ(1, d.terminate());
    // The decoder's last bit is the stop bit; only alignment zeros follow.
    const size_t end = d.bit_pos();
    ASSERT_EQ(res.bytes.size(), (end + 7) / 8);
    EXPECT_TRUE((res.bytes.back() >> ((8 - end % 8) % 8)) & 1);
    EXPECT_EQ(0, res.bytes.back() & ((1 << ((8 - end % 8) % 8)) - 1));
  }
  EXPECT_GT(no_carry_runs, 0);
}

// The element writers code many bins on one run, where a carry waits for
// the next word step or the run's end, and send bypass bins in groups; the
// macroblock writer codes a residual on a wide run, which takes three words
// a step and brings the record back at its end. The same streams coded
// that way (runs of random length, bypass bins gathered into groups of
// 1..24) give the bytes of the bin-by-bin coder, and at every run's end
// the record counts the bits, and holds the state, of a bin-by-bin coder
// beside it. A `capacity` of exactly the stream's bytes takes the word
// steps near its end the long way; nothing is stored past it.
template <class Run>
std::vector<uint8_t> code_on_runs(const std::vector<op>& ops, uint32_t seed,
                                  Run (*begin)(avce_cabac*), size_t capacity = 0) {
  std::mt19937 rng(seed);
  if (!capacity) capacity = ops.size() + 64;
  constexpr size_t guard = 16;
  std::vector<uint8_t> buf(capacity + guard, 0xA5);
  std::vector<uint8_t> single_buf(ops.size() + 64);
  avce_cabac c{}, single{};
  cabac_attach(&c, buf.data(), int32_t(capacity));
  cabac_attach(&single, single_buf.data(), int32_t(single_buf.size()));
  cabac_init_engine(&c);
  cabac_init_engine(&single);
  size_t done = 0;  // ops the single coder has coded
  auto catch_up = [&](size_t to) {
    for (; done < to; done++) {
      const op& o = ops[done];
      uint8_t st = o.state;
      if (o.kind == op_bypass) cabac_encode_bypass(&single, o.bin);
      if (o.kind == op_decision) cabac_encode_decision(&single, o.bin, &st);
      if (o.kind == op_term0) cabac_encode_terminate(&single, 0);
    }
  };
  // `terminated`: the run's last bin was a terminating 1 before `at`.
  auto end = [&](const Run& run, size_t at, bool terminated = false) {
    cabac_run_end(&c, run);
    catch_up(at);
    if (terminated) cabac_encode_terminate(&single, 1);
    ASSERT_EQ(cabac_bit_count(&single), cabac_bit_count(&c)) << "op " << at;
    ASSERT_EQ(single.range, c.range) << "op " << at;
    ASSERT_EQ(single.bits_left, c.bits_left) << "op " << at;
    ASSERT_EQ(single.low, c.low) << "op " << at;
    ASSERT_EQ(single.outstanding, c.outstanding) << "op " << at;
    // The bytes and the held word as one sequence: a carry into a word
    // after it was finished writes it out bin by bin, while a run that
    // takes the word later holds it already carried.
    auto sent = [](const avce_cabac& k) {
      std::vector<uint8_t> v(k.bw.buffer, k.bw.buffer + k.bw.byte_pos);
      if (k.bw.bit_count) {
        v.push_back(uint8_t(k.bw.bit_acc >> 8));
        v.push_back(uint8_t(k.bw.bit_acc));
      }
      return v;
    };
    ASSERT_EQ(sent(single), sent(c)) << "op " << at;
  };
  Run r = begin(&c);
  size_t i = 0;
  while (i < ops.size()) {
    const op& o = ops[i];
    if (rng() % 64 == 0) {  // a run ends and the next begins
      end(r, i);
      if (testing::Test::HasFatalFailure()) return {};
      r = begin(&c);
    }
    if (o.kind == op_bypass) {
      const size_t want = 1 + rng() % 24;
      uint32_t bits = 0;
      int32_t n = 0;
      for (; i < ops.size() && ops[i].kind == op_bypass && size_t(n) < want; i++, n++)
        bits = bits << 1 | uint32_t(ops[i].bin);
      cabac_encode_bypass_bits(&r, bits, n);
      continue;
    }
    switch (o.kind) {
      case op_decision: {
        uint8_t st = o.state;
        cabac_encode_decision(&r, o.bin, &st);
        break;
      }
      case op_term0:
        cabac_encode_terminate(&r, 0);
        break;
      default:
        cabac_encode_terminate(&r, 1);
        end(r, i, true);
        if (testing::Test::HasFatalFailure()) return {};
        cabac_flush(&c);
        for (uint8_t b : o.pcm) bs_put(&c.bw, b, 8);
        cabac_init_engine(&c);
        cabac_flush(&single);
        for (uint8_t b : o.pcm) bs_put(&single.bw, b, 8);
        cabac_init_engine(&single);
        done = i + 1;
        r = begin(&c);
        break;
    }
    i++;
  }
  cabac_encode_terminate(&r, 1);
  end(r, ops.size(), true);
  if (testing::Test::HasFatalFailure()) return {};
  cabac_flush(&c);
  EXPECT_FALSE(c.overflow);
  for (size_t k = capacity; k < buf.size(); k++) EXPECT_EQ(0xA5, buf[k]) << "byte " << k;
  return std::vector<uint8_t>(buf.begin(), buf.begin() + c.bw.byte_pos);
}

TEST(CabacCoder, RunsAndBypassGroupsCodeTheBytesOfSingleBins) {
  for (int wide = 0; wide < 2; wide++) {
    SCOPED_TRACE(wide ? "wide runs" : "runs");
    auto on_runs = [&](const std::vector<op>& ops, uint32_t seed, size_t capacity = 0) {
      return wide ? code_on_runs(ops, seed, cabac_wide_run_begin, capacity)
                  : code_on_runs(ops, seed, cabac_run_begin, capacity);
    };
    for (uint32_t seed = 1; seed <= 20; seed++) {
      SCOPED_TRACE(seed);
      const std::vector<op> ops = make_stream(seed, 6000);
      run_result res;
      run_both(ops, &res);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(res.bytes, on_runs(ops, seed));
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(res.bytes, on_runs(ops, seed, res.bytes.size()));
      ASSERT_FALSE(HasFatalFailure());
    }
    for (int carry = 0; carry < 2; carry++) {
      for (int length : {33, 47, 80}) {
        SCOPED_TRACE(testing::Message() << "carry " << carry << " length " << length);
        const std::vector<op> ops = make_straddling_stream(uint32_t(length), length, carry);
        run_result res;
        run_both(ops, &res);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(res.bytes, on_runs(ops, 7));
        ASSERT_FALSE(HasFatalFailure());
      }
    }
  }
}

TEST(CabacCoder, LongRunsOfFFFFWordsEndingWithAndWithoutACarry) {
  for (int carry = 0; carry < 2; carry++) {
    for (int length : {33, 47, 80}) {  // 32 bits or more hold a whole word
      SCOPED_TRACE(testing::Message() << "carry " << carry << " length " << length);
      run_result res;
      run_both(make_straddling_stream(uint32_t(length), length, carry), &res);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(carry ? 1 : 0, res.carry_runs);
      EXPECT_EQ(carry ? 0 : 1, res.no_carry_runs);
    }
  }
}

// A held word, two counted 0xFFFF words, then a carry: the word plus one and
// 0x00 0x00 for each; without the carry the word and 0xFF 0xFF for each.
TEST(CabacCoder, RunsOfFFFFWordsWithAndWithoutACarry) {
  for (int carry = 0; carry < 2; carry++) {
    uint8_t buf[16] = {};
    avce_cabac c{};
    cabac_attach(&c, buf, sizeof(buf));
    cabac_init_engine(&c);
    c.bw.bit_acc = 0x1234;
    c.bw.bit_count = 16;
    c.outstanding = 2;
    c.bits_left = 1;
    c.range = 300;
    c.low = carry ? (1u << 26) - 8 : 0;
    // A bypass 1 adds range << 0: past 2^26 with the carry, not without.
    cabac_encode_bypass(&c, 1);
    if (carry) {
      const uint8_t want[] = {0x12, 0x35, 0x00, 0x00, 0x00, 0x00};
      ASSERT_EQ(int32_t(sizeof(want)), c.bw.byte_pos);
      EXPECT_EQ(0, std::memcmp(buf, want, sizeof(want)));
    } else {
      const uint8_t want[] = {0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF};
      ASSERT_EQ(int32_t(sizeof(want)), c.bw.byte_pos);
      EXPECT_EQ(0, std::memcmp(buf, want, sizeof(want)));
    }
    EXPECT_EQ(0u, c.outstanding);
  }
}

TEST(CabacCoder, FlushWritesKPlusThreeBitsEndingInTheStopBit) {
  for (int k = 0; k <= 15; k++) {
    SCOPED_TRACE(k);
    uint8_t buf[8];
    std::memset(buf, 0xAA, sizeof(buf));
    avce_cabac c{};
    cabac_attach(&c, buf, sizeof(buf));
    cabac_init_engine(&c);
    c.range = 256;  // as a terminating 1 leaves it
    c.bits_left = 16 - k;
    c.low = 0;
    cabac_flush(&c);
    const int32_t want = k <= 5 ? 1 : k <= 13 ? 2 : 3;
    ASSERT_EQ(want, c.bw.byte_pos);
    EXPECT_EQ(0, c.bw.bit_count);
    // All zero but the stop bit, the (k + 3)th bit.
    for (int bit = 0; bit < 8 * want; bit++)
      EXPECT_EQ(bit == k + 2, (buf[bit / 8] >> (7 - bit % 8)) & 1) << "bit " << bit;
  }
}

TEST(CabacCoder, TerminatingZeroRenormalisesOnlyBelow258) {
  const struct {
    uint32_t range;
    int shift;
  } cases[] = {{256, 1}, {257, 1}, {258, 0}, {300, 0}, {510, 0}};
  for (const auto& t : cases) {
    uint8_t buf[8] = {};
    avce_cabac c{};
    cabac_attach(&c, buf, sizeof(buf));
    cabac_init_engine(&c);
    c.range = t.range;
    c.bits_left = 9;
    cabac_encode_terminate(&c, 0);
    EXPECT_EQ(9 - t.shift, c.bits_left) << t.range;
    EXPECT_EQ((t.range - 2) << t.shift, c.range) << t.range;
  }
}

TEST(CabacCoder, BitCountHoldsHeldAndOutstandingWordsAndAlignsWithOnes) {
  uint8_t buf[64] = {};
  avce_cabac c{};
  cabac_attach(&c, buf, sizeof(buf));
  bs_put(&c.bw, 0x5, 3);
  cabac_align_one_bits(&c.bw);
  ASSERT_EQ(1, c.bw.byte_pos);
  EXPECT_EQ(0xBF, buf[0]);  // 101 then five 1 bits
  cabac_align_one_bits(&c.bw);
  EXPECT_EQ(1, c.bw.byte_pos);  // already aligned: nothing
  cabac_init_engine(&c);
  EXPECT_EQ(7, cabac_bit_count(&c));
  c.bw.bit_acc = 0x1234;
  c.bw.bit_count = 16;
  c.outstanding = 3;
  c.bits_left = 5;
  EXPECT_EQ(8 + 48 + 16 + 11, cabac_bit_count(&c));
}

// A buffer too small for the slice: nothing is stored at or past its end,
// the bytes that fit are the right ones, and the count still runs on.
TEST(CabacCoder, NeverWritesPastItsCapacity) {
  const std::vector<op> ops = make_stream(77, 4000);
  run_result full;
  run_both(ops, &full);
  ASSERT_FALSE(HasFatalFailure());
  for (int32_t cap : {0, 1, 2, 5, int32_t(full.bytes.size()) / 2, int32_t(full.bytes.size()) - 1}) {
    SCOPED_TRACE(cap);
    std::vector<uint8_t> buf(full.bytes.size() + 32, 0xA5);
    avce_cabac c{};
    cabac_attach(&c, buf.data(), cap);
    cabac_init_engine(&c);
    for (const op& o : ops) {
      uint8_t s = o.state;
      if (o.kind == op_decision) cabac_encode_decision(&c, o.bin, &s);
      if (o.kind == op_bypass) cabac_encode_bypass(&c, o.bin);
      if (o.kind == op_term0) cabac_encode_terminate(&c, 0);
      if (o.kind == op_pcm) {
        cabac_encode_terminate(&c, 1);
        cabac_flush(&c);
        if (!cabac_has_room(&c, 3)) break;  // the caller's check before raw bytes
        for (uint8_t b : o.pcm) bs_put(&c.bw, b, 8);
        cabac_init_engine(&c);
      }
    }
    if (!c.overflow) {
      cabac_encode_terminate(&c, 1);
      cabac_flush(&c);
    }
    EXPECT_TRUE(c.overflow);
    EXPECT_GT(c.bw.byte_pos, cap);
    for (size_t i = size_t(cap); i < buf.size(); i++) ASSERT_EQ(0xA5, buf[i]) << i;
    EXPECT_EQ(0, std::memcmp(buf.data(), full.bytes.data(), size_t(cap)));
  }
}

// Undoing a stretch of coding restores the coder and the states exactly: the
// stream coded after the roll-back is the stream that never had the stretch,
// also when the stretch ran out of room.
TEST(CabacCoder, RollBackRestoresTheCoderExactly) {
  const std::vector<op> prefix = make_stream(11, 3000);
  const std::vector<op> stretch = make_stream(12, 2500);
  const std::vector<op> rest = make_stream(13, 2000);
  auto code = [](avce_cabac* c, uint8_t* ctx, const std::vector<op>& ops) {
    for (size_t i = 0; i < ops.size(); i++) {
      const op& o = ops[i];
      if (o.kind == op_decision) cabac_encode_decision(c, o.bin, &ctx[i % 479]);
      if (o.kind == op_bypass) cabac_encode_bypass(c, o.bin);
      if (o.kind == op_term0) cabac_encode_terminate(c, 0);
    }
  };
  std::vector<uint8_t> ctx0(479);
  for (size_t i = 0; i < ctx0.size(); i++) ctx0[i] = uint8_t(i * 37 % 126);

  std::vector<uint8_t> want_buf(8192);
  avce_cabac want{};
  std::vector<uint8_t> want_ctx = ctx0;
  cabac_attach(&want, want_buf.data(), int32_t(want_buf.size()));
  cabac_init_engine(&want);
  code(&want, want_ctx.data(), prefix);
  code(&want, want_ctx.data(), rest);
  cabac_encode_terminate(&want, 1);
  cabac_flush(&want);

  for (int32_t cap : {int32_t(want_buf.size()), want.bw.byte_pos + 8}) {
    SCOPED_TRACE(cap);
    std::vector<uint8_t> buf(8192);
    avce_cabac c{};
    std::vector<uint8_t> ctx = ctx0;
    cabac_attach(&c, buf.data(), cap);
    cabac_init_engine(&c);
    code(&c, ctx.data(), prefix);
    avce_cabac_snapshot snap;
    cabac_save(&snap, &c, ctx.data());
    code(&c, ctx.data(), stretch);
    code(&c, ctx.data(), stretch);
    if (cap < int32_t(want_buf.size())) {
      EXPECT_TRUE(c.overflow);
    }
    cabac_restore(&snap, &c, ctx.data());
    code(&c, ctx.data(), rest);
    cabac_encode_terminate(&c, 1);
    cabac_flush(&c);
    EXPECT_FALSE(c.overflow);
    ASSERT_EQ(want.bw.byte_pos, c.bw.byte_pos);
    EXPECT_EQ(0, std::memcmp(buf.data(), want_buf.data(), size_t(want.bw.byte_pos)));
    EXPECT_EQ(want_ctx, ctx);
  }
}

// The slice grows its buffer between a restore point and the roll-back (the
// room check before each macroblock): the roll-back goes on in the new
// buffer, never in the one that was given up.
TEST(CabacCoder, RollBackKeepsABufferThatGrewMeanwhile) {
  const std::vector<op> prefix = make_stream(21, 3000);
  const std::vector<op> stretch = make_stream(22, 2500);
  const std::vector<op> rest = make_stream(23, 2000);
  auto code = [](avce_cabac* c, const std::vector<op>& ops) {
    for (const op& o : ops) {
      uint8_t s = o.state;
      if (o.kind == op_decision) cabac_encode_decision(c, o.bin, &s);
      if (o.kind == op_bypass) cabac_encode_bypass(c, o.bin);
      if (o.kind == op_term0) cabac_encode_terminate(c, 0);
    }
  };
  std::vector<uint8_t> want_buf(8192);
  avce_cabac want{};
  cabac_attach(&want, want_buf.data(), int32_t(want_buf.size()));
  cabac_init_engine(&want);
  code(&want, prefix);
  code(&want, rest);
  cabac_encode_terminate(&want, 1);
  cabac_flush(&want);

  std::vector<uint8_t> first(8192), grown(16384);
  avce_cabac c{};
  cabac_attach(&c, first.data(), int32_t(first.size()));
  cabac_init_engine(&c);
  code(&c, prefix);
  avce_cabac_snapshot snap;
  uint8_t ctx[479] = {};
  cabac_save(&snap, &c, ctx);
  code(&c, stretch);
  std::memcpy(grown.data(), first.data(), size_t(c.bw.byte_pos));
  c.bw.buffer = grown.data();
  c.capacity = int32_t(grown.size());
  std::fill(first.begin(), first.end(), uint8_t(0xEE));
  cabac_restore(&snap, &c, ctx);
  EXPECT_EQ(grown.data(), c.bw.buffer);
  EXPECT_EQ(int32_t(grown.size()), c.capacity);
  code(&c, rest);
  cabac_encode_terminate(&c, 1);
  cabac_flush(&c);
  ASSERT_EQ(want.bw.byte_pos, c.bw.byte_pos);
  EXPECT_EQ(0, std::memcmp(grown.data(), want_buf.data(), size_t(want.bw.byte_pos)));
  for (uint8_t b : first) ASSERT_EQ(0xEE, b);
}
