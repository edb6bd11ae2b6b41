/*
 * Turns caller-owned PCM of varying layout and sample form into a queue of coded AC-3 frames. The
 * set-up maps each input slot to a libavcodec plane, and appending converts samples to float into
 * one FIFO per plane. A full FIFO goes to the encoder at once, and the packets that come back are
 * copied into the queue. Presenting copies the front of the queue without removing it, so a frame
 * stays first in line until it is dropped. A stream must be opened before anything is appended,
 * and opening again discards whatever the last one still held.
 */
#include "ac3_stream_encoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace ac3enc {

namespace {

constexpr int32_t kSampleRate = 48000;

struct ModeLayout {
  uint64_t mask;          // AV_CH_ bits without the LFE
  // AV_CHAN_NONE marks a slot the mode lacks; such a slot gets plane -1 and its pointer is never
  // read.
  AVChannel channels[5];  // in the input slot order L, C, R, Ls, Rs
};

// acmod 1 to 7 (1+1 has no libavcodec layout).
const ModeLayout kModes[8] = {
    {0, {}},
    {AV_CH_LAYOUT_MONO,
     {AV_CHAN_NONE, AV_CHAN_FRONT_CENTER, AV_CHAN_NONE, AV_CHAN_NONE, AV_CHAN_NONE}},
    {AV_CH_LAYOUT_STEREO,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_NONE, AV_CHAN_FRONT_RIGHT, AV_CHAN_NONE, AV_CHAN_NONE}},
    {AV_CH_LAYOUT_SURROUND,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_CENTER, AV_CHAN_FRONT_RIGHT, AV_CHAN_NONE, AV_CHAN_NONE}},
    {AV_CH_LAYOUT_2_1,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_NONE, AV_CHAN_FRONT_RIGHT, AV_CHAN_BACK_CENTER, AV_CHAN_NONE}},
    {AV_CH_LAYOUT_4POINT0,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_CENTER, AV_CHAN_FRONT_RIGHT, AV_CHAN_BACK_CENTER,
      AV_CHAN_NONE}},
    {AV_CH_LAYOUT_2_2,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_NONE, AV_CHAN_FRONT_RIGHT, AV_CHAN_SIDE_LEFT,
      AV_CHAN_SIDE_RIGHT}},
    {AV_CH_LAYOUT_5POINT0,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_CENTER, AV_CHAN_FRONT_RIGHT, AV_CHAN_SIDE_LEFT,
      AV_CHAN_SIDE_RIGHT}},
};

float ReadSample(const uint8_t* at, const Ac3EncodeConfig& c) {
  if (c.floatInput != 0) {
    float v;
    memcpy(&v, at, 4);
    return v;
  }
  if (c.bytesPerSample == 3) {
    // The three little-endian bytes go into the top of the word, so that the shift back by 8
    // extends the sign: FF FF FF becomes 0xFFFFFF00, then -1, then -1/8388608.
    const int32_t v = int32_t(uint32_t(at[0]) << 8 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 24);
    return float(v >> 8) * (1.0f / 8388608.0f);
  }
  int16_t v;
  memcpy(&v, at, 2);
  return float(v) * (1.0f / 32768.0f);
}

}  // namespace

int32_t Ac3RateOfIndex(int32_t index) {
  static const int32_t kKbit[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
  return index >= 0 && index < 19 ? kKbit[index] * 1000 : 0;
}

StreamEncoder::~StreamEncoder() { close(); }

// The libavcodec free calls also null the pointers, which makes a second close harmless and turns
// isOpen() false.
void StreamEncoder::close() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  fifo_.clear();
  filled_ = 0;
  coded_.clear();
  planes_ = 0;
}

