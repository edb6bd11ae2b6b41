#pragma once
// Module-wide words of a job's H.264 source, written before its threads
// start and read by them. ResetAvcSourceWords runs at every job start so
// that no job sees the settings of the one before.
#include <atomic>
#include <cstdint>

#include "common/byte_queue.h"

// 0 a 2D source; 1 base view only; 2 dependent view only; 3 both views.
extern std::atomic<int32_t> gAvcViewMode;
// Nonzero: each picture carries the camera words of its access unit.
extern std::atomic<int32_t> gAvcCameraMetadata;
// Slice threads besides the decode thread (0 or an even number).
extern std::atomic<int32_t> gAvcSliceThreads;
// The job's first scan word: 1 progressive, 0 interlaced, -1 not known yet
// (the first picture's own flag is used then).
extern std::atomic<int32_t> gAvcFirstScanWord;
// The job's second scan word: 0 top field first, 1 bottom field first, 2
// progressive.
extern std::atomic<int32_t> gAvcSecondScanWord;
// The frame rate the stream report found (numerator, denominator).
extern std::atomic<uint32_t> gAvcFrameRateNum;
extern std::atomic<uint32_t> gAvcFrameRateDen;
// The camera items the report found in the stream: bit 0 time code, bit 1
// user word, bit 2 recording date and time. Only these are read per unit.
extern std::atomic<int32_t> gAvcCameraItems;
// The access units for the sequential decoder: 8-byte AvcEsBuffer pointers.
extern std::atomic<ByteQueue*> gAvcUnitQueue;

void ResetAvcSourceWords();

// What the stream report leaves for the conversion runs: the frame rate
// and both scan words.
void SetAvcStreamDescription(uint32_t rateNum, uint32_t rateDen, int32_t firstScanWord,
                             int32_t secondScanWord);
