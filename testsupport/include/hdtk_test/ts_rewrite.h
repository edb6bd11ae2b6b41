#pragma once
// Rewriting transport streams for tests: what ffmpeg writes, made into what
// recorders write (descriptors it leaves out, LPCM headers it cannot make).
// Streams of 188- or 192-byte packets; a 192-byte packet's first 4 bytes
// are its arrival stamp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace hdtk_test {

// The stream with the HDMV registration descriptor (format 0x80) given to
// every LPCM entry (stream type 0x80) of the PMT carried on pmtPid, the
// section's length and CRC made good. ffmpeg writes Blu-ray LPCM without
// it. The two format bytes are those of the LPCM headers (channels and rate,
// sample size); the default is 48 kHz stereo 16-bit.
std::vector<uint8_t> withHdmvLpcmRegistration(std::vector<uint8_t> ts, size_t packetSize,
                                              uint8_t channelsAndRate = 0x31,
                                              uint8_t sampleSize = 0x40, uint16_t pmtPid = 0x100);

// The stream with every PES packet of pid replaced: rewrite gets the
// packet's payload (behind its PES header) and returns the new one. The
// PES header (stamps) is kept, the new PES is cut into packets where the
// old one began, with stuffing in the last one; other PIDs are untouched.
std::vector<uint8_t> rewritePesPayloads(
    const std::vector<uint8_t>& ts, size_t packetSize, uint16_t pid,
    const std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>& rewrite);

}  // namespace hdtk_test
