/*
 * Runs an audio encoder on its own thread and passes its frames through a bounded queue to the
 * pulling thread. One lock guards the queue and the stopping and ended flags; one condition wakes
 * the coder when there is room, the other wakes a pull when a frame is ready or the thread has
 * ended. The encoder has one user at a time: pulls touch it only once the thread is done with it.
 */
#include "mux/audio_look_ahead.h"

#include "audio/mae.h"
#include "encode/mpeg_audio_pcm.h"

AudioLookAhead::AudioLookAhead(mae_instance* encoder) : encoder_(encoder) {}

AudioLookAhead::~AudioLookAhead() { Stop(); }

void AudioLookAhead::Start(ByteQueue* pcm) {
  std::lock_guard<std::mutex> hold(lock_);
  if (thread_.started() || stopping_) return;
  pcm_ = pcm;
  ended_ = false;
  // A failed start sets the flag back, or a pull would wait for frames that no thread codes.
  if (!thread_.start([this] { Body(); })) ended_ = true;
}

void AudioLookAhead::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    stopping_ = true;
  }
  abandon_ = true;
  room_.notify_all();
  if (thread_.started()) {
    // A PCM wait the thread is in sees the flag once woken.
    while (!thread_.join(1)) {
      if (pcm_ != nullptr) pcm_->dataEvent.set();
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  frames_.clear();
  ended_ = true;
}

void AudioLookAhead::Body() {
  SetPcmWaitAbandonFlag(&abandon_);
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      room_.wait(hold, [this] { return stopping_ || frames_.size() < kFramesAhead; });
      if (stopping_) break;
    }
    // Coded without the lock, so pulls can take waiting frames meanwhile.
    mae_encode(encoder_);
    Frame f;
    const bool done = (encoder_->head.flags & mae_done) != 0;
    f.length = done ? 0 : encoder_->head.length;
    if (f.length > 0 && encoder_->head.data != nullptr) {
      // Copied because the encoder goes on to later frames before this one is pulled.
      f.bytes.assign(encoder_->head.data, encoder_->head.data + f.length);
    }
    f.time = encoder_->frame_time;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) break;
      frames_.push_back(std::move(f));
    }
    coded_.notify_one();
    // After the last frame the pulls code on their own thread, as an
    // encoder's built-in pull does.
    if (done) break;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = true;
  }
  coded_.notify_all();
  SetPcmWaitAbandonFlag(nullptr);
}

void AudioLookAhead::Pull(void* context, mxe_access_unit* au) {
  auto& a = *static_cast<AudioLookAhead*>(context);
  {
    std::unique_lock<std::mutex> hold(a.lock_);
    a.coded_.wait(hold, [&a] { return !a.frames_.empty() || a.ended_; });
    // Waiting frames go out before the ended flag counts, which keeps the order; the end itself is
    // queued as a frame of length 0.
    if (!a.frames_.empty()) {
      a.current_ = std::move(a.frames_.front());
      a.frames_.pop_front();
      hold.unlock();
      a.room_.notify_one();
      au->data = a.current_.bytes.empty() ? nullptr : a.current_.bytes.data();
      au->length = a.current_.length;
      au->private_header[0] = au->private_header[1] = au->private_header[2] = 0;
      au->flags = 0;
      au->start_offset = 0;
      au->pts = au->dts = au->end_time = a.current_.time;
      au->camera = nullptr;
      return;
    }
  }
  // The encoder's own pull, as the multiplexer's built-in one makes it.
  mae_encode(a.encoder_);
  const mae_instance* e = a.encoder_;
  au->data = e->head.data;
  au->length = (e->head.flags & mae_done) ? 0 : e->head.length;
  au->private_header[0] = au->private_header[1] = au->private_header[2] = 0;
  au->flags = 0;
  au->start_offset = 0;
  au->pts = au->dts = au->end_time = e->frame_time;
  au->camera = nullptr;
}
