// The PES rewriter the transport-stream tests make their sources with: what
// it keeps, where it puts the new PES and how it packs it.
#include "hdtk_test/ts_rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t kPid = 0x1100, kOtherPid = 0x1011;

struct Packet {
  uint16_t pid;
  bool unitStart;
  uint8_t continuity;
  uint32_t stamp;  // the arrival stamp of a 192-byte packet
  std::vector<uint8_t> payload;
};

// One packet, padded with adaptation-field stuffing when the payload is short.
void AppendPacket(std::vector<uint8_t>& ts, size_t packetSize, const Packet& p) {
  if (packetSize == 192) {
    for (int s = 24; s >= 0; s -= 8) ts.push_back(uint8_t(p.stamp >> s));
  }
  uint8_t b[188];
  memset(b, 0xFF, sizeof b);
  b[0] = 0x47;
  b[1] = uint8_t((p.unitStart ? 0x40 : 0) | (p.pid >> 8));
  b[2] = uint8_t(p.pid);
  const size_t stuffing = 184 - p.payload.size();
  b[3] = uint8_t((stuffing ? 0x30 : 0x10) | (p.continuity & 0x0F));
  if (stuffing) {
    b[4] = uint8_t(stuffing - 1);
    if (stuffing > 1) b[5] = 0;
  }
  memcpy(b + 4 + stuffing, p.payload.data(), p.payload.size());
  ts.insert(ts.end(), b, b + 188);
}

std::vector<Packet> ReadPackets(const std::vector<uint8_t>& ts, size_t packetSize) {
  std::vector<Packet> out;
  const size_t lead = packetSize - 188;
  for (size_t at = 0; at + packetSize <= ts.size(); at += packetSize) {
    const uint8_t* b = &ts[at + lead];
    EXPECT_EQ(b[0], 0x47);
    Packet p;
    p.pid = uint16_t(((b[1] & 0x1F) << 8) | b[2]);
    p.unitStart = (b[1] & 0x40) != 0;
    p.continuity = b[3] & 0x0F;
    p.stamp = 0;
    for (size_t i = 0; i < lead; ++i) p.stamp = (p.stamp << 8) | ts[at + i];
    size_t start = 4;
    if (b[3] & 0x20) start += 1 + b[4];
    if ((b[3] & 0x10) && start < 188) p.payload.assign(b + start, b + 188);
    out.push_back(p);
  }
  return out;
}

// A PES of stream 0xBD with a 3-byte header extension (a PTS's worth).
std::vector<uint8_t> Pes(const std::vector<uint8_t>& payload, bool declareLength = true) {
  std::vector<uint8_t> pes = {0, 0, 1, 0xBD, 0, 0, 0x81, 0x80, 5, 0x21, 0, 1, 0, 1};
  pes.insert(pes.end(), payload.begin(), payload.end());
  if (declareLength) {
    pes[4] = uint8_t((pes.size() - 6) >> 8);
    pes[5] = uint8_t(pes.size() - 6);
  }
  return pes;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t from) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(from + i);
  return v;
}

// pes cut into packets of pid, the first stamped, with another pid's packet
// after the first piece.
void AppendPes(std::vector<uint8_t>& ts, size_t packetSize, const std::vector<uint8_t>& pes,
               uint32_t stamp, uint8_t& continuity, uint8_t& otherContinuity) {
  for (size_t at = 0; at < pes.size(); at += 184) {
    const size_t n = std::min<size_t>(184, pes.size() - at);
    AppendPacket(ts, packetSize,
                 {kPid, at == 0, continuity++, stamp + uint32_t(at),
                  std::vector<uint8_t>(pes.begin() + long(at), pes.begin() + long(at + n))});
    if (at == 0) {
      AppendPacket(ts, packetSize, {kOtherPid, true, otherContinuity++, stamp + 1, Bytes(184, 7)});
    }
  }
}

