#pragma once
// Reads an elementary stream bit by bit from the ByteQueue its producer
// fills, through a 4,096-byte staging buffer, and keeps a copy of every byte
// taken so that a source can cut its access units from the copy after it
// has parsed past them. The copy grows as the parse runs ahead, up to a
// bound; past the bound the reader ends its data as though the stream had.
#include <atomic>
#include <cstdint>
#include <vector>

#include "common/byte_queue.h"

// Bytes read from the source but not yet handed out as access units.
class CopyStore {
 public:
  // false when the store would grow past its bound (nothing stored).
  bool put(const uint8_t* bytes, uint32_t n);
  // Drops bytes up to the stream position `at` (nothing when already past).
  void discardTo(uint64_t at);
  // Moves n bytes from the front; false when fewer are held.
  bool take(uint8_t* out, uint32_t n);
  uint64_t front() const { return front_; }
  uint64_t held() const { return bytes_.size() - head_; }
  uint64_t bound = 0;

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
  uint64_t front_ = 0;  // stream position of the first held byte
};

struct QueueBitReader {
  ByteQueue* source = nullptr;
  CopyStore copy;
  const std::atomic<int32_t>* endFlag = nullptr;
  int32_t atEnd = 0;
  int32_t overflowed = 0;  // the copy reached its bound
  uint32_t readPos = 0;    // into staging
  uint32_t endPos = 0;
  uint32_t bytesTaken = 0;
  uint32_t paddingBytes = 0;  // zero bytes shifted in after the end
  uint64_t window = 0;        // left-aligned: the next bit is bit 63
  int32_t bits = 0;
  uint8_t staging[4096] = {};
};

// The copy's bound for every reader from now on, and its start value.
constexpr uint64_t kDefaultCopyBound = 64ull << 20;
extern uint64_t gQueueCopyBound;

// 0 on success, 1 when the copy cannot be made.
int32_t InitQueueBitReader(QueueBitReader* r, ByteQueue* source,
                           const std::atomic<int32_t>* endFlag);
void FreeQueueBitReader(QueueBitReader* r);
// The next n bits right-aligned (n at most 25, or 32 on a byte boundary).
// Every bit after the end of the data reads as 0.
uint32_t QueueBitsPeek(QueueBitReader* r, int32_t n);
// Drops n bits, reading in those the window does not hold yet.
void QueueBitsSkip(QueueBitReader* r, int32_t n);
uint32_t QueueBitsGet(QueueBitReader* r, int32_t n);
uint32_t QueueBitsTake32(QueueBitReader* r);
// Stream position of the next unread byte; never past the data taken.
uint32_t QueueBitsTell(const QueueBitReader* r);
// True once the parse has consumed bits beyond the last byte of the data.
bool QueueBitsPastEnd(const QueueBitReader* r);
// True when every byte of the data is consumed and no more will come.
bool QueueBitsExhausted(const QueueBitReader* r);
// Skips to the next byte boundary.
void QueueBitsAlign(QueueBitReader* r);
// Copies the bytes [start, end) of the stream out of the copy, dropping any
// held before start. false when they are not all held.
bool QueueBitsTakeCopy(QueueBitReader* r, uint32_t start, uint32_t end, uint8_t* out);
