#pragma once
// Rewriting the PES payloads of transport streams for tests, into what
// recorders write and ffmpeg cannot make (LPCM headers, for one).
// Streams of 188- or 192-byte packets; a 192-byte packet's first 4 bytes
// are its arrival stamp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace hdtk_test {

// The stream with every PES packet of pid replaced: rewrite gets the
// packet's payload (behind its PES header) and returns the new one. The
// PES header (stamps) is kept, the new PES is cut into packets where the
// old one began, with stuffing in the last one; other PIDs are untouched.
std::vector<uint8_t> rewritePesPayloads(
    const std::vector<uint8_t>& ts, size_t packetSize, uint16_t pid,
    const std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>& rewrite);

}  // namespace hdtk_test
