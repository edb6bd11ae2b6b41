// Multiplexer set-up and transport packet layout on synthetic units.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "es_source.h"
#include "mux_run.h"
#include "system/mux/mxe_state.h"
#include "ts_check.h"

using namespace mxe_test;

namespace {

// Audio-like units of a fixed size every 24 ms; the bytes count up.
struct Fake {
  // Backing store for the unit last handed out. The access unit points into it, so the next pull
  // overwrites that unit's data.
  std::vector<uint8_t> bytes;
  int size = 1000, count = 0, limit = 20;
  // In 27 MHz ticks: 0.024 s * 27,000,000 = 648,000.
  int64_t period = 648000;
};
// Hands out the next unit, or leaves the access unit zeroed (null data, length 0) once limit is
// reached, which is how a source signals its end. A limit of 0 gives a source that is empty from
// the first pull.
void fake_pull(void* enc, mxe_access_unit* au) {
  auto* f = static_cast<Fake*>(enc);
  *au = mxe_access_unit{};
  if (f->count >= f->limit) return;
  f->bytes.resize(static_cast<size_t>(f->size));
  // Byte i of unit k is k * 7 + i modulo 256, so unit 3 opens with 21. Neighbouring units start on
  // different values, so lost or reordered bytes show up in a comparison.
  for (int i = 0; i < f->size; ++i)
    f->bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(f->count * 7 + i);
  au->data = f->bytes.data();
  au->length = f->size;
  au->pts = au->dts = f->count * f->period;
  ++f->count;
}

// Builds one stream record with the rest zeroed. The encoder pointer is borrowed, so the source
// must outlive the run. The rate is in bit/s and the buffer is 232 * 1024 bytes.
mxe_stream entry(uint16_t id, int32_t rate, void* enc = nullptr, mxe_pull_fn fn = nullptr,
                 uint16_t pid = 0, uint16_t opt = 0) {
  mxe_stream s{};
  s.stream_id = id;
  s.bit_rate = rate;
  s.encoder = enc;
  s.pull = fn;
  s.pid = pid;
  s.options = opt;
  s.buffer_bytes = 237568;
  return s;
}

}  // namespace

TEST(MxeSetup, TransportRateFromStreamsAndRequests) {
  Fake a, b;
  Section s;
  std::vector<mxe_stream> st = {entry(0xE0, 4000000, &a, fake_pull),
                                entry(0xC0, 384000, &b, fake_pull),
                                entry(0, 15040, &s, pull_section, 0)};
  mxe_params p{};
  p.mode = mxe_mode_ts;
  p.stream_count = 3;
  p.streams = st.data();
  mxe_instance* m = mxe_initialize(&p);
  ASSERT_NE(m, nullptr);
  // The three shares are the stream rates times 1.1, 1.2 and 1.0125. They add up to 4,876,028, and
  // the next multiple of 400 bit/s (50 bytes/s) is 4,876,400.
  EXPECT_EQ(mxe_head(m)->mux_rate, 4876400);  // 4,400,000 + 460,800 + 15,228 rounded up
  EXPECT_EQ(mxe_head(m)->head.flags & mxe_rate_exceeded, 0u);
  mxe_deinitialize(m);

  // A request below the computed rate is used (rounded up) and flagged.
  mxe_ts_rate_node node{103, nullptr, 2000001};
  // The node lives on this stack frame and is passed by its address, so it has to stay in scope
  // while the instance is set up.
  p.ext = reinterpret_cast<ext_node*>(&node);
  p.mode = mxe_mode_dvd;  // node 103 turns any program mode into a transport stream
  m = mxe_initialize(&p);
  ASSERT_NE(m, nullptr);
  // 2,000,001 is one above 5,000 * 400, so it moves up to 5,001 * 400 = 2,000,400.
  EXPECT_EQ(mxe_head(m)->mux_rate, 2000400);
  EXPECT_NE(mxe_head(m)->head.flags & mxe_rate_exceeded, 0u);
  mxe_deinitialize(m);
  mxe_deinitialize(nullptr);
}

