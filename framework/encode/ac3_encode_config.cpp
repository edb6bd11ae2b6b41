#include "encode/ac3_encode_config.h"

int32_t gAc3RateIndex = 14;

namespace {
const int32_t kAc3Kbit[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                              192, 224, 256, 320, 384, 448, 512, 576, 640};
}

void SetAc3BitRate(int32_t bitRate) {
  const int32_t kbit = bitRate / 1000;
  for (int32_t i = 0; i < 19; ++i) {
    if (kAc3Kbit[i] >= kbit) {
      gAc3RateIndex = i;
      return;
    }
  }
  gAc3RateIndex = 18;
}

void SnapAc3RateIndex(int32_t mode, int32_t* index) {
  int32_t& i = *index;
  switch (mode) {
    case 0:
    case 2:
      i = i < 9 ? 8 : i <= 10 ? 10 : i <= 12 ? 12 : 14;
      break;
    case 1:
      i = i <= 4 ? 4 : i <= 6 ? 6 : 8;
      break;
    case 7:
      i = i < 15 ? 14 : i == 15 ? 15 : 18;
      break;
    default:
      break;
  }
}

int32_t ChannelMaskToAc3Mode(uint32_t mask) {
  switch (mask & ~8u) {
    case 4:
      return 1;
    case 3:
      return 2;
    case 7:
      return 3;
    case 19:
      return 4;
    case 23:
      return 5;
    case 51:
      return 6;
    default:
      return 7;
  }
}

int32_t ChannelMaskHasLfe(uint32_t mask) { return (mask & 8u) != 0 ? 1 : 0; }

int32_t CheckAc3EncodeConfig(const Ac3EncodeConfig* c) {
  if (c == nullptr || c->reserved != 0 || c->codingMode < 0) return 0;
  const int32_t i = c->rateIndex;
  switch (c->codingMode) {
    case 1:
      if (i != 4 && i != 6 && i != 8) return 0;
      break;
    case 0:
    case 2:
      if (i != 8 && i != 10 && i != 12 && i != 14) return 0;
      break;
    case 7:
      if (i != 14 && i != 15 && i != 18) return 0;
      break;
    default:
      return 0;
  }
  if (c->codingMode != 0 && c->spare[1] != 0) return 0;
  return 1;
}

bool Ac3ChannelPointers(uint32_t mask, int32_t b, const uint8_t* frame, const uint8_t* p[6]) {
  for (int i = 0; i < 6; ++i) p[i] = nullptr;
  // Slot order L, C, R, Ls, Rs, LFE; the value is the sample's place in
  // the interleaved frame.
  auto at = [&](int32_t slot, int32_t place) { p[slot] = frame + place * b; };
  switch (mask) {
    case 4:
      at(kAc3InC, 0);
      return true;
    case 3:
      at(kAc3InL, 0), at(kAc3InR, 1);
      return true;
    case 7:
      at(kAc3InL, 0), at(kAc3InR, 1), at(kAc3InC, 2);
      return true;
    case 51:
      at(kAc3InL, 0), at(kAc3InR, 1), at(kAc3InLs, 2), at(kAc3InRs, 3);
      return true;
    case 55:
      at(kAc3InL, 0), at(kAc3InR, 1), at(kAc3InC, 2), at(kAc3InLs, 3), at(kAc3InRs, 4);
      return true;
    case 63:
      at(kAc3InL, 0), at(kAc3InR, 1), at(kAc3InC, 2), at(kAc3InLfe, 3), at(kAc3InLs, 4),
          at(kAc3InRs, 5);
      return true;
    default:
      return false;
  }
}
