/*
 * Finds the camera's recording data in the SEI units that stand before the first slice. ReadMdpm
 * only unwraps the access unit. ReadMdpmBytes walks the NAL units, unescapes each SEI and hands
 * its unregistered user-data messages to ReadMdpmMessage. MdpmState lasts across messages, and its
 * done() ends every level of the walk early. Date and time are kept as raw entries and converted
 * at the end, because the output words mix bytes of both.
 */
#include "avcsource/mdpm.h"

#include <cstring>
#include <vector>

#include "avcsource/nal_scan.h"
#include "avcsource/sei_messages.h"

namespace {

constexpr uint32_t kUserDataUnregistered = 5;
constexpr size_t kUuidBytes = 16;
constexpr uint8_t kTagTimeCode = 0x13;
constexpr uint8_t kTagUserWord = 0x14;
constexpr uint8_t kTagDate = 0x18;
constexpr uint8_t kTagTime = 0x19;

uint32_t LittleWord(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// -1 when a nibble is above 9.
int Bcd(uint8_t b) {
  // 0x25 gives 25; 0x2A gives -1.
  if ((b >> 4) > 9 || (b & 0xF) > 9) return -1;
  return (b >> 4) * 10 + (b & 0xF);
}

// Time code and user word go straight to the caller's variables, where -1 means not found yet. No
// 32-bit word widened to int64_t can equal -1, so the mark is unambiguous, but it must be set
// before done() is first asked.
struct MdpmState {
  int64_t* timeCode;
  int64_t* userWord;
  bool wantDateTime;
  bool haveDate = false, haveTime = false;
  uint8_t date[4] = {}, time[4] = {};

  bool done() const {
    return (timeCode == nullptr || *timeCode != -1) && (userWord == nullptr || *userWord != -1) &&
           (!wantDateTime || (haveDate && haveTime));
  }
};

// One user-data message; false once everything asked for is found.
bool ReadMdpmMessage(const uint8_t* p, size_t n, MdpmState& st) {
  // 16 UUID bytes, 4 of marker and the count byte are the least that can be read. Any other
  // message returns true, so the walk goes on to the next one.
  if (n < kUuidBytes + 5 || std::memcmp(p + kUuidBytes, "MDPM", 4) != 0) return true;
  size_t at = kUuidBytes + 4;
  uint32_t count = p[at++];
  // The subtraction cannot wrap: at starts at 21, no more than n, and moves by 5 only when 5 bytes
  // remain. A count larger than the message is cut off here.
  for (; count > 0 && n - at >= 5; --count, at += 5) {
    const uint8_t tag = p[at];
    const uint8_t* d = p + at + 1;
    if (tag == kTagTimeCode && st.timeCode != nullptr) *st.timeCode = LittleWord(d);
    if (tag == kTagUserWord && st.userWord != nullptr) *st.userWord = LittleWord(d);
    if (tag == kTagDate) {
      std::memcpy(st.date, d, 4);
      st.haveDate = true;
    }
    if (tag == kTagTime) {
      std::memcpy(st.time, d, 4);
      st.haveTime = true;
    }
    // Entries are taken to come in rising tag order, so nothing wanted is looked for behind the
    // time tag.
    if (tag >= kTagTime || st.done()) break;
  }
  return !st.done();
}

// The date and time words of the two entries, or false when their digits
// do not form a date.
bool BuildDateTime(const uint8_t* date, const uint8_t* time, uint32_t* dateWord,
                   uint32_t* timeWord) {
  // The date entry holds zone, century, year and month; the day is the first byte of the time
  // entry. That is why neither word can be built from one entry alone.
  const int century = Bcd(date[1]), yearInCentury = Bcd(date[2]), month = Bcd(date[3]);
  const int day = Bcd(time[0]);
  if (century < 0 || yearInCentury < 0 || month < 1 || month > 12 || day < 1 || day > 31) {
    return false;
  }
  if (Bcd(time[1]) < 0 || Bcd(time[2]) < 0 || Bcd(time[3]) < 0) return false;
  const int dow = DayOfWeek(century * 100 + yearInCentury, month, day);
  const uint8_t zone = date[0];
  // Bits 1 to 4 are the hours and bit 5 the sign; a negative zone is written as its distance from
  // 24. Zone 0x2A has 5 hours and the sign, so 19. Bits 0 and 6 go out inverted, which makes b0
  // 0xD3.
  int zoneHours = (zone >> 1) & 0xF;
  if (zone & 0x20) zoneHours = 24 - zoneHours;
  const uint32_t b0 = uint32_t(zoneHours & 0x3F) | uint32_t(1 - (zone & 1)) << 6 |
                      uint32_t((zone & 0x40) == 0 ? 1 : 0) << 7;
  const uint32_t b1 = uint32_t(time[0]) | 0xC0;
  // The month stays BCD, at most 0x12, so it fits the low five bits and leaves the top three for
  // the weekday.
  const uint32_t b2 = (uint32_t(date[3]) & 0x1F) | uint32_t(dow) << 5;
  const uint32_t b3 = date[2];
  *dateWord = b0 | b1 << 8 | b2 << 16 | b3 << 24;
  // Seconds, minutes and hours from byte 1 up, as DV's recording-time pack.
  *timeWord = uint32_t(time[3]) << 8 | uint32_t(time[2]) << 16 | uint32_t(time[1]) << 24;
  return true;
}

}  // namespace

int32_t DayOfWeek(int32_t year, int32_t month, int32_t day) {
  static const int t[13] = {0, 0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 1 || month > 12) return -1;
  // January and February count as months of the year before, so that a leap day falls at the end
  // of the counted year.
  const int32_t y = month < 3 ? year - 1 : year;
  // For 1 March 2024: 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
  const int32_t v = (y + y / 4 - y / 100 + y / 400 + t[month] + day) % 7;
  return v < 0 ? v + 7 : v;
}

void ReadMdpmBytes(const uint8_t* data, size_t length, int64_t* timeCode, int64_t* userWord,
                   int64_t* date, int64_t* time) {
  if (timeCode) *timeCode = -1;
  if (userWord) *userWord = -1;
  if (date) *date = -1;
  if (time) *time = -1;
  MdpmState st{timeCode, userWord, date != nullptr && time != nullptr};
  if (st.done() || data == nullptr) return;
  NalWalker walk(data, length);
  const uint8_t* nal;
  size_t size;
  std::vector<uint8_t> rbsp;
  while (!st.done() && walk.next(&nal, &size)) {
    const int type = NalType(nal);
    // A slice ends the search: only SEI in front of the picture data is read.
    if (type == 1 || type == 5) break;
    if (type != 6) continue;
    if (!UnescapeNalPayload(nal, size, &rbsp)) return;
    WalkSeiMessages(rbsp.data(), rbsp.size(), [&](uint32_t t, const uint8_t* p, size_t n) {
      if (t != kUserDataUnregistered) return true;
      return ReadMdpmMessage(p, n, st);
    });
  }
  if (st.wantDateTime && st.haveDate && st.haveTime) {
    uint32_t d = 0, t = 0;
    if (BuildDateTime(st.date, st.time, &d, &t)) {
      *date = d;
      *time = t;
    }
  }
}

void ReadMdpm(const AvcEsBuffer* unit, int64_t* timeCode, int64_t* userWord, int64_t* date,
              int64_t* time) {
  if (unit == nullptr) {
    // A null unit still takes this path so that the outputs are set to -1.
    ReadMdpmBytes(nullptr, 0, timeCode, userWord, date, time);
    return;
  }
  ReadMdpmBytes(AvcPayload(unit), AvcPayloadLength(unit), timeCode, userWord, date, time);
}
