/*
 * Measures coded streams independently of the rate control that made them. The buffer check reads
 * the initial delay from the first unit's SEI message, through nal_payload and BitReader, then
 * replays arrival and removal of each unit in exact integers. The mean rate needs just the unit
 * sizes and the frame rate.
 */
#include "stream_fixture.h"

#include <string>

#include "avce_encoder.h"

namespace avce_rc_test {

// Finds the first start code at or after offset and returns what follows its header byte, with
// emulation prevention removed: 00 00 03 01 becomes 00 00 01. Without a start code the result is
// empty.
std::vector<uint8_t> nal_payload(const Unit& u, int32_t offset) {
  std::vector<uint8_t> out;
  size_t i = size_t(offset);
  while (i + 3 < u.bytes.size() && !(u.bytes[i] == 0 && u.bytes[i + 1] == 0 && u.bytes[i + 2] == 1))
    ++i;
  i += 4;  // start code and header byte
  int zeros = 0;
  for (; i < u.bytes.size(); ++i) {
    const uint8_t b = u.bytes[i];
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    // The two zeros before this byte are already in the result, so callers that measure length
    // strip trailing zeros.
    if (zeros >= 2 && b <= 1) break;  // the next start code
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

namespace {

// Reads the most significant bit first and gives zeros past the end. It holds a reference, so the
// vector must outlive it.
struct BitReader {
  const std::vector<uint8_t>& d;
  size_t pos = 0;
  uint32_t bit() {
    const uint32_t v = pos / 8 < d.size() ? (d[pos / 8] >> (7 - pos % 8)) & 1 : 0;
    ++pos;
    return v;
  }
  uint64_t bits(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | bit();
    return v;
  }
  // Exp-Golomb code: 00101 has two leading zeros, then 01 after the marker, giving 3 + 1 = 4. The
  // limit of 32 ends the loop on exhausted data.
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0 && zeros < 32) ++zeros;
    return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
  }
};

}  // namespace

int64_t initial_removal_delay(const avce_encoder* e, const Unit& first) {
  if (!first.offsets[2]) return -1;
  std::vector<uint8_t> sei = nal_payload(first, first.offsets[2]);
  if (sei.size() < 3 || sei[0] != 0) return -1;  // a buffering period first
  // The payload size follows the type byte, and each 0xFF continues it: FF 05 takes two bytes, so
  // the body starts at 3.
  size_t header = 1;
  while (header < sei.size() && sei[header] == 0xFF) ++header;
  ++header;
  std::vector<uint8_t> body(sei.begin() + long(header), sei.end());
  BitReader r{body};
  r.ue();  // seq_parameter_set_id
  return int64_t(r.bits(e->sps.vui.nal_hrd.initial_cpb_removal_delay_length));
}

// Returns an empty string when the stream fits, otherwise the first violation.
std::string check_constant_rate_buffer(const avce_encoder* e, const std::vector<Unit>& units) {
  if (units.empty()) return "no units";
  const int64_t delay = initial_removal_delay(e, units[0]);
  if (delay <= 0) return "no initial delay";
  using wide = __int128;
  const wide rate = e->hrd_bit_rate;
  const wide size = e->hrd_cpb_size;
  const wide tick = 27000000;  // time in 27 MHz ticks, bits scaled by it
  wide total = 0;
  for (const Unit& u : units) total += wide(8) * wide(u.bytes.size());
  wide before = 0;  // bits of the units already removed
  for (size_t n = 0; n < units.size(); ++n) {
    // The delay is in 90 kHz units, hence 300: 45000 becomes 13500000 ticks, half a second.
    const wide removal = wide(delay) * 300 + (units[n].dts - units[0].dts);
    const wide bits = wide(8) * wide(units[n].bytes.size());
    const wide arrived = rate * removal;  // x tick
    if ((before + bits) * tick > arrived)
      return "unit " + std::to_string(n) + " has not fully arrived when it is removed";
    // Arrival stops at the stream's total, so the time after the last bit cannot count as
    // overflow. Fullness peaks just before a removal, so checking there is enough.
    const wide held = (arrived < total * tick ? arrived : total * tick) - before * tick;
    if (held > size * tick) return "the buffer overflows before unit " + std::to_string(n);
    before += bits;
  }
  return "";
}

double mean_rate(const avce_encoder* e, const std::vector<Unit>& units, int32_t frames) {
  double bits = 0;
  for (const Unit& u : units) bits += 8.0 * double(u.bytes.size());
  // Takes frames, not units, because field pictures give two units per frame.
  const double seconds = double(frames) * e->param.frame_rate_den / e->param.frame_rate_num;
  return bits / seconds;
}

}  // namespace avce_rc_test