// The old stream is closed before the record is checked, so a refused record leaves no stream
// open. Only this method checks the sample form; later records of the same stream must keep it.
bool StreamEncoder::open(const Ac3EncodeConfig& c) {
  close();
  if (c.codingMode < 1 || c.codingMode > 7 || Ac3RateOfIndex(c.rateIndex) == 0) return false;
  if (c.floatInput == 0 && c.bytesPerSample != 2 && c.bytesPerSample != 3) return false;
  if (c.floatInput != 0 && c.bytesPerSample != 4) return false;
  const ModeLayout& mode = kModes[c.codingMode];
  const uint64_t mask = mode.mask | (c.lfe != 0 ? AV_CH_LOW_FREQUENCY : 0);
  const AVCodec* codec = avcodec_find_encoder_by_name("ac3");
  if (codec == nullptr) return false;
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    close();
    return false;
  }
  context_->sample_rate = kSampleRate;
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context_->bit_rate = Ac3RateOfIndex(c.rateIndex);
  av_channel_layout_from_mask(&context_->ch_layout, mask);
  // The FIFO, and the copy out of it, are sized for 1,536 samples, so an encoder with another
  // frame size is refused.
  if (avcodec_open2(context_, codec, nullptr) < 0 || context_->frame_size != kAc3FrameSamples) {
    close();
    return false;
  }
  // Each input slot feeds the plane of its channel in libavcodec's order.
  planes_ = context_->ch_layout.nb_channels;
  // For 3/2 with LFE libavcodec's order is L R C LFE Ls Rs, so slot 1 (C) maps to plane 2, slot 2
  // (R) to plane 1 and slot 5 (LFE) to plane 3.
  for (int s = 0; s < 6; ++s) {
    const AVChannel ch =
        s == kAc3InLfe ? (c.lfe != 0 ? AV_CHAN_LOW_FREQUENCY : AV_CHAN_NONE) : mode.channels[s];
    planeOfChannel_[s] =
        ch == AV_CHAN_NONE ? -1 : av_channel_layout_index_from_channel(&context_->ch_layout, ch);
  }
  fifo_.assign(size_t(planes_), std::vector<float>(kAc3FrameSamples, 0.0f));
  filled_ = 0;
  return true;
}

bool StreamEncoder::append(const Ac3EncodeConfig& c) {
  if (!isOpen() || c.frames < 0 || c.frames > kAc3MaxCallFrames) return false;
  const int32_t bytes = c.floatInput != 0 ? 4 : c.bytesPerSample;
  for (int s = 0; s < 6; ++s) {
    // Checked for every slot before a sample is taken, so a missing pointer leaves the FIFO as it
    // was.
    if (planeOfChannel_[s] >= 0 && c.channel[s] == nullptr && c.frames > 0) return false;
  }
  int32_t done = 0;
  // Splits the input where the FIFO fills: with 1,000 frames held and 1,000 given, 536 complete a
  // coded frame and 464 start the next. As at most 1,535 are held and 1,535 given, one call fills
  // the FIFO at most once.
  while (done < c.frames) {
    const int32_t n = std::min(c.frames - done, kAc3FrameSamples - filled_);
    for (int s = 0; s < 6; ++s) {
      const int32_t plane = planeOfChannel_[s];
      if (plane < 0) continue;
      const size_t step = size_t(c.stride[s]) * size_t(bytes);
      const uint8_t* at = c.channel[s] + size_t(done) * step;
      float* out = fifo_[size_t(plane)].data() + filled_;
      for (int32_t i = 0; i < n; ++i, at += step) out[i] = ReadSample(at, c);
    }
    filled_ += n;
    done += n;
    if (filled_ == kAc3FrameSamples && !codeFifo()) return false;
  }
  return true;
}

bool StreamEncoder::codeFifo() {
  // Emptied before coding, so when a step below fails these 1,536 samples are dropped and not sent
  // again. The samples themselves stay in place until the next append overwrites them.
  filled_ = 0;
  frame_->nb_samples = kAc3FrameSamples;
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->sample_rate = kSampleRate;
  if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0) return false;
  // Allocates from the sample count, format and layout set above, so those must come first. They
  // are set on each call because the unref below resets the frame.
  if (av_frame_get_buffer(frame_, 0) < 0) return false;
  for (int32_t p = 0; p < planes_; ++p) {
    memcpy(frame_->extended_data[p], fifo_[size_t(p)].data(), kAc3FrameSamples * sizeof(float));
  }
  const int sent = avcodec_send_frame(context_, frame_);
  av_frame_unref(frame_);
  if (sent < 0) return false;
  for (;;) {
    const int r = avcodec_receive_packet(context_, packet_);
    // EAGAIN is the normal way out: the encoder wants more input before it gives another packet,
    // and it may have given none for this frame.
    if (r == AVERROR(EAGAIN)) return true;
    if (r < 0) return false;
    // present() copies a whole frame without knowing the size of the caller's buffer, so nothing
    // longer than the agreed 3,840 bytes may enter the queue.
    if (packet_->size > kAc3OutputBufferBytes) {
      av_packet_unref(packet_);
      return false;
    }
    coded_.emplace_back(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
  }
}

void StreamEncoder::present(Ac3EncodeConfig& c) const {
  if (coded_.empty()) {
    c.outputLength = 0;
    return;
  }
  const std::vector<uint8_t>& f = coded_.front();
  memcpy(c.output, f.data(), f.size());
  c.outputLength = int32_t(f.size());
}

// Does nothing on an empty queue, so an update call with no frame waiting simply presents a length
// of 0.
void StreamEncoder::drop() {
  if (!coded_.empty()) coded_.pop_front();
}

}  // namespace ac3enc