TEST(RewritePesPayloads, NewPayloadsInThePlaceOfTheOldOnes) {
  for (size_t packetSize : {size_t(188), size_t(192)}) {
    SCOPED_TRACE(packetSize);
    uint8_t cc = 5, otherCc = 0;
    std::vector<uint8_t> ts;
    // Three PES: 400 bytes; 100 with a declared length short of the bytes
    // carried (trailing bytes not part of it); 50 without a declared length.
    AppendPes(ts, packetSize, Pes(Bytes(400, 0)), 1000, cc, otherCc);
    std::vector<uint8_t> second = Pes(Bytes(100, 50));
    second[5] = uint8_t(second[5] - 10);
    AppendPes(ts, packetSize, second, 2000, cc, otherCc);
    AppendPes(ts, packetSize, Pes(Bytes(50, 90), false), 3000, cc, otherCc);

    std::vector<std::vector<uint8_t>> seen;
    const std::vector<size_t> sizes = {700, 3, 184};  // grown across packets, shrunk, one packet's
    std::vector<uint8_t> out =
        hdtk_test::rewritePesPayloads(ts, packetSize, kPid, [&](const std::vector<uint8_t>& in) {
          seen.push_back(in);
          return Bytes(sizes[seen.size() - 1], uint8_t(seen.size() * 40));
        });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], Bytes(400, 0));
    EXPECT_EQ(seen[1], Bytes(90, 50));
    // Without a declared length the payload is all its packets carry.
    EXPECT_EQ(seen[2], Bytes(50, 90));

    // Read back: the PES in order, each begun where the old one began
    // (before the other pid's packet), its header and first stamp kept.
    const std::vector<Packet> packets = ReadPackets(out, packetSize);
    std::vector<std::vector<uint8_t>> pes;
    std::vector<uint32_t> firstStamps;
    std::vector<uint16_t> order;
    int expectCc = -1;
    for (const Packet& p : packets) {
      order.push_back(p.pid);
      if (p.pid == kOtherPid) {
        EXPECT_EQ(p.payload, Bytes(184, 7));
        continue;
      }
      if (expectCc >= 0) {
        EXPECT_EQ(p.continuity, expectCc);
      }
      expectCc = (p.continuity + 1) & 0x0F;
      if (p.unitStart) {
        pes.emplace_back();
        firstStamps.push_back(p.stamp);
      }
      ASSERT_FALSE(pes.empty());
      pes.back().insert(pes.back().end(), p.payload.begin(), p.payload.end());
    }
    ASSERT_EQ(pes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const std::vector<uint8_t>& p = pes[i];
      ASSERT_EQ(p.size(), 14 + sizes[i]);  // nothing but the PES: stuffing lies outside
      const std::vector<uint8_t> header = Pes({});
      EXPECT_TRUE(std::equal(header.begin() + 6, header.end(), p.begin() + 6));
      EXPECT_EQ((p[4] << 8) | p[5], int(8 + sizes[i]));
      EXPECT_EQ(std::vector<uint8_t>(p.begin() + 14, p.end()),
                Bytes(sizes[i], uint8_t((i + 1) * 40)));
      if (packetSize == 192) {
        EXPECT_EQ(firstStamps[i], 1000u * (i + 1));
      }
    }
    // 700 + 14 bytes take four packets, 17 and 198 one and two.
    const std::vector<uint16_t> expected = {kPid, kPid,      kPid, kPid, kOtherPid,
                                            kPid, kOtherPid, kPid, kPid, kOtherPid};
    EXPECT_EQ(order, expected);
  }
}

// A PES too long for its 16-bit length field is written with length 0, as
// for video; what is not of the pid passes unchanged, byte for byte.
TEST(RewritePesPayloads, OversizedPesAndOtherPids) {
  uint8_t cc = 0, otherCc = 0;
  std::vector<uint8_t> ts;
  AppendPes(ts, 188, Pes(Bytes(10, 0)), 0, cc, otherCc);
  std::vector<uint8_t> out = hdtk_test::rewritePesPayloads(
      ts, 188, kPid, [](const std::vector<uint8_t>&) { return Bytes(70000, 1); });
  const std::vector<Packet> packets = ReadPackets(out, 188);
  ASSERT_GE(packets.size(), 2u);
  EXPECT_TRUE(packets[0].unitStart);
  EXPECT_EQ(packets[0].payload[4], 0);
  EXPECT_EQ(packets[0].payload[5], 0);
  size_t carried = 0;
  for (const Packet& p : packets) carried += p.pid == kPid ? p.payload.size() : 0;
  EXPECT_EQ(carried, 14u + 70000u);
  // The other pid's packet comes after the whole new PES, unchanged.
  EXPECT_EQ(packets.back().pid, kOtherPid);
  EXPECT_TRUE(std::equal(ts.begin() + 188, ts.begin() + 376, out.end() - 188));
  // Another pid asked for: nothing changes.
  EXPECT_EQ(hdtk_test::rewritePesPayloads(ts, 188, 0x1FF0,
                                          [](const std::vector<uint8_t>&) { return Bytes(1, 1); }),
            ts);
}

}  // namespace
