/*
 * Cuts an H.264 byte stream at its access unit delimiters and puts a camera-data SEI into the
 * units. insertMdpmSeiIntoStream splits the stream, asks its callback for each unit's words, and
 * joins the rebuilt units in their old order.
 */
#include "hdtk_test/avc_units.h"

namespace hdtk_test {

namespace {

// The mask drops the reference bits, leaving the NAL type.
bool DelimiterAt(const std::vector<uint8_t>& s, size_t i) {
  return i + 4 <= s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9;
}

// Where the start code in front of the delimiter at i begins (a four-byte
// code's zero byte included).
size_t CodeStart(const std::vector<uint8_t>& s, size_t i) {
  return i > 0 && s[i - 1] == 0 ? i - 1 : i;
}

}  // namespace

std::vector<std::vector<uint8_t>> splitAccessUnits(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> units;
  size_t begin = 0;
  for (size_t i = 1; i + 4 <= s.size(); ++i) {
    if (!DelimiterAt(s, i)) continue;
    const size_t at = CodeStart(s, i);
    // A four-byte code at the very start gives at = 0, and this test avoids an empty unit. Bytes
    // ahead of the first delimiter come out as an element of their own.
    if (at > begin) units.emplace_back(s.begin() + long(begin), s.begin() + long(at));
    begin = at;
  }
  if (begin < s.size()) units.emplace_back(s.begin() + long(begin), s.end());
  return units;
}

std::vector<uint8_t> insertMdpmSei(const std::vector<uint8_t>& unit, const MdpmEntries& e) {
  std::vector<uint8_t> payload(16, 0x17);  // the UUID is not checked by readers
  payload.insert(payload.end(), {'M', 'D', 'P', 'M', 0});
  auto add = [&](uint8_t tag, const uint8_t* d) {
    payload.push_back(tag);
    payload.insert(payload.end(), d, d + 4);
    // Byte 20, behind the 16 UUID bytes and the four letters, counts the entries.
    payload[20] += 1;
  };
  if (e.hasTimeCode) add(0x13, e.timeCode);
  if (e.hasUserWord) add(0x14, e.userWord);
  if (e.hasDateTime) {
    add(0x18, e.date);
    add(0x19, e.time);
  }
  std::vector<uint8_t> rbsp = {5};
  size_t n = payload.size();
  // An SEI size is a run of 255s plus a remainder. Four entries make 21 + 20 = 41, a single byte.
  while (n >= 255) {
    rbsp.push_back(0xFF);
    n -= 255;
  }
  rbsp.push_back(uint8_t(n));
  rbsp.insert(rbsp.end(), payload.begin(), payload.end());
  rbsp.push_back(0x80);
  std::vector<uint8_t> nal = {0, 0, 0, 1, 0x06};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // Emulation prevention: 00 00 01 inside the payload becomes 00 00 03 01, so it cannot pass for
    // a start code. The NAL's real start code is already in place and is not escaped.
    if (zeros >= 2 && b <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  // Behind the delimiter: its start code and two bytes.
  size_t at = 0;
  for (size_t i = 0; i + 4 <= unit.size() && i < 8; ++i) {
    if (DelimiterAt(unit, i)) {
      at = i + 5;
      break;
    }
  }
  std::vector<uint8_t> out(unit.begin(), unit.begin() + long(at));
  out.insert(out.end(), nal.begin(), nal.end());
  out.insert(out.end(), unit.begin() + long(at), unit.end());
  return out;
}

std::vector<uint8_t> insertMdpmSeiIntoStream(const std::vector<uint8_t>& stream,
                                             const std::function<MdpmEntries(size_t)>& entries) {
  std::vector<uint8_t> out;
  const auto units = splitAccessUnits(stream);
  for (size_t i = 0; i < units.size(); ++i) {
    const auto u = insertMdpmSei(units[i], entries(i));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

}  // namespace hdtk_test
