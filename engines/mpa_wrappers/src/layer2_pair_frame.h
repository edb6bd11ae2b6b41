#pragma once
// One plain stereo MPEG-1 Layer II frame of a channel pair, parsed field by
// field so that it can be written again inside a multichannel frame.
#include <cstdint>

#include "layer2_mc_frame.h"

struct Layer2PairFrame {
  uint8_t header[12];  // sp::kL2Id ... sp::kL2Emphasis
  uint16_t crc;
  const uint8_t* nbal;
  int32_t sblimit, bound, nch;
  sp::L2Channels<2> ch;
};

// False when the bytes are not an MPEG-1 Layer II frame or end inside it.
// The allocation table is chosen as for tableKbps per channel (a pair coded
// for a merged frame uses the merged frame's table), or by the frame's own
// rate when tableKbps is 0.
bool ParseLayer2Frame(const uint8_t* bytes, uint32_t length, int tableKbps, Layer2PairFrame* f);
