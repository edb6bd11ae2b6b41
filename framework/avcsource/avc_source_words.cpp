#include "avcsource/avc_source_words.h"

std::atomic<int32_t> gAvcViewMode{0};
std::atomic<int32_t> gAvcCameraMetadata{0};
std::atomic<int32_t> gAvcSliceThreads{0};
std::atomic<int32_t> gAvcFirstScanWord{-1};
std::atomic<ByteQueue*> gAvcUnitQueue{nullptr};

void ResetAvcSourceWords() {
  gAvcViewMode = 0;
  gAvcCameraMetadata = 0;
  gAvcSliceThreads = 0;
  gAvcFirstScanWord = -1;
  gAvcUnitQueue = nullptr;
}
