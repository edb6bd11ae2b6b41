#pragma once
// Patching the PMT of ffmpeg-made transport streams, which carry none of
// the registration descriptors that Blu-ray and AVCHD recorders write.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hdtk_test {

// Puts descriptor in front of the ES_info of the first PMT entry of
// streamType in every PMT of ts (188- or 192-byte packets; the PMT PID is
// read from the PAT), and writes a fresh CRC. False when no entry was found
// or the section would not fit its packet.
bool addEsDescriptor(std::vector<uint8_t>& ts, uint32_t packetSize, uint32_t streamType,
                     const std::vector<uint8_t>& descriptor);

// Adds an entry of streamType on pid, with no descriptors, at the end of
// the first program's PMT in every PMT of ts, and writes a fresh CRC. False
// when no PMT was found or the section would not fit its packet.
bool addPmtStream(std::vector<uint8_t>& ts, uint32_t packetSize, uint32_t streamType, uint32_t pid);

// "HDMV" registration of 48 kHz stereo LPCM of 16 bits.
std::vector<uint8_t> hdmvLpcmDescriptor();
// "HDMV" registration of H.264 video: video format (high nibble), frame
// rate code (low nibble), aspect (high nibble of the next byte).
std::vector<uint8_t> hdmvVideoDescriptor(uint8_t videoFormat, uint8_t frameRate, uint8_t aspect);

// CRC-32 of MPEG-2 sections.
uint32_t mpegCrc32(const uint8_t* data, size_t length);

}  // namespace hdtk_test