// Each record has to be turned down by mxe_initialize itself, with a null return, before any
// encoding step.
TEST(MxeSetup, RefusesRecordsItCannotCarry) {
  Fake f;
  struct Case {
    const char* what;
    // Written as a raw number: 0 in the program stream cases, 5 in the transport stream cases.
    int mode;
    std::vector<mxe_stream> streams;
    int packet_bytes;
  };
  const std::vector<Case> cases = {
      {"five program-stream entries",
       0,
       {entry(0xE0, 1, &f, fake_pull), entry(0xC0, 1, &f, fake_pull), entry(0xC1, 1, &f, fake_pull),
        entry(0xC2, 1, &f, fake_pull), entry(0xC3, 1, &f, fake_pull)},
       2048},
      {"packet past the output buffer", 0, {entry(0xC0, 100000, &f, fake_pull)}, 60000},
      {"packet smaller than its headers", 0, {entry(0xC0, 100000, &f, fake_pull)}, 30},
      {"LPCM in a transport stream", 5, {entry(0xA0, 1536000, &f, fake_pull)}, 0},
      {"AC-3 in a transport stream", 5, {entry(0x80, 384000, &f, fake_pull)}, 0},
      {"unknown stream id", 0, {entry(0xB0, 1000, &f, fake_pull)}, 2048},
      {"data stream in a program stream", 0, {entry(0, 1000, &f, fake_pull)}, 2048},
      {"built-in video pull without an encoder", 5, {entry(0xE0, 1000000)}, 0},
      {"built-in audio pull without an encoder", 0, {entry(0xC0, 192000)}, 2048},
      {"AC-3 without a pull", 0, {entry(0x80, 192000, &f)}, 2048},
      {"data stream without a pull", 5, {entry(0xC0, 1000, &f, fake_pull), entry(0, 1000)}, 0},
  };
  for (const Case& c : cases) {
    mxe_params p{};
    p.mode = c.mode;
    p.packet_bytes = c.packet_bytes;
    p.packets_per_pack = 1;
    p.stream_count = static_cast<int32_t>(c.streams.size());
    p.streams = c.streams.data();
    mxe_instance* m = mxe_initialize(&p);
    EXPECT_EQ(m, nullptr) << c.what;
    // Releases the instance if a record was accepted against expectation; otherwise it passes
    // null, which the set-up test above also does.
    mxe_deinitialize(m);
  }
}

TEST(MxeTs, AudioPesLengthsAndPayloadsFromSyntheticUnits) {
  Fake a;
  Section pcr;
  // 40 ms in 27 MHz ticks, well inside the 100 ms (2,700,000 ticks) above which check_ts reports a
  // PCR gap.
  pcr.step = 1080000;
  pcr.time = 2;
  std::vector<mxe_stream> st = {entry(0xC0, 384000, &a, fake_pull, 0x44),
                                entry(0, 0, &pcr, pull_section, 0x45, 1)};
  // The PCR stream's units are empty ticks.
  pcr.bytes.clear();
  mxe_params p{};
  p.mode = mxe_mode_ts;
  p.stream_count = 2;
  p.streams = st.data();
  RunResult r = run_mux(p);
  ASSERT_TRUE(r.ok);
  const TsReport rep = check_ts(r.out, {});
  // The checker collects its findings instead of stopping, so each one becomes a failure of its
  // own and the test carries on.
  for (const auto& e : rep.errors) ADD_FAILURE() << e;
  ASSERT_TRUE(rep.pids.count(0x44));
  // One stamp is recorded per PES start, so 20 stamps for 20 units means that each unit got its
  // own PES packet.
  EXPECT_EQ(rep.pids.at(0x44).stamps.size(), 20u);
  // Every PCR tick is an adaptation-only packet carrying a PCR.
  int ticks = 0;
  for (size_t i = 0; i < r.out.size(); i += 188) {
    const uint8_t* q = r.out.data() + i;
    const int pid = ((q[1] & 0x1F) << 8) | q[2];
    if (pid == 0x44 && (q[1] & 0x40)) {
      // The payload starts after the 4 header bytes or, with an adaptation field, after its length
      // byte and the q[4] bytes that follow.
      const int pos = (q[3] & 0x20) ? 5 + q[4] : 4;
      EXPECT_EQ((q[pos + 4] << 8) | q[pos + 5], 1008);  // 1,000 bytes + 3 flag bytes + 5 PTS bytes
    }
    if (pid == 0x45) {
      ++ticks;
      // Adaptation field control 2 means no payload. The field then fills the packet: 4 header
      // bytes + 1 length byte + 183 = 188. Flags of 0x10 mark a PCR and nothing else.
      EXPECT_EQ(q[3] >> 4, 2);
      EXPECT_EQ(q[4], 183);
      EXPECT_EQ(q[5], 0x10);
    }
  }
  // 20 units of 24 ms span 480 ms, which is 12 ticks of 40 ms; the bound leaves some slack at the
  // ends.
  EXPECT_GE(ticks, 10);
  std::vector<uint8_t> expect;
  a.count = 0;
  for (int k = 0; k < 20; ++k)
    for (int i = 0; i < 1000; ++i) expect.push_back(static_cast<uint8_t>(k * 7 + i));
  EXPECT_EQ(rep.pids.at(0x44).es, expect);
}

