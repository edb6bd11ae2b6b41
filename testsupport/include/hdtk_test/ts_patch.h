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

// "HDMV" registration of LPCM; the two format bytes are those of the LPCM
// headers (channels and rate, sample size), by default 48 kHz stereo 16-bit.
std::vector<uint8_t> hdmvLpcmDescriptor(uint8_t channelsAndRate = 0x31, uint8_t sampleSize = 0x40);

// ts with that registration given to its LPCM entry (stream type 0x80):
// ffmpeg writes Blu-ray LPCM without it.
std::vector<uint8_t> withHdmvLpcmRegistration(std::vector<uint8_t> ts, uint32_t packetSize,
                                              uint8_t channelsAndRate = 0x31,
                                              uint8_t sampleSize = 0x40);
// "HDMV" registration of H.264 video: video format (high nibble), frame
// rate code (low nibble), aspect (high nibble of the next byte).
std::vector<uint8_t> hdmvVideoDescriptor(uint8_t videoFormat, uint8_t frameRate, uint8_t aspect);

// CRC-32 of MPEG-2 sections.
uint32_t mpegCrc32(const uint8_t* data, size_t length);

}  // namespace hdtk_test
