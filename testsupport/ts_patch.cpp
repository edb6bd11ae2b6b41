/*
 * Inserts descriptors into the PMT of a transport stream in place and builds the HDMV descriptors
 * to insert. addEsDescriptor walks the packets once: the PAT gives the PMT's PID, and then each
 * PMT packet with a matching entry is grown, its lengths raised and its CRC renewed. The PAT
 * therefore has to come before the PMTs that are to be patched. Packet count and size stay the
 * same, since a section grows into the stuffing behind it.
 */
#include "hdtk_test/ts_patch.h"

#include <cstring>

namespace hdtk_test {

namespace {

uint32_t Pid(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }

// The payload of a packet that starts a section, or null.
uint8_t* SectionPayload(uint8_t* p) {
  if (p[0] != 0x47 || !(p[1] & 0x40)) return nullptr;
  uint8_t* payload = p + 4;
  if (p[3] & 0x20) payload += 1 + p[4];
  if (payload >= p + 188) return nullptr;
  return payload + 1 + payload[0];  // behind the pointer field
}

}  // namespace

uint32_t mpegCrc32(const uint8_t* d, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    // Works from the top bit down, starting from all ones and without a final inversion, as MPEG-2
    // sections require.
    crc ^= uint32_t(d[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

bool addEsDescriptor(std::vector<uint8_t>& ts, uint32_t packetSize, uint32_t streamType,
                     const std::vector<uint8_t>& descriptor) {
  const size_t prefix = packetSize - 188;
  // PIDs have 13 bits, so 0xFFFF matches no packet until a PAT has been read.
  uint32_t pmtPid = 0xFFFF;
  bool patched = false;
  for (size_t at = 0; at + packetSize <= ts.size(); at += packetSize) {
    uint8_t* p = &ts[at + prefix];
    if (Pid(p) == 0 && pmtPid == 0xFFFF) {
      // The first program's PMT (ffmpeg writes one program).
      if (uint8_t* s = SectionPayload(p); s != nullptr && (s[8] << 8 | s[9]) != 0) {
        // Pid reads the two bytes after its argument, so s + 9 yields the PID in s[10] and s[11].
        // Program number 0 is passed over because it points to the network table.
        pmtPid = Pid(s + 9);
      }
      continue;
    }
    if (Pid(p) != pmtPid) continue;
    uint8_t* s = SectionPayload(p);
    if (s == nullptr || s[0] != 2) continue;
    uint32_t sectionLength = ((s[1] & 0x0F) << 8) | s[2];
    // end is where the CRC starts: section_length counts the bytes behind the 3-byte header, the 4
    // of the CRC included.
    uint8_t* end = s + 3 + sectionLength - 4;
    if (end + 4 + descriptor.size() > p + 188) return false;
    const uint32_t pil = ((s[10] & 0x0F) << 8) | s[11];
    for (uint8_t* e = s + 12 + pil; e + 5 <= end;) {
      const uint32_t info = ((e[3] & 0x0F) << 8) | e[4];
      if (e[0] == streamType) {
        const size_t n = descriptor.size();
        // Moves the rest of the section, CRC included, back by n bytes to open a gap right behind
        // the entry's 5-byte head.
        memmove(e + 5 + n, e + 5, size_t(end + 4 - (e + 5)));
        memcpy(e + 5, descriptor.data(), n);
        const uint32_t grown = info + uint32_t(n);
        e[3] = uint8_t((e[3] & 0xF0) | (grown >> 8));
        e[4] = uint8_t(grown);
        sectionLength += uint32_t(n);
        s[1] = uint8_t((s[1] & 0xF0) | (sectionLength >> 8));
        s[2] = uint8_t(sectionLength);
        // Must follow the length updates, which the CRC covers. With one bare entry,
        // section_length 18 grows by a 10-byte descriptor to 28; the CRC then covers 27 bytes and
        // is stored at s[27].
        const uint32_t crc = mpegCrc32(s, 3 + sectionLength - 4);
        uint8_t* c = s + 3 + sectionLength - 4;
        c[0] = uint8_t(crc >> 24);
        c[1] = uint8_t(crc >> 16);
        c[2] = uint8_t(crc >> 8);
        c[3] = uint8_t(crc);
        patched = true;
        break;
      }
      e += 5 + info;
    }
  }
  return patched;
}

std::vector<uint8_t> hdmvLpcmDescriptor(uint8_t channelsAndRate, uint8_t sampleSize) {
  // 0x05 is the registration descriptor's tag and 0x08 the number of bytes behind it.
  return {0x05, 0x08, 'H', 'D', 'M', 'V', 0xFF, 0x80, channelsAndRate, sampleSize};
}

std::vector<uint8_t> withHdmvLpcmRegistration(std::vector<uint8_t> ts, uint32_t packetSize,
                                              uint8_t channelsAndRate, uint8_t sampleSize) {
  // Works on the by-value copy; a stream without a 0x80 entry comes back unchanged.
  addEsDescriptor(ts, packetSize, 0x80, hdmvLpcmDescriptor(channelsAndRate, sampleSize));
  return ts;
}

std::vector<uint8_t> hdmvVideoDescriptor(uint8_t videoFormat, uint8_t frameRate, uint8_t aspect) {
  // Format 6, rate 1 and aspect 3 give the last two bytes 0x61 and 0x3F.
  return {0x05,
          0x08,
          'H',
          'D',
          'M',
          'V',
          0xFF,
          0x1B,
          uint8_t(videoFormat << 4 | (frameRate & 0x0F)),
          uint8_t(aspect << 4 | 0x0F)};
}

}  // namespace hdtk_test