TEST(MxeTs, SectionSplitAcrossTwoPacketsWithStuffing) {
  Fake a;
  a.limit = 3;
  Section sec;
  // The 12 bytes taken off are the section's own header and CRC, so that the total is 200, too
  // long for one packet. The assertion below guards that sum.
  sec.bytes = section(0x02, 1, std::vector<uint8_t>(200 - 12, 0x5A));
  ASSERT_EQ(sec.bytes.size(), 200u);
  std::vector<mxe_stream> st = {entry(0xC0, 384000, &a, fake_pull, 0x44),
                                entry(0, 15040, &sec, pull_section, 0x30)};
  mxe_params p{};
  p.mode = mxe_mode_ts;
  p.stream_count = 2;
  p.streams = st.data();
  RunResult r = run_mux(p);
  ASSERT_TRUE(r.ok);
  const uint8_t* first = nullptr;
  const uint8_t* second = nullptr;
  for (size_t i = 0; i < r.out.size() && !second; i += 188) {
    const uint8_t* q = r.out.data() + i;
    if ((((q[1] & 0x1F) << 8) | q[2]) != 0x30) continue;
    if (!first)
      first = q;
    else
      second = q;
  }
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first[1] & 0x40, 0x40);
  EXPECT_EQ(first[3] >> 4, 1);
  // The pointer byte leaves 188 - 4 - 1 = 183 bytes for the section in the first packet, so 17
  // remain for the second.
  EXPECT_EQ(first[4], 0);  // pointer_field
  EXPECT_EQ(second[1] & 0x40, 0);
  EXPECT_EQ(second[3] >> 4, 3);
  // Stuffing sits in the adaptation field, ahead of the payload: 4 header bytes + 1 length byte +
  // 166 + 17 section bytes = 188. The zero flags byte that follows is counted in the 166.
  EXPECT_EQ(second[4], 166);
  EXPECT_EQ(second[5], 0);
  const TsReport rep = check_ts(r.out, {0x30});
  for (const auto& e : rep.errors) ADD_FAILURE() << e;
  EXPECT_GE(rep.crc_checked, 1);
}

TEST(MxeStep, OnePiecePerCallThenZeroWithDone) {
  Fake a;
  a.limit = 5;
  std::vector<mxe_stream> st = {entry(0xC0, 384000, &a, fake_pull)};
  mxe_params p{};
  p.mode = mxe_mode_ps;
  p.packet_bytes = 2048;
  p.packets_per_pack = 1;
  p.stream_count = 1;
  p.streams = st.data();
  RunResult r = run_mux(p);
  ASSERT_TRUE(r.ok);
  // At least one pack, the end code and the closing zero; the index from the end below relies on
  // this.
  ASSERT_GE(r.pieces.size(), 3u);
  EXPECT_EQ(r.pieces.back(), 0);
  EXPECT_EQ(r.pieces[r.pieces.size() - 2], 4);  // the end code alone
  for (size_t i = 0; i + 2 < r.pieces.size(); ++i) EXPECT_LE(r.pieces[i], 2048);
}

