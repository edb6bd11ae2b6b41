#pragma once
// The multiplexer's MPEG audio encoder coded ahead on a thread of its own.
// The multiplexer pulls an audio frame only when the stream's timing asks
// for it, so every frame was coded on its thread while it wrote; at the
// end of a job, with the last run's pictures all waiting to go out, the
// audio beside them was coded there too, after the last picture. Ahead of
// it, the frames wait coded; the pull hands out the same frames in the
// same order, so the stream is the same. Only for PCM from a queue: a
// frame's PCM is then the same whenever it is taken (silence for a source
// without audio ends by the pictures taken so far, which a frame coded
// early would read too soon).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "common/byte_queue.h"
#include "plat/thread.h"
#include "system/mux/mxe.h"

struct mae_instance;

class AudioLookAhead {
 public:
  // The frames coded ahead at most: some 12 s of audio at 48 kHz (under a
  // megabyte at 384 kbit/s). The multiplexer waits for the last run's
  // pictures long before the end; the audio of that run and of a short one
  // behind it is then coded by the time they come (48 frames left about
  // half of the audio coding behind the last picture).
  static constexpr size_t kFramesAhead = 512;

  explicit AudioLookAhead(mae_instance* encoder);
  ~AudioLookAhead();
  AudioLookAhead(const AudioLookAhead&) = delete;
  AudioLookAhead& operator=(const AudioLookAhead&) = delete;

  // Starts the coding thread, whose encoder reads its PCM from pcm (woken
  // at the stop); without the thread the pulls code the frames.
  void Start(ByteQueue* pcm);
  // Ends the thread once the multiplexer pulls no more: a PCM wait it is in
  // gives up (the encoder then takes that as the end of its input), and
  // what it coded ahead is dropped.
  void Stop();
  // The multiplexer's pull of the stream (context: the look-ahead), with
  // the fields the built-in pull of an encoder gives.
  static void Pull(void* context, mxe_access_unit* au);

 private:
  struct Frame {
    std::vector<uint8_t> bytes;
    int32_t length = 0;
    int64_t time = 0;
  };

  void Body();

  mae_instance* const encoder_;
  ByteQueue* pcm_ = nullptr;
  std::mutex lock_;
  std::condition_variable room_, coded_;
  std::deque<Frame> frames_;
  Frame current_;  // the pulled frame, whose bytes the multiplexer reads
  bool stopping_ = false;
  bool ended_ = true;  // no thread codes (any more): the pull codes
  // Read by the thread's PCM waits (PcmWaitAbandoned) without the lock.
  std::atomic<bool> abandon_{false};
  plat::Thread thread_;
};
