/*
 * Replaces the PES payloads of one PID and packs the results into new transport packets. The main
 * loop copies other PIDs straight to out and gathers the chosen PID's payload bytes in pes; a unit
 * start or the end of the stream makes flush rewrite what was gathered. flush inserts the new
 * packets at pesPlace, so packets of other PIDs that were interleaved with the old PES end up
 * behind the new one.
 */
#include "hdtk_test/ts_rewrite.h"

#include <algorithm>
#include <cstring>

namespace hdtk_test {

namespace {

uint16_t PidOf(const uint8_t* p) { return uint16_t(((p[1] & 0x1F) << 8) | p[2]); }

// Offset of the payload in a 188-byte packet, 188 when it has none.
size_t PayloadOffset(const uint8_t* p) {
  // Bit 0 tells of a payload, bit 1 of an adaptation field before it, whose length byte does not
  // count itself.
  const uint8_t control = (p[3] >> 4) & 3;
  if (!(control & 1)) return 188;
  size_t at = 4;
  if (control & 2) at += 1 + p[4];
  return at < 188 ? at : 188;
}

}  // namespace

std::vector<uint8_t> rewritePesPayloads(
    const std::vector<uint8_t>& ts, size_t packetSize, uint16_t pid,
    const std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>& rewrite) {
  const size_t lead = packetSize - 188;
  std::vector<uint8_t> out;
  out.reserve(ts.size());
  uint8_t continuity = 0;
  std::vector<uint8_t> leadBytes(lead);
  // Each PES of pid is gathered, then written at the place where it began.
  std::vector<uint8_t> pes;
  size_t pesPlace = 0;
  auto flush = [&]() {
    if (pes.size() < 9) return;
    // Byte 8 gives the length of the optional header fields: 5 makes a 14-byte header.
    const size_t headerBytes = 9 + pes[8];
    if (pes.size() < headerBytes) return;
    std::vector<uint8_t> payload(pes.begin() + long(headerBytes), pes.end());
    const uint32_t declared = (uint32_t(pes[4]) << 8) | pes[5];
    // The declared length counts from byte 6. With 98 declared and a 14-byte header, 90 payload
    // bytes remain and trailing ones are dropped; 0 declares nothing and keeps them all.
    if (declared != 0 && declared + 6 < pes.size()) payload.resize(declared + 6 - headerBytes);
    std::vector<uint8_t> fresh(pes.begin(), pes.begin() + long(headerBytes));
    const std::vector<uint8_t> body = rewrite(payload);
    fresh.insert(fresh.end(), body.begin(), body.end());
    const size_t length = fresh.size() - 6;
    fresh[4] = uint8_t(length > 0xFFFF ? 0 : length >> 8);
    fresh[5] = uint8_t(length > 0xFFFF ? 0 : length);
    std::vector<uint8_t> packets;
    for (size_t at = 0; at < fresh.size();) {
      const size_t n = std::min<size_t>(184, fresh.size() - at);
      uint8_t p[188];
      memset(p, 0xFF, sizeof p);
      p[0] = 0x47;
      p[1] = uint8_t((at == 0 ? 0x40 : 0) | (pid >> 8));
      p[2] = uint8_t(pid);
      const size_t stuffing = 184 - n;
      // The counter runs on across flushes, so the new packets number without gaps.
      p[3] = uint8_t((stuffing ? 0x30 : 0x10) | (continuity++ & 0x0F));
      if (stuffing) {
        // The length byte is itself stuffing: 17 bytes leave 167 to fill, so it holds 166 and the
        // data starts at 171.
        p[4] = uint8_t(stuffing - 1);
        if (stuffing > 1) p[5] = 0;  // no adaptation flags
      }
      memcpy(p + 4 + stuffing, &fresh[at], n);
      // Each packet of the new PES repeats the arrival stamp of the old one's first packet.
      packets.insert(packets.end(), leadBytes.begin(), leadBytes.end());
      packets.insert(packets.end(), p, p + 188);
      at += n;
    }
    out.insert(out.begin() + long(pesPlace), packets.begin(), packets.end());
    pes.clear();
  };
  for (size_t at = 0; at + packetSize <= ts.size(); at += packetSize) {
    const uint8_t* p = &ts[at + lead];
    if (PidOf(p) != pid) {
      out.insert(out.end(), ts.begin() + long(at), ts.begin() + long(at + packetSize));
      continue;
    }
    if (p[1] & 0x40) {
      // Has to run before pesPlace and leadBytes change, as it still needs those of the previous
      // PES.
      flush();
      pesPlace = out.size();
      if (lead) memcpy(leadBytes.data(), &ts[at], lead);
    }
    const size_t start = PayloadOffset(p);
    pes.insert(pes.end(), p + start, p + 188);
  }
  // No further unit start follows the last PES, so it is written here.
  flush();
  return out;
}

}  // namespace hdtk_test