TEST(MxeStep, EmptyFirstPullLeavesTheOtherStreamsAlone) {
  Fake a, none;
  none.limit = 0;
  std::vector<mxe_stream> st = {entry(0xC0, 384000, &none, fake_pull),
                                entry(0xC1, 384000, &a, fake_pull, 0, 0)};
  mxe_params p{};
  p.mode = mxe_mode_ps;
  p.packet_bytes = 2048;
  p.packets_per_pack = 1;
  p.stream_count = 2;
  p.streams = st.data();
  RunResult r = run_mux(p);
  ASSERT_TRUE(r.ok);
  size_t c0 = 0, c1 = 0;
  // The payload cannot imitate a start code here: bytes within a unit differ by one, and the last
  // byte of a unit differs from the first of the next, so two zeros in a row do not occur.
  for (size_t i = 0; i + 3 < r.out.size(); ++i)
    if (r.out[i] == 0 && r.out[i + 1] == 0 && r.out[i + 2] == 1) {
      c0 += r.out[i + 3] == 0xC0;
      c1 += r.out[i + 3] == 0xC1;
    }
  EXPECT_EQ(c0, 0u);
  EXPECT_GT(c1, 0u);
}

namespace {
// Small video-like units with their own decoding times, and no GOP flags.
struct Tiny {
  std::vector<uint8_t> bytes;
  int size = 40, count = 0, limit = 2000;
  int64_t period = 27000;  // 1 ms
  uint8_t flags = mxe_au_video | mxe_au_flag10;
};
// Works like fake_pull, but fills a unit with one repeated value and also sets its end time, which
// equals the decoding time of the next unit.
void tiny_pull(void* enc, mxe_access_unit* au) {
  auto* t = static_cast<Tiny*>(enc);
  *au = mxe_access_unit{};
  if (t->count >= t->limit) return;
  t->bytes.assign(static_cast<size_t>(t->size), static_cast<uint8_t>(t->count));
  au->data = t->bytes.data();
  au->length = t->size;
  au->pts = au->dts = t->count * t->period;
  au->end_time = au->pts + t->period;
  au->flags = t->flags;
  ++t->count;
}
}  // namespace

TEST(MxePs, AQueueThatCannotGrowIsReportedInTheHead) {
  // The first pass is the control with ample room, the second caps the queue at 128. The flag must
  // appear in the second pass and be absent from the first.
  for (int limit : {1 << 30, 128}) {
    mxe_ring_limit_for_test = limit;
    Tiny t;
    std::vector<mxe_stream> st = {entry(0xE0, 400000, &t, tiny_pull)};
    st[0].buffer_bytes = 237568;
    mxe_params p{};
    p.mode = mxe_mode_ps;
    p.packet_bytes = 2048;
    p.packets_per_pack = 1;
    p.stream_count = 1;
    p.streams = st.data();
    RunResult r = run_mux(p);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((r.flags & mxe_model_lost) != 0, limit == 128) << limit;
    // The output is written all the same.
    size_t packets = 0;
    // Unit 0 is zeros and unit 1 is ones, so the payload does contain 00 00 01, but the byte after
    // it is 01 and not 0xE0.
    for (size_t i = 0; i + 3 < r.out.size(); ++i)
      packets += r.out[i] == 0 && r.out[i + 1] == 0 && r.out[i + 2] == 1 && r.out[i + 3] == 0xE0;
    // 2,000 units of 40 bytes are 80,000 bytes, or 40 packets of about 2,000 payload bytes.
    EXPECT_GE(packets, 2000u * 40 / 2000);
  }
  // The limit is a global, so later tests in the same process would otherwise run with 128.
  mxe_ring_limit_for_test = 1 << 30;
}

