#pragma once
// Independent VBV checks of a coded stream from its vbv_delay values, the
// picture sizes and the delivered decoding times.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "enc_util.h"
#include "stream_parse.h"

namespace mvetest {

// An independent VBV check from vbv_delay and the picture sizes: every
// picture is complete when it is decoded and the buffer never holds more
// than its size.
inline void check_cbr_vbv(const std::vector<uint8_t>& stream, double rate, double vbv_bits,
                          const char* name) {
  ParsedStream ps = parse_stream(stream);
  ASSERT_FALSE(ps.pictures.empty());
  double removed = 0;
  const double slack = rate / 90000.0 + 8;  // vbv_delay is in whole 90 kHz ticks
  for (size_t i = 0; i < ps.pictures.size(); ++i) {
    const ParsedPicture& p = ps.pictures[i];
    ASSERT_NE(p.vbv_delay, 0xFFFF) << name;
    const double t = double(p.code + 4) * 8 / rate + p.vbv_delay / 90000.0;
    const double arrived = rate * t;
    EXPECT_LE(double(p.start + p.bytes) * 8, arrived + slack) << name << " underflow at " << i;
    EXPECT_LE(arrived - removed, vbv_bits + slack) << name << " overflow at " << i;
    removed += double(p.bytes) * 8;
  }
}

// Constant rate: the occupancy of the buffer just before each picture (in
// stream order) is removed, from its vbv_delay and the sizes before it.
inline std::vector<double> cbr_occupancy_at_decode(const std::vector<uint8_t>& stream,
                                                   double rate) {
  ParsedStream ps = parse_stream(stream);
  std::vector<double> out;
  double removed = 0;
  for (const ParsedPicture& p : ps.pictures) {
    const double t = double(p.code + 4) * 8 / rate + p.vbv_delay / 90000.0;
    out.push_back(rate * t - removed);
    removed += double(p.bytes) * 8;
  }
  return out;
}

inline void check_vbr_vbv(const RunResult& run, double peak, double vbv_bits, int64_t frame_period,
                          const char* name) {
  ParsedStream ps = parse_stream(run.stream);
  ASSERT_EQ(ps.pictures.size(), run.pictures.size());
  // Data enters at the peak rate while the buffer has room; the first
  // picture is decoded when the buffer is full.
  double fullness = 0, t = 0;
  const double t0 = vbv_bits / peak;
  size_t next_in = 0;
  double pending = double(ps.pictures[0].bytes) * 8;
  for (size_t i = 0; i < ps.pictures.size(); ++i) {
    EXPECT_EQ(ps.pictures[i].vbv_delay, 0xFFFF) << name;
    const double td = t0 + double(run.pictures[i].dts - run.pictures[0].dts) / 27e6;
    // Fill up to td.
    while (t < td && next_in < ps.pictures.size()) {
      const double room = vbv_bits - fullness;
      if (room <= 0) {
        t = td;
        break;
      }
      const double take = std::min({pending, room, (td - t) * peak});
      fullness += take;
      pending -= take;
      t += take / peak;
      if (pending <= 0 && ++next_in < ps.pictures.size())
        pending = double(ps.pictures[next_in].bytes) * 8;
      if (take == 0) break;
    }
    t = std::max(t, td);
    const double need = double(ps.pictures[i].bytes) * 8;
    EXPECT_GE(fullness + 1, need) << name << " underflow at " << i;
    EXPECT_GT(next_in, i) << name << " picture " << i << " not complete";
    fullness -= need;
  }
  (void)frame_period;
}

}  // namespace mvetest
