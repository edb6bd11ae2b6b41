/*
 * Looks up a level's rate ceiling; the smaller the code, the higher the ceiling.
 */
#include "settings/mpeg2_level.h"

namespace mp2 {

int64_t LevelMaxRate(int32_t levelCode) {
  switch (levelCode) {
    case 4:
      return 80000000;
    case 6:
      return 60000000;
    case 8:
      return 15000000;
    case 10:
      return 4000000;
    default:
      return -1;
  }
}

}  // namespace mp2