TEST(MxeDvdForm, AVobuNeverExceedsItsBuffer) {
  // One endless group at about 20 Mb/s: without the bound a VOBU would grow
  // past its 1,512,000 bytes.
  Tiny t;
  t.size = 100000;
  t.limit = 40;
  t.period = 1080000;
  std::vector<mxe_stream> st = {entry(0xE0, 9000000, &t, tiny_pull)};
  mxe_params p{};
  p.mode = mxe_mode_dvd;
  p.stream_count = 1;
  p.streams = st.data();
  mxe_instance* m = mxe_initialize(&p);
  ASSERT_NE(m, nullptr);
  std::vector<int32_t> pieces;
  size_t total = 0;
  while (true) {
    const int32_t n = mxe_encode(m);
    total += static_cast<size_t>(n);
    // The loop ends on the done flag and not on a zero return, so a call that yields nothing is
    // left out of the pieces.
    if (n) pieces.push_back(n);
    if (mxe_head(m)->head.flags & mxe_done) break;
  }
  EXPECT_EQ(mxe_head(m)->head.error, 0);
  mxe_deinitialize(m);
  // 40 units of 100,000 bytes make 4,000,000 bytes, which need at least three pieces of at most
  // 1,512,000.
  ASSERT_GT(pieces.size(), 2u);
  for (int32_t n : pieces) EXPECT_LE(n, 1512000);
  EXPECT_GE(total, 4000000u);
}

TEST(MxePs, SmallRemaindersStuffTheHeaderLargerOnesGetPadding) {
  // One MPEG-1 video unit; the first pack (with its system header) holds
  // 2,003 payload bytes, the next 2,018; the third gets 2,018 - left.
  for (int left : {3, 7, 8, 20}) {
    Tiny t;
    // The unit is sized so that the third pack falls short by exactly left bytes: for 3 that is
    // 2,003 + 2,018 + 2,015 = 6,036.
    t.size = 2003 + 2018 + 2018 - left;
    t.limit = 1;
    std::vector<mxe_stream> st = {entry(0xE0, 1000000, &t, tiny_pull)};
    mxe_params p{};
    p.mode = mxe_mode_ps;
    p.packet_bytes = 2048;
    p.packets_per_pack = 1;
    p.stream_count = 1;
    p.streams = st.data();
    RunResult r = run_mux(p);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.out.size(), 3u * 2048 + 4) << left;
    // Skips two packs and the 12-byte MPEG-1 pack header of the third, which leaves 2,036 bytes
    // for packets.
    const uint8_t* last = r.out.data() + 2 * 2048 + 12;
    ASSERT_EQ(last[3], 0xE0);
    const int len = last[4] << 8 | last[5];
    // Below 8 the packet still fills the pack and the shortfall becomes extra 0xFF bytes in its
    // header: left = 3 gives a run of at least 8.
    if (left < 8) {
      EXPECT_EQ(len, 2036 - 6) << left;
      for (int i = 0; i < 5 + left; ++i) EXPECT_EQ(last[6 + i], 0xFF) << left << " " << i;
    } else {
      // From 8 up the packet ends early and a padding packet of left bytes follows: 6 bytes of
      // start code and length, then left - 6. For 20 the length field reads 14.
      EXPECT_EQ(len, 2036 - left - 6) << left;
      const uint8_t* pad = last + 6 + len;
      EXPECT_EQ(pad[3], 0xBE);
      EXPECT_EQ(pad[4] << 8 | pad[5], left - 6);
      EXPECT_EQ(pad[6], 0x0F);  // MPEG-1 padding opens with 0x0F
    }
  }
}

TEST(MxePs, FillFlagPadsSlotsWithNothingToSend) {
  size_t packs_without = 0;
  // The run without filling has to come first, because its pack count is the baseline for the
  // second run.
  for (int fill : {0, 1}) {
    Fake a;
    a.size = 3000;
    a.limit = 4;
    a.period = 27000000 / 2;  // a unit every half second, far below the rate
    std::vector<mxe_stream> st = {entry(0xC0, 200000, &a, fake_pull)};
    mxe_mpeg2_node n2{};
    n2.tag = 100;
    mxe_params p{};
    p.ext = reinterpret_cast<ext_node*>(&n2);
    p.mode = mxe_mode_ps;
    p.packet_bytes = 2048;
    p.packets_per_pack = 1;
    p.flag[0] = static_cast<uint8_t>(fill);
    p.stream_count = 1;
    p.streams = st.data();
    RunResult r = run_mux(p);
    ASSERT_TRUE(r.ok);
    size_t packs = 0, paddings = 0;
    for (size_t i = 0; i + 3 < r.out.size(); ++i)
      if (r.out[i] == 0 && r.out[i + 1] == 0 && r.out[i + 2] == 1) {
        packs += r.out[i + 3] == 0xBA;
        paddings += r.out[i + 3] == 0xBE;
      }
    if (fill) {
      // Every slot of the clock is written: whole packs of padding between
      // the few with audio.
      EXPECT_GT(packs, 2 * packs_without);
      EXPECT_GE(paddings, packs - packs_without);
      // Filling must not leave a short pack: without the 4-byte end code, the output is a whole
      // number of 2,048-byte packs.
      EXPECT_EQ((r.out.size() - 4) % 2048, 0u);
    } else {
      packs_without = packs;
    }
  }
}

