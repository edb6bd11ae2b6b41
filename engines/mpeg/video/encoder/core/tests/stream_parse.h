#pragma once
// A small reader of the headers our tests check: picture headers with
// vbv_delay and the picture coding extension, GOP headers, picture sizes.
#include <cstdint>
#include <vector>

namespace mvetest {

struct ParsedPicture {
  size_t start = 0;  // first byte of its access unit (headers before it included)
  size_t code = 0;   // byte position of the picture start code
  size_t bytes = 0;  // up to the next picture (or GOP/sequence header, or end)
  int temporal_reference = 0;
  int type = 0;
  int vbv_delay = 0;
  int tff = -1, rff = -1, progressive_frame = -1, structure = 3, fpfd = -1;
  bool gop_before = false;
  bool closed_gop = false;
};

struct ParsedStream {
  std::vector<ParsedPicture> pictures;
  int sequence_headers = 0;
  bool ends_with_sequence_end = false;
};

inline ParsedStream parse_stream(const std::vector<uint8_t>& s) {
  ParsedStream out;
  std::vector<size_t> codes;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.push_back(i), i += 3;
  bool gop = false, closed = false;
  const size_t kNone = ~size_t(0);
  size_t unit_start = kNone;  // first header byte of the picture's access unit
  for (size_t k = 0; k < codes.size(); ++k) {
    const size_t c = codes[k];
    const uint8_t id = s[c + 3];
    if (id == 0xB3 || id == 0xB8) {
      if (!out.pictures.empty() && !out.pictures.back().bytes && unit_start == kNone)
        out.pictures.back().bytes = c - out.pictures.back().start;
      if (id == 0xB3) ++out.sequence_headers;
      if (id == 0xB8) gop = true, closed = (s[c + 7] & 0x40) != 0;
      if (unit_start == kNone) unit_start = c;
    } else if (id == 0x00) {
      if (!out.pictures.empty() && !out.pictures.back().bytes)
        out.pictures.back().bytes =
            (unit_start != kNone ? unit_start : c) - out.pictures.back().start;
      ParsedPicture p;
      p.start = unit_start != kNone ? unit_start : c;
      p.code = c;
      unit_start = kNone;
      p.temporal_reference = (s[c + 4] << 2) | (s[c + 5] >> 6);
      p.type = (s[c + 5] >> 3) & 7;
      p.vbv_delay = ((s[c + 5] & 7) << 13) | (s[c + 6] << 5) | (s[c + 7] >> 3);
      p.gop_before = gop;
      p.closed_gop = closed;
      gop = false;
      out.pictures.push_back(p);
    } else if (id == 0xB5 && (s[c + 4] >> 4) == 8 && !out.pictures.empty()) {
      ParsedPicture& p = out.pictures.back();
      p.structure = s[c + 6] & 3;
      p.tff = s[c + 7] >> 7;
      p.fpfd = (s[c + 7] >> 6) & 1;
      p.rff = (s[c + 7] >> 1) & 1;
      p.progressive_frame = s[c + 8] >> 7;
    } else if (id == 0xB7) {
      out.ends_with_sequence_end = c + 4 == s.size();
    }
  }
  if (!out.pictures.empty() && !out.pictures.back().bytes)
    out.pictures.back().bytes = s.size() - out.pictures.back().start;
  return out;
}

}  // namespace mvetest
