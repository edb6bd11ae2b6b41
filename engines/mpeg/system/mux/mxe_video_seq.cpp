// The sequence header fields the transport model and the built-in tables
// need from a stream's first video unit.
#include "system/mux/mxe_state.h"

namespace {
// Finds the first sequence header in a unit and reads its frame rate, bit rate and buffer size,
// widening the last two from an MPEG-2 sequence extension if one comes next. The bit reader
// returns zeros past the end, so a cut-off matrix cannot cause an overrun. On failure the result
// keeps its default values.
struct bits {
  const uint8_t* p;
  int len;
  int pos = 0;  // in bits
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) {
      const int byte = pos >> 3;
      const uint32_t b = byte < len ? (p[byte] >> (7 - (pos & 7))) & 1 : 0;
      v = (v << 1) | b;
    }
    return v;
  }
};

int find_code(const uint8_t* d, int len, int from, uint8_t code) {
  for (int i = from; i + 3 < len; ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == code) return i;
  return -1;
}
}  // namespace

bool mxe_parse_sequence(const uint8_t* d, int len, mxe_video_seq* seq) {
  *seq = mxe_video_seq{};
  if (!d || len < 12) return false;
  const int at = find_code(d, len, 0, 0xB3);
  // The start code and the fixed fields take 12 bytes.
  if (at < 0 || at + 12 > len) return false;
  bits b{d + at + 4, len - at - 4};
  b.get(24);  // sizes
  b.get(4);   // aspect
  seq->frame_rate_code = static_cast<int>(b.get(4));
  int64_t rate = b.get(18);
  b.get(1);
  int64_t vbv = b.get(10);
  b.get(1);
  if (b.get(1)) b.get(64 * 8);
  if (b.get(1)) b.get(64 * 8);
  // Without matrices 64 bits are read, so this is at + 12; one matrix adds 64 bytes, giving at +
  // 76.
  const int after = at + 4 + (b.pos + 7) / 8;
  // The extension follows the header (and any matrices) at once.
  for (int i = after; i + 9 < len; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      if (d[i + 3] == 0xB5 && (d[i + 4] >> 4) == 1) {
        bits e{d + i + 4, len - i - 4};
        e.get(4);
        seq->profile_level = static_cast<int>(e.get(8));
        e.get(1 + 2 + 2 + 2);
        // The extension holds the upper 12 bits, above the header's 18.
        rate |= static_cast<int64_t>(e.get(12)) << 18;
        e.get(1);
        vbv |= static_cast<int64_t>(e.get(8)) << 10;
        seq->mpeg2 = true;
      }
      break;
    }
  }
  // The rate counts 400 bit/s and the buffer 2048 bytes: 5000 gives 2 Mbit/s, and 112 gives 229376
  // bytes.
  seq->bit_rate = rate * 400;
  seq->vbv_bytes = static_cast<int32_t>(vbv * 2048);
  return true;
}
