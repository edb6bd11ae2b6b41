#pragma once
// A small program-stream checker, independent of the multiplexer: walks
// packs, system headers, PES and padding packets by their lengths; records
// pack sizes, SCRs, mux rates and each stream's payload and time stamps.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mxe_test {

struct PsPacket {
  int64_t scr;  // 27 MHz, of the pack holding the packet
  int id;       // stream id, or substream id for private stream 1
  int payload;
  int64_t pts = -1, dts = -1;  // 90 kHz
  int pstd_size = -1;          // bytes, when the packet carries a buffer field
};

struct PsStream {
  std::vector<uint8_t> es;
  std::vector<PsPacket> packets;
};

struct PsReport {
  std::vector<std::string> errors;
  std::vector<int64_t> pack_offsets;
  std::vector<int> pack_sizes;  // bytes to the next pack or to the end
  std::vector<int64_t> scr;
  std::vector<uint32_t> mux_rate;  // units of 50 bytes/s
  std::vector<bool> mpeg2;
  int system_headers = 0;
  std::vector<int64_t> system_header_packs;
  int end_codes = 0;
  bool end_code = false;  // the stream ends with one
  std::map<int, PsStream> streams;
};

// A 5-byte time stamp has its prefix nibble and three marker bits set.
inline bool ps_stamp_well_formed(const uint8_t* p, int prefix) {
  return (p[0] >> 4) == prefix && (p[0] & 1) && (p[2] & 1) && (p[4] & 1);
}

inline int64_t ps_read_ts(const uint8_t* p) {
  return (static_cast<int64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) | ((p[2] & 0xFE) << 14) |
         (p[3] << 7) | (p[4] >> 1);
}

