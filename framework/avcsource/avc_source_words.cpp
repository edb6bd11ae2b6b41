/*
 * Keeps the job's source settings as separate atomics: each word is read whole, but a group such
 * as the rate pair is not updated as one. The reset restores the same values as the initialisers
 * above it.
 */
#include "avcsource/avc_source_words.h"

std::atomic<int32_t> gAvcViewMode{0};
std::atomic<int32_t> gAvcCameraMetadata{0};
std::atomic<int32_t> gAvcSliceThreads{0};
std::atomic<int32_t> gAvcFirstScanWord{-1};
std::atomic<int32_t> gAvcSecondScanWord{2};
std::atomic<uint32_t> gAvcFrameRateNum{30000};
std::atomic<uint32_t> gAvcFrameRateDen{1001};
std::atomic<int32_t> gAvcCameraItems{0};
std::atomic<ByteQueue*> gAvcUnitQueue{nullptr};

void ResetAvcSourceWords() {
  gAvcViewMode = 0;
  gAvcCameraMetadata = 0;
  gAvcSliceThreads = 0;
  gAvcFirstScanWord = -1;
  gAvcUnitQueue = nullptr;
  gAvcSecondScanWord = 2;
  gAvcFrameRateNum = 30000;
  gAvcFrameRateDen = 1001;
  gAvcCameraItems = 0;
}

void SetAvcStreamDescription(uint32_t rateNum, uint32_t rateDen, int32_t firstScanWord,
                             int32_t secondScanWord) {
  gAvcFrameRateNum = rateNum;
  // A zero denominator is stored as 1 so that dividing by it stays defined.
  gAvcFrameRateDen = rateDen == 0 ? 1 : rateDen;
  gAvcFirstScanWord = firstScanWord;
  gAvcSecondScanWord = secondScanWord;
}
