#include "settings/mpeg_audio_table.h"

namespace mp2 {
namespace {

// kbit/s by index 1 to 14 (index 0 here is index 1).
constexpr int32_t kLayer1[14] = {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr int32_t kLayer2[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int32_t kLayer3[14] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

}  // namespace

int32_t MpegAudioTableRate(int32_t layerCode, int32_t index) {
  if (index < 1 || index > 14) return 0;
  switch (layerCode) {
    case 3:
      return kLayer1[index - 1];
    case 2:
      return kLayer2[index - 1];
    case 1:
      return kLayer3[index - 1];
    default:
      return 0;
  }
}

bool Layer2IndexAllowsMode(int32_t index, bool singleChannel) {
  switch (index) {
    case 1:
    case 2:
    case 3:
    case 5:
      return singleChannel;
    case 11:
    case 12:
    case 13:
    case 14:
      return !singleChannel;
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      return true;
    default:
      return false;
  }
}

}  // namespace mp2
