#pragma once
// The multiplexer's source for MPEG video taken over without re-encoding:
// the stream is scanned picture by picture, each group of an anchor and the
// B pictures after it is stamped in fields, and the pictures are handed out
// in coded order with their PTS, DTS and flags.
#include <atomic>
#include <cstdint>
#include <vector>

#include "mux/queue_bit_reader.h"

struct mxe_access_unit;

struct VideoPictureEntry {
  uint8_t flags[4] = {};  // sequence header, group header, picture, sequence end
  uint32_t start = 0;
  uint32_t end = 0;
  int64_t pts = 0;  // fields
  int64_t dts = 0;
  int32_t duration = 0;
  uint32_t header = 0;  // position of the picture header
};

// Entries a group may hold before the stream is refused: anchors take two,
// every B picture two.
constexpr uint32_t kMaxGroupEntries = 4096;

struct VideoEsSource {
  int32_t bitRate = 0;
  uint8_t profileLevel = 0;
  QueueBitReader reader;
  int32_t mpeg2 = 0;
  int32_t state = 0;  // 0 new group, 1 collecting, 2 emitting, 3 finished
  int32_t progressiveSequence = 1;
  int32_t frameRateCode = 0;
  int32_t frameRateExtN = 0;
  int32_t frameRateExtD = 0;
  int32_t vbvBytes = 0;
  // A field lasts fieldTicksNum / fieldTicksDen ticks of 27 MHz; stamps are
  // worked out from field counts so that rates like 24000/1001, whose field
  // is not a whole number of ticks, do not drift.
  int64_t fieldTicksNum = 0;
  int64_t fieldTicksDen = 1;
  int32_t emitIndex = 0;
  bool secondFieldDue = false;
  int64_t ptsCounter = 0;  // fields
  int64_t dtsCounter = 0;
  uint32_t lastEnd = 0;
  // The last scanned picture.
  int32_t codingType = 0;
  int32_t progressiveFrame = 1;
  int32_t fieldPicture = 0;
  int32_t repeatFirstField = 0;
  int32_t topFieldFirst = 0;
  uint8_t seen[4] = {};
  uint32_t picStart = 0;
  uint32_t picEnd = 0;
  uint32_t picHeader = 0;
  int32_t picDuration = 0;
  int32_t prevAnchorDuration = 2;
  int32_t bCount = 0;
  std::vector<VideoPictureEntry> table;
  std::vector<uint8_t> unit;  // grows to the largest picture handed out
};

// Null with -8 recorded when the stream does not start with a sequence
// header followed by an I picture, or its frame rate is not one of the
// table's.
VideoEsSource* OpenVideoEsSource(ByteQueue* queue, const std::atomic<int32_t>* endFlag);
void NextVideoAccessUnit(void* source, mxe_access_unit* au);
// 27 MHz ticks of a count of fields, rounded down.
int64_t FieldsToTicks(const VideoEsSource& s, int64_t fields);
void CloseVideoEsSource(VideoEsSource* source);

// Parts of the scan, for the tests.
void ReadSequenceHeader(VideoEsSource* source);
void ReadVideoExtensions(VideoEsSource* source);
// One coded picture (or field) with the headers in front of it: false when
// the data held no picture.
bool ScanVideoPicture(VideoEsSource* source, bool readSequence);
