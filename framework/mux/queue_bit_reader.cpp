/*
 * Moves bytes from the queue through staging into a 64-bit window, from which bits are peeked and
 * skipped. Refill runs when staging is empty and puts the same bytes into the copy, so stream
 * positions from QueueBitsTell can later be passed to QueueBitsTakeCopy. Once a refill yields
 * nothing, the end is final and zero bytes are shifted in, counted apart from real ones.
 */
#include "mux/queue_bit_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/job_words.h"

uint64_t gQueueCopyBound = kDefaultCopyBound;

namespace {
constexpr uint32_t kWaitStepMs = 250;

void Refill(QueueBitReader* r) {
  ByteQueue* q = r->source;
  while (q->stored.load() == 0) {
    if ((r->endFlag != nullptr && r->endFlag->load() != 0) || !JobKeepsRunning()) break;
    q->dataEvent.wait(kWaitStepMs);
  }
  // Read again after the loop: bytes stored just before the end flag was set are still taken.
  uint32_t n = q->stored.load();
  if (n > sizeof r->staging) n = sizeof r->staging;
  if (n > 0 && JobKeepsRunning() && ByteQueueGet(q, r->staging, n) == 1) {
    // A refused put drops the staged bytes too, so bytesTaken never runs ahead of what the copy
    // has received.
    if (!r->copy.put(r->staging, n)) {
      r->overflowed = 1;
      n = 0;
    }
  } else {
    n = 0;
  }
  r->readPos = 0;
  r->endPos = n;
  r->bytesTaken += n;
  if (n == 0) r->atEnd = 1;
}
}  // namespace

bool CopyStore::put(const uint8_t* b, uint32_t n) {
  if (held() + n > bound) return false;
  // Compacting only when the dead prefix is at least half the vector means an erase never moves
  // more bytes than it removes.
  if (head_ > 0 && head_ >= bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + ptrdiff_t(head_));
    head_ = 0;
  }
  try {
    bytes_.insert(bytes_.end(), b, b + n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CopyStore::discardTo(uint64_t at) {
  if (at <= front_) return;
  // Clamped to what is held, so front_ can stop short of the position asked for; QueueBitsTakeCopy
  // tests for that.
  const uint64_t n = std::min<uint64_t>(at - front_, held());
  head_ += size_t(n);
  front_ += n;
}

bool CopyStore::take(uint8_t* out, uint32_t n) {
  if (held() < n) return false;
  memcpy(out, bytes_.data() + head_, n);
  head_ += n;
  front_ += n;
  return true;
}

int32_t InitQueueBitReader(QueueBitReader* r, ByteQueue* source,
                           const std::atomic<int32_t>* endFlag) {
  if (r == nullptr || source == nullptr) return 1;
  r->source = source;
  r->copy = CopyStore{};
  r->copy.bound = gQueueCopyBound;
  r->endFlag = endFlag;
  r->atEnd = r->overflowed = 0;
  r->readPos = r->endPos = r->bytesTaken = r->paddingBytes = 0;
  r->window = 0;
  r->bits = 0;
  return 0;
}

void FreeQueueBitReader(QueueBitReader* r) {
  if (r != nullptr) r->copy = CopyStore{};
}

uint32_t QueueBitsPeek(QueueBitReader* r, int32_t n) {
  while (r->bits < n) {
    if (r->readPos == r->endPos && r->atEnd == 0) Refill(r);
    uint8_t b = 0;
    if (r->readPos < r->endPos) {
      b = r->staging[r->readPos++];
    } else {
      ++r->paddingBytes;
    }
    // The new byte lands just below the valid bits: with 12 held it is shifted by 44 into bits 51
    // to 44.
    r->window |= uint64_t(b) << (56 - r->bits);
    r->bits += 8;
  }
  // Zero is handled apart because shifting a 64-bit value by 64 is undefined.
  return n == 0 ? 0 : uint32_t(r->window >> (64 - n));
}

void QueueBitsSkip(QueueBitReader* r, int32_t n) {
  // Bits not in the window yet are read in first, so that a skip past the
  // window drops exactly n bits.
  while (n > 0) {
    const int32_t m = n > 24 ? 24 : n;
    if (r->bits < m) QueueBitsPeek(r, m);
    r->window <<= m;
    r->bits -= m;
    n -= m;
  }
}

uint32_t QueueBitsGet(QueueBitReader* r, int32_t n) {
  const uint32_t v = QueueBitsPeek(r, n);
  QueueBitsSkip(r, n);
  return v;
}

uint32_t QueueBitsTake32(QueueBitReader* r) {
  const uint32_t v = QueueBitsPeek(r, 32);
  QueueBitsSkip(r, 32);
  r->window = 0;
  r->bits = 0;
  return v;
}

uint32_t QueueBitsTell(const QueueBitReader* r) {
  // A partly read byte counts as read: with 4096 taken, 4090 still staged and 12 bits in the
  // window, the result is 4096 - 1 - 4090 = 5.
  const int64_t at =
      int64_t(r->bytesTaken) + r->paddingBytes - r->bits / 8 - int64_t(r->endPos - r->readPos);
  return at > int64_t(r->bytesTaken) ? r->bytesTaken : uint32_t(at);
}

namespace {
int64_t BitsRead(const QueueBitReader* r) {
  return (int64_t(r->bytesTaken) + r->paddingBytes) * 8 - r->bits -
         int64_t(r->endPos - r->readPos) * 8;
}
}  // namespace

bool QueueBitsPastEnd(const QueueBitReader* r) { return BitsRead(r) > int64_t(r->bytesTaken) * 8; }

// Needs atEnd as well, since all bytes taken so far may be consumed while the queue still has
// more; only a refill that yields nothing sets it.
bool QueueBitsExhausted(const QueueBitReader* r) {
  return r->atEnd != 0 && BitsRead(r) >= int64_t(r->bytesTaken) * 8;
}

// The window is filled by whole bytes, so the remainder is the unread part of the current byte: 12
// bits held drops 4.
void QueueBitsAlign(QueueBitReader* r) { QueueBitsSkip(r, r->bits % 8); }

bool QueueBitsTakeCopy(QueueBitReader* r, uint32_t start, uint32_t end, uint8_t* out) {
  if (end < start) return false;
  r->copy.discardTo(start);
  // Differs when start was already handed out or dropped, or lies beyond the held bytes, so
  // successive ranges must move forward.
  if (r->copy.front() != start) return false;
  return r->copy.take(out, end - start);
}
