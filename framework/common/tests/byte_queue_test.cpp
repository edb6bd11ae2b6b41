#include "common/byte_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "common/job_words.h"
#include "probecommon/job_error.h"

namespace {

class ByteQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetJobWords(); }
  void TearDown() override {
    DestroyByteQueue(&q);
    ResetJobWords();
  }
  ByteQueue* q = nullptr;
};

std::vector<uint8_t> Bytes(uint32_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

TEST_F(ByteQueueTest, PutUpToTheEndWrapsTheWriteOffsetToZero) {
  ASSERT_EQ(CreateByteQueue(&q, 16), 1);
  auto a = Bytes(16, 0);
  ASSERT_EQ(ByteQueuePut(q, a.data(), 16), 1);
  EXPECT_EQ(q->writeOffset, 0u);
  EXPECT_EQ(q->stored, 16u);
  EXPECT_EQ(q->free, 0u);
  std::vector<uint8_t> out(16);
  ASSERT_EQ(ByteQueueGet(q, out.data(), 16), 1);
  EXPECT_EQ(out, a);
  EXPECT_EQ(q->readOffset, 0u);
}

TEST_F(ByteQueueTest, CopiesAcrossTheEndInOrder) {
  // Sizes that leave the offsets 3 bytes before the end, then move 10.
  struct Case {
    uint32_t capacity, lead, n;
  };
  for (Case c : {Case{16, 13, 10}, Case{20, 17, 10}, Case{13, 10, 4}, Case{8, 5, 8}}) {
    SCOPED_TRACE(testing::Message() << c.capacity << "/" << c.lead << "/" << c.n);
    ASSERT_EQ(CreateByteQueue(&q, c.capacity), 1);
    auto lead = Bytes(c.lead, 100);
    ASSERT_EQ(ByteQueuePut(q, lead.data(), c.lead), 1);
    ASSERT_EQ(ByteQueueGet(q, nullptr, c.lead), 1);
    auto data = Bytes(c.n, 7);
    ASSERT_EQ(ByteQueuePut(q, data.data(), c.n), 1);
    EXPECT_EQ(q->writeOffset, (c.lead + c.n) % c.capacity);
    std::vector<uint8_t> out(c.n);
    ASSERT_EQ(ByteQueueGet(q, out.data(), c.n), 1);
    EXPECT_EQ(out, data);
    DestroyByteQueue(&q);
  }
}

TEST_F(ByteQueueTest, NullGetDropsAndPeekDoesNotConsume) {
  ASSERT_EQ(CreateByteQueue(&q, 32), 1);
  auto data = Bytes(12, 1);
  ASSERT_EQ(ByteQueuePut(q, data.data(), 12), 1);
  ASSERT_EQ(ByteQueueGet(q, nullptr, 4), 1);
  uint8_t peeked[4], got[4];
  ASSERT_EQ(ByteQueuePeek(q, peeked, 4), 1);
  EXPECT_EQ(q->stored, 8u);
  EXPECT_EQ(q->free, 24u);
  ASSERT_EQ(ByteQueueGet(q, got, 4), 1);
  EXPECT_EQ(0, memcmp(peeked, data.data() + 4, 4));
  EXPECT_EQ(0, memcmp(got, data.data() + 4, 4));
  EXPECT_EQ(q->stored, 4u);
}

TEST_F(ByteQueueTest, MoreThanTheCapacityFailsAtOnce) {
  ASSERT_EQ(CreateByteQueue(&q, 8), 1);
  uint8_t buf[9] = {};
  EXPECT_EQ(ByteQueuePut(q, buf, 9), 0);
  EXPECT_EQ(ByteQueueGet(q, buf, 9), 0);
  EXPECT_EQ(ByteQueuePeek(q, buf, 9), 0);
  EXPECT_EQ(GetJobResult(), -99);
  EXPECT_EQ(q->stored, 0u);
}

TEST_F(ByteQueueTest, WaitingCallsEndWhenTheJobStops) {
  ASSERT_EQ(CreateByteQueue(&q, 8), 1);
  uint8_t buf[8] = {};
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gJobState = kJobStoppedByError;
  });
  EXPECT_EQ(ByteQueueGet(q, buf, 4), 0);  // empty: would wait for ever
  stopper.join();
  ResetJobWords();
  ASSERT_EQ(ByteQueuePut(q, buf, 8), 1);
  gCancelFlag = 1;
  EXPECT_EQ(ByteQueuePut(q, buf, 1), 0);  // full
  EXPECT_EQ(q->stored, 8u);
  // A call that need not wait still goes through.
  EXPECT_EQ(ByteQueueGet(q, buf, 8), 1);
}

TEST_F(ByteQueueTest, PutWaitingGivesUpWhenTheReaderIsStopped) {
  ASSERT_EQ(CreateByteQueue(&q, 4), 1);
  uint8_t buf[4] = {1, 2, 3, 4};
  ASSERT_EQ(ByteQueuePutWaiting(q, 4, buf), 1);
  EXPECT_EQ(q->stored, 4u);
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gReaderStopRequest = 1;
  });
  EXPECT_EQ(ByteQueuePutWaiting(q, 2, buf), 1);
  stopper.join();
  EXPECT_EQ(q->stored, 4u);
}

TEST_F(ByteQueueTest, TwoThreadStressKeepsTheByteStream) {
  // Not a power of two, so every split point occurs. Each side moves at most
  // half the capacity at once: a put and a get that together want more than
  // the capacity would wait for each other.
  constexpr uint32_t kCapacity = 1000;
  constexpr uint32_t kMaxItem = kCapacity / 2;
  constexpr uint64_t kTotal = 4'000'000;
  ASSERT_EQ(CreateByteQueue(&q, kCapacity), 1);
  auto streamByte = [](uint64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); };

  std::thread producer([&] {
    std::mt19937 rng(1);
    std::vector<uint8_t> chunk(kCapacity);
    uint64_t sent = 0;
    while (sent < kTotal) {
      uint32_t n = std::uniform_int_distribution<uint32_t>(1, kMaxItem)(rng);
      if (n > kTotal - sent) n = static_cast<uint32_t>(kTotal - sent);
      for (uint32_t i = 0; i < n; ++i) chunk[i] = streamByte(sent + i);
      ASSERT_EQ(ByteQueuePut(q, chunk.data(), n), 1);
      sent += n;
    }
  });
  std::mt19937 rng(2);
  std::vector<uint8_t> chunk(kCapacity), peeked(kCapacity);
  uint64_t received = 0, mismatches = 0;
  while (received < kTotal) {
    uint32_t n = std::uniform_int_distribution<uint32_t>(1, kMaxItem)(rng);
    if (n > kTotal - received) n = static_cast<uint32_t>(kTotal - received);
    bool peek = (rng() & 7) == 0;
    if (peek) {
      ASSERT_EQ(ByteQueuePeek(q, peeked.data(), n), 1);
    }
    ASSERT_EQ(ByteQueueGet(q, chunk.data(), n), 1);
    if (peek && memcmp(peeked.data(), chunk.data(), n) != 0) ++mismatches;
    for (uint32_t i = 0; i < n; ++i) mismatches += chunk[i] != streamByte(received + i);
    received += n;
  }
  producer.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(q->stored, 0u);
  EXPECT_EQ(q->free, kCapacity);
}

}  // namespace
