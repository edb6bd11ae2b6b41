#pragma once
// A decoder of the H.264 library with its slice threads: the decode thread
// parses each slice header in order and hands the slice body to an idle
// slice thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "avcdecoder/avcd.h"
#include "plat/event.h"
#include "plat/thread.h"

struct AvcSliceThread {
  avcd_slice_decoder* slice = nullptr;
  std::atomic<int32_t> stop{0};
  // 1 while the thread waits for work; it sets the set's ready event after.
  std::atomic<int32_t> ready{0};
  plat::Event start{false, false};
  plat::Thread thread;
};

// Kept in the decoder handle's user slot.
struct AvcSliceThreadSet {
  int32_t count = 1;
  avcd_slice_decoder* single = nullptr;  // with one thread
  std::vector<std::unique_ptr<AvcSliceThread>> threads;
  // Set by each slice thread that becomes ready: waiting on it is waiting
  // for any of them.
  plat::Event anyReady{false, false};
};

// Null when the decoder or a slice decoder cannot be made (nothing is left
// allocated then).
avcd_decoder* CreateAvcDecoder(avcd_callbacks* callbacks, int32_t threads);
int32_t DecodeSliceThreaded(avcd_decoder* decoder, const uint8_t* nal, uint32_t size);
void SliceThread(AvcSliceThreadSet* set, AvcSliceThread* thread);
// Waits until every slice thread is idle, ends them and frees the decoder.
void DestroyAvcDecoder(avcd_decoder* decoder);
