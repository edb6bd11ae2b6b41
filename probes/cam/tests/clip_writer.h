// Builds small MP4 clips for tests: the box structure CamProbe reads, the
// camcorder's vendor 'free' box at offset 28, and insertion of those boxes
// into an ffmpeg-made clip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes BoxOf(const char* type, const Bytes& payload);
Bytes Be32(uint32_t v);
Bytes Be16(uint16_t v);
Bytes Cat(std::initializer_list<Bytes> parts);

struct ClipRecipe {
  const char* video_entry = "avc1";
  uint16_t width = 1920, height = 1080;
  bool mvcc = false;
  bool audio = true;
  uint32_t stsz_count = 3;   // entries the stsz claims
  uint32_t esds_length = 0;  // 0: a correct ES descriptor length
};

// ftyp, moov and an mdat, without the vendor box.
Bytes MinimalClip(const ClipRecipe& layout);

struct VendorSpec {
  uint16_t pifo_kind = 0x1104;
  const char* pifo_type = "pifo";
  bool sifo = true;
  uint16_t extra = 0x1234;
  bool satt = true;
  uint8_t attribute = 1, stereo = 1;
  uint16_t left = 5, right = 0;
};

// A 28-byte ftyp and the vendor 'free' box (pifo at 36, sifo at 68, satt at
// 2308) in front of the clip's boxes behind its own ftyp.
Bytes WithVendorBoxes(const Bytes& clip, const VendorSpec& v);