namespace {
// The callback receives just the instance, so its results go into globals, which are cleared
// before each mode.
std::vector<uint8_t> g_collected;
int g_callbacks = 0;
void on_output(mxe_instance* m) {
  ++g_callbacks;
  const mxe_instance_head* h = mxe_head(m);
  g_collected.insert(g_collected.end(), h->head.data, h->head.data + h->head.length);
}
}  // namespace

TEST(MxeStep, OutputCallbackGetsTheSameBytesInOneStep) {
  for (int mode : {mxe_mode_ps, mxe_mode_ts}) {
    Fake a, b;
    Section pcr;
    pcr.step = 1080000;
    std::vector<mxe_stream> st = {entry(0xC0, 384000, &a, fake_pull),
                                  entry(0, 0, &pcr, pull_section, 0x30, 1)};
    mxe_params p{};
    p.mode = mode;
    p.packet_bytes = 2048;
    p.packets_per_pack = 1;
    // The program stream run drops the second entry, since a data stream is refused there.
    p.stream_count = mode == mxe_mode_ts ? 2 : 1;
    p.streams = st.data();
    RunResult r = run_mux(p);
    ASSERT_TRUE(r.ok);
    // Both sources must start over for the outputs to match: a has used up its units, so the fresh
    // b replaces it, and the section's time is set back. The params still point at st, so the
    // change is picked up.
    st[0].encoder = &b;
    pcr.time = 0;
    p.output = on_output;
    g_collected.clear();
    g_callbacks = 0;
    mxe_instance* m = mxe_initialize(&p);
    ASSERT_NE(m, nullptr);
    // With a callback set, a single call runs to the end and returns 0, as the bytes have already
    // been delivered.
    EXPECT_EQ(mxe_encode(m), 0);
    EXPECT_NE(mxe_head(m)->head.flags & mxe_done, 0u);
    EXPECT_EQ(mxe_head(m)->total, g_collected.size());
    mxe_deinitialize(m);
    EXPECT_EQ(g_collected, r.out) << mode;
    // The pieces include the closing zero, for which there is no callback, hence the extra one.
    EXPECT_EQ(g_callbacks + 1, static_cast<int>(r.pieces.size())) << mode;
  }
}

TEST(MxeTs, UnderflowIsFlaggedAndTheOutputStillComplete) {
  // Units far larger than the rate can carry in time.
  Fake a;
  a.size = 4000;
  a.limit = 10;
  Section pcr;
  pcr.step = 1080000;
  std::vector<mxe_stream> st = {entry(0xC0, 384000, &a, fake_pull, 0x44),
                                entry(0, 0, &pcr, pull_section, 0x30, 1)};
  // 300,000 bit/s is below the 384,000 of the audio alone, and the units ask for far more: 4,000
  // bytes every 24 ms is about 1.33 Mbit/s.
  mxe_ts_rate_node node{103, nullptr, 300000};
  mxe_params p{};
  p.ext = reinterpret_cast<ext_node*>(&node);
  p.mode = mxe_mode_ts;
  p.stream_count = 2;
  p.streams = st.data();
  RunResult r = run_mux(p);
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.flags & mxe_rate_exceeded, 0u);
  EXPECT_NE(r.flags & mxe_std_underflow, 0u);
  const TsReport rep = check_ts(r.out, {});
  // Late units must still be sent in full: 10 * 4,000 bytes.
  EXPECT_EQ(rep.pids.at(0x44).es.size(), 40000u);
}