inline PsReport check_ps(const std::vector<uint8_t>& b) {
  PsReport r;
  size_t i = 0;
  int64_t scr = -1;
  auto err = [&](const std::string& e) { r.errors.push_back(e + " at " + std::to_string(i)); };
  while (i + 4 <= b.size()) {
    if (b[i] || b[i + 1] || b[i + 2] != 1) {
      err("no start code");
      break;
    }
    const int code = b[i + 3];
    if (code == 0xB9) {
      ++r.end_codes;
      i += 4;
      r.end_code = i == b.size();
      continue;
    }
    if (r.end_code) r.end_code = false;
    if (code == 0xBA) {
      if (!r.pack_offsets.empty())
        r.pack_sizes.push_back(static_cast<int>(i - r.pack_offsets.back()));
      r.pack_offsets.push_back(static_cast<int64_t>(i));
      const uint8_t* p = b.data() + i + 4;
      int64_t v;
      if ((p[0] >> 6) == 1) {
        const int64_t base = (static_cast<int64_t>(p[0] & 0x38) << 27) |
                             (static_cast<int64_t>(p[0] & 3) << 28) | (p[1] << 20) |
                             ((p[2] & 0xF8) << 12) | ((p[2] & 3) << 13) | (p[3] << 5) | (p[4] >> 3);
        const int ext = ((p[4] & 3) << 7) | (p[5] >> 1);
        v = base * 300 + ext;
        r.mux_rate.push_back((static_cast<uint32_t>(p[6]) << 14) | (p[7] << 6) | (p[8] >> 2));
        r.mpeg2.push_back(true);
        i += 14 + (p[9] & 7);
      } else {
        v = ps_read_ts(p) * 300;
        r.mux_rate.push_back(((p[5] & 0x7F) << 15) | (p[6] << 7) | (p[7] >> 1));
        r.mpeg2.push_back(false);
        i += 12;
      }
      if (scr >= 0 && v <= scr) err("SCR not increasing");
      scr = v;
      r.scr.push_back(v);
      continue;
    }
    if (i + 6 > b.size()) {
      err("truncated packet");
      break;
    }
    const int len = (b[i + 4] << 8) | b[i + 5];
    const size_t end = i + 6 + len;
    if (end > b.size()) {
      err("packet past the end");
      break;
    }
    if (code == 0xBB) {
      ++r.system_headers;
      r.system_header_packs.push_back(static_cast<int64_t>(r.pack_offsets.size()) - 1);
    } else if (code == 0xBD || (code >= 0xC0 && code <= 0xEF)) {
      size_t q = i + 6;
      PsPacket pk;
      pk.scr = scr;
      if ((b[q] >> 6) == 2) {
        const int flags = b[q + 1];
        const int hdl = b[q + 2];
        const size_t h = q + 3;
        size_t t = h;
        if ((flags & 0xC0) == 0x40) err("DTS without PTS");
        if ((flags & 0x80) && !ps_stamp_well_formed(b.data() + t, (flags & 0x40) ? 3 : 2))
          err("PTS prefix or marker bits wrong");
        if (flags & 0x80) pk.pts = ps_read_ts(b.data() + t), t += 5;
        if ((flags & 0xC0) == 0xC0 && !ps_stamp_well_formed(b.data() + t, 1))
          err("DTS prefix or marker bits wrong");
        if ((flags & 0xC0) == 0xC0) pk.dts = ps_read_ts(b.data() + t), t += 5;
        if (flags & 0x01) {
          const int ef = b[t++];
          if (ef & 0x10) {
            const int sc = (b[t] >> 5) & 1;
            pk.pstd_size = (((b[t] & 0x1F) << 8) | b[t + 1]) * (sc ? 1024 : 128);
          }
        }
        q = h + hdl;
      } else {
        while (q < end && b[q] == 0xFF) ++q;
        if ((b[q] >> 6) == 1) {
          const int sc = (b[q] >> 5) & 1;
          pk.pstd_size = (((b[q] & 0x1F) << 8) | b[q + 1]) * (sc ? 1024 : 128);
          q += 2;
        }
        if ((b[q] >> 4) == 3) {
          if (!ps_stamp_well_formed(b.data() + q, 3) || !ps_stamp_well_formed(b.data() + q + 5, 1))
            err("MPEG-1 stamp prefix or marker bits wrong");
          pk.pts = ps_read_ts(b.data() + q);
          pk.dts = ps_read_ts(b.data() + q + 5);
          q += 10;
        } else if ((b[q] >> 4) == 2) {
          if (!ps_stamp_well_formed(b.data() + q, 2)) err("MPEG-1 stamp marker bits wrong");
          pk.pts = ps_read_ts(b.data() + q);
          q += 5;
        } else if (b[q] == 0x0F) {
          ++q;
        } else {
          err("bad MPEG-1 PES header");
        }
      }
      if (pk.dts < 0) pk.dts = pk.pts;
      int id = code;
      if (code == 0xBD) {
        id = b[q];
        q += (id >= 0xA0 && id <= 0xA7) ? 7 : (id >= 0x80 && id <= 0x87) ? 4 : 1;
      }
      if (q > end) {
        err("header past the packet");
        break;
      }
      pk.id = id;
      pk.payload = static_cast<int>(end - q);
      PsStream& s = r.streams[id];
      s.es.insert(s.es.end(), b.begin() + static_cast<long>(q), b.begin() + static_cast<long>(end));
      s.packets.push_back(pk);
    } else if (code != 0xBE && code != 0xBF) {
      err("unexpected start code");
    }
    i = end;
  }
  if (!r.pack_offsets.empty())
    r.pack_sizes.push_back(static_cast<int>(b.size() - r.pack_offsets.back()));
  return r;
}

// P-STD check: bytes enter at their pack's SCR and leave at the DTS of the
// unit they belong to (unit sizes and DTS in 90 kHz, offset to the output's
// clock by the first stamped packet). Returns the largest fullness seen.
inline int64_t pstd_peak(const PsStream& s, const std::vector<int64_t>& unit_sizes,
                         const std::vector<int64_t>& unit_dts90, int64_t dts_shift90) {
  int64_t delivered = 0, peak = 0;
  for (const PsPacket& pk : s.packets) {
    delivered += pk.payload;
    // Units decoded by this packet's arrival have left.
    int64_t removed = 0;
    for (size_t k = 0; k < unit_sizes.size(); ++k) {
      if ((unit_dts90[k] + dts_shift90) * 300 > pk.scr) break;
      removed += unit_sizes[k];
    }
    peak = std::max(peak, delivered - removed);
  }
  return peak;
}

}  // namespace mxe_test
