#pragma once
// Hand-made PMT packets put in place of those of an ffmpeg-made transport
// stream, for the tests of stream tables the muxer never writes.
#include <cstdint>
#include <vector>

namespace hdtk_test {

// A PMT packet (PID 0x1000, program 1, PCR PID 0x100) with the given
// elementary-stream loop; section_length as given, or the true one when
// 0. No CRC: the readers do not check it.
std::vector<uint8_t> pmtPacket(const std::vector<uint8_t>& loop, uint32_t sectionLength = 0);

// Puts pmt in place of every PMT packet (PID 0x1000) of a 188-byte stream.
void replacePmt(std::vector<uint8_t>& ts, const std::vector<uint8_t>& pmt);

// The PID of the transport packet at p.
inline uint32_t packetPid(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }

}  // namespace hdtk_test
