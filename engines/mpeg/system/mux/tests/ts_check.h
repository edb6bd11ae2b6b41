#pragma once
// A small transport-stream checker, independent of the multiplexer: packet
// sync, continuity counters, PCR spacing, PSI CRC-32, PES time stamps and
// reassembled payloads per PID, and the transport buffer (512 bytes,
// drained at a given rate) of each elementary PID.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mxe_test {

struct PesStamp {
  int64_t pts = -1, dts = -1;  // 90 kHz
};

struct PidInfo {
  int last_cc = -1;
  int packets = 0;
  std::vector<uint8_t> es;  // PES payloads (or section bytes) concatenated
  std::vector<PesStamp> stamps;
  int stream_id = -1;                    // of the last PES
  std::map<int, int> stream_id_count;    // PES starts by stream id
  std::vector<int64_t> section_packets;  // packet index of each unit start
  double tb = 0;                         // transport buffer fill
  double tb_max = 0;
  int64_t last_arrival = -1;
  // Arrival time (27 MHz, from the byte position at the PCR rate) and
  // elementary payload bytes of each packet.
  std::vector<std::pair<int64_t, int>> arrivals;
};

struct TsReport {
  std::vector<std::string> errors;
  std::map<int, PidInfo> pids;
  std::vector<int64_t> pcr;  // 27 MHz, in packet order
  std::vector<int64_t> pcr_packet;
  std::vector<int64_t> packet_time;  // 27 MHz, from the PCRs around each packet
  int64_t packets = 0;
  int crc_checked = 0;
  int null_packets = 0;
};

inline uint32_t crc32_mpeg(const uint8_t* d, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= static_cast<uint32_t>(d[i]) << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
  }
  return c;
}

// A 5-byte time stamp has its prefix nibble and three marker bits set.
inline bool stamp_well_formed(const uint8_t* p, int prefix) {
  return (p[0] >> 4) == prefix && (p[0] & 1) && (p[2] & 1) && (p[4] & 1);
}

inline int64_t read_ts(const uint8_t* p) {
  return (static_cast<int64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) | ((p[2] & 0xFE) << 14) |
         (p[3] << 7) | (p[4] >> 1);
}

