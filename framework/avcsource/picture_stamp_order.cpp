/*
 * Performs one insertion-sort step backwards through a ring, moving later-stamped entries up by
 * one.
 */
#include "avcsource/picture_stamp_order.h"

void InsertPictureStampSorted(PictureStampTable& t, const PictureInfo& info) {
  const uint32_t write = t.writeIndex;
  uint32_t at = write;
  const uint32_t pending = t.pending.load();
  if (info.timestamp != -1) {
    // With 10, 30 and 40 pending, 20 moves 40 and 30 up and lands behind 10; equal stamps keep
    // arrival order.
    for (uint32_t k = 0; k < pending && k + 1 < kPictureStampCount; ++k) {
      const uint32_t before = (at + kPictureStampCount - 1) % kPictureStampCount;
      if (t.entries[before].timestamp <= info.timestamp) break;
      t.entries[at] = t.entries[before];
      at = before;
    }
  }
  t.entries[at] = info;
  t.first = false;
  t.writeIndex = (write + 1) % kPictureStampCount;
  t.pending += 1;
}
