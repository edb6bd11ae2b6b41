/*
 * Answers which MPEG-1 audio bit rates exist and which Layer II modes they allow.
 */
#include "settings/mpeg_audio_table.h"

#include "mpa_header_tables.h"

namespace mp2 {
int32_t MpegAudioTableRate(int32_t layerCode, int32_t index) {
  if (index < 1 || index > 14 || layerCode < 1 || layerCode > 3) return 0;
  // Layer codes run opposite to layer numbers: code 3 gives 4 - 3 = Layer I.
  return mpa_bitrate_kbps(1, 4 - layerCode, index);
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