// psi: PIDs whose units are sections. leak: bit/s per elementary PID for the
// transport buffer check (0 = not checked); arrival time of a packet is taken
// from its byte position at the rate the PCRs give.
inline TsReport check_ts(const std::vector<uint8_t>& ts, const std::vector<int>& psi,
                         const std::map<int, double>& leak = {}) {
  TsReport r;
  if (ts.size() % 188) r.errors.push_back("size not a multiple of 188");
  const size_t n = ts.size() / 188;
  r.packets = static_cast<int64_t>(n);
  std::map<int, std::vector<uint8_t>> sections;
  // First pass: PCRs, to know the rate.
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = ts.data() + i * 188;
    if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
      const int64_t base = (static_cast<int64_t>(p[6]) << 25) | (p[7] << 17) | (p[8] << 9) |
                           (p[9] << 1) | (p[10] >> 7);
      const int64_t ext = ((p[10] & 1) << 8) | p[11];
      r.pcr.push_back(base * 300 + ext);
      r.pcr_packet.push_back(static_cast<int64_t>(i));
    }
  }
  // Arrival time of a packet: bytes arrive at the constant rate that the
  // PCRs on either side of them give.
  const bool timed = r.pcr.size() >= 2 && r.pcr.back() > r.pcr.front();
  size_t seg = 0;
  auto arrival_of = [&](size_t i) -> int64_t {
    while (seg + 2 < r.pcr.size() && r.pcr_packet[seg + 1] <= static_cast<int64_t>(i)) ++seg;
    const double dp = double(r.pcr_packet[seg + 1] - r.pcr_packet[seg]);
    const double dt = double(r.pcr[seg + 1] - r.pcr[seg]);
    return r.pcr[seg] + static_cast<int64_t>((double(i) - double(r.pcr_packet[seg])) * dt / dp);
  };
  r.packet_time.assign(n, 0);
  if (timed)
    for (size_t i = 0; i < n; ++i) r.packet_time[i] = arrival_of(i);
  const double bytes_per_tick = timed ? 1.0 : 0.0;
  for (size_t k = 1; k < r.pcr.size(); ++k) {
    if (r.pcr[k] <= r.pcr[k - 1]) r.errors.push_back("PCR not increasing");
    if (r.pcr[k] - r.pcr[k - 1] > 2700000) r.errors.push_back("PCR gap above 100 ms");
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = ts.data() + i * 188;
    if (p[0] != 0x47) {
      r.errors.push_back("lost sync");
      break;
    }
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0x1FFF) {
      ++r.null_packets;
      continue;
    }
    const bool pusi = p[1] & 0x40;
    const int afc = (p[3] >> 4) & 3;
    const int cc = p[3] & 15;
    PidInfo& info = r.pids[pid];
    ++info.packets;
    if (afc == 0) r.errors.push_back("reserved adaptation_field_control");
    if (afc & 1) {
      if (info.last_cc >= 0 && cc != ((info.last_cc + 1) & 15))
        r.errors.push_back("CC jump on PID " + std::to_string(pid));
      info.last_cc = cc;
    } else if (info.last_cc >= 0 && cc != info.last_cc) {
      r.errors.push_back("CC changed without payload");
    }
    int pos = 4;
    if (afc & 2) {
      pos += 1 + p[4];
      if (pos > 188) {
        r.errors.push_back("adaptation field too long");
        continue;
      }
    }
    auto lk = leak.find(pid);
    if (lk != leak.end() && bytes_per_tick > 0) {
      const int64_t arrival = r.packet_time[i];
      if (info.last_arrival >= 0)
        info.tb =
            std::max(0.0, info.tb - lk->second / 8 * double(arrival - info.last_arrival) / 27e6);
      info.last_arrival = arrival;
      info.tb += 188;
      info.tb_max = std::max(info.tb_max, info.tb);
      if (info.tb > 512 + 1)
        r.errors.push_back("transport buffer overflow on PID " + std::to_string(pid));
    }
    if (!(afc & 1)) continue;
    const bool is_psi = std::find(psi.begin(), psi.end(), pid) != psi.end();
    if (is_psi) {
      if (pusi) {
        info.section_packets.push_back(static_cast<int64_t>(i));
        pos += 1 + p[pos];
        sections[pid].clear();
      }
      auto& sec = sections[pid];
      sec.insert(sec.end(), p + pos, p + 188);
      if (sec.size() >= 3) {
        const size_t len = 3 + (((sec[1] & 0x0F) << 8) | sec[2]);
        if (sec.size() >= len) {
          if (crc32_mpeg(sec.data(), len) != 0)
            r.errors.push_back("PSI CRC on PID " + std::to_string(pid));
          ++r.crc_checked;
          if (info.es.empty()) info.es.assign(sec.begin(), sec.begin() + static_cast<long>(len));
          sec.clear();
        }
      }
      continue;
    }
    if (pusi) {
      if (pos + 9 > 188 || p[pos] || p[pos + 1] || p[pos + 2] != 1) {
        r.errors.push_back("PES start missing on PID " + std::to_string(pid));
        continue;
      }
      info.stream_id = p[pos + 3];
      ++info.stream_id_count[info.stream_id];
      if (info.stream_id == 0xBF) {
        pos += 6;
      } else {
        const int flags = p[pos + 7] >> 6;
        const int hdl = p[pos + 8];
        PesStamp st;
        if (flags == 1) r.errors.push_back("DTS without PTS on PID " + std::to_string(pid));
        if ((flags & 2) && !stamp_well_formed(p + pos + 9, flags == 3 ? 3 : 2))
          r.errors.push_back("PTS prefix or marker bits wrong on PID " + std::to_string(pid));
        if (flags == 3 && !stamp_well_formed(p + pos + 14, 1))
          r.errors.push_back("DTS prefix or marker bits wrong on PID " + std::to_string(pid));
        if (flags & 2) st.pts = read_ts(p + pos + 9);
        st.dts = flags == 3 ? read_ts(p + pos + 14) : st.pts;
        if (st.pts >= 0 && st.dts > st.pts) r.errors.push_back("DTS after PTS");
        if (st.pts >= 0 && st.pts - st.dts > 90000)
          r.errors.push_back("PTS more than 1 s after DTS");
        if (!info.stamps.empty() && st.dts >= 0 && info.stamps.back().dts >= st.dts)
          r.errors.push_back("DTS not increasing on PID " + std::to_string(pid));
        info.stamps.push_back(st);
        pos += 9 + hdl;
      }
    }
    if (pos < 188) {
      info.es.insert(info.es.end(), p + pos, p + 188);
      if (bytes_per_tick > 0) info.arrivals.push_back({r.packet_time[i], 188 - pos});
    }
  }
  return r;
}

// Largest amount of a stream's elementary bytes delivered and not yet
// decoded: units leave at their DTS (27 MHz, on the output's clock).
inline int64_t elementary_peak(const PidInfo& info, const std::vector<int64_t>& unit_sizes,
                               const std::vector<int64_t>& unit_dts) {
  int64_t delivered = 0, removed = 0, peak = 0;
  size_t k = 0;
  for (const auto& [t, n] : info.arrivals) {
    while (k < unit_sizes.size() && unit_dts[k] <= t) removed += unit_sizes[k++];
    delivered += n;
    peak = std::max(peak, delivered - removed);
  }
  return peak;
}

}  // namespace mxe_test
