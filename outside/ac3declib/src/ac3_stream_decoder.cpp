/*
 * Turns a byte stream arriving in pieces into blocks of 1536 samples per channel. Input is queued
 * by append, and next takes one frame at a time from the queue: it finds a sync word, reads the
 * header, waits until the whole frame is held, checks its CRC and passes it to decodeFrame, or
 * writes silence in its place. The libavcodec context is opened at the first frame and kept until
 * reset, so the downmix chosen then holds for the whole stream. The read position moves past a
 * frame only once its output is written.
 */
#include "ac3_stream_decoder.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/crc.h>
#include <libavutil/opt.h>
}

#include "ac3_frame_header.h"
#include "ac3_narrowing.h"

namespace ac3dec {

namespace {

bool CrcHolds(const uint8_t* frame, size_t n) {
  // The second CRC word makes the CRC of everything after the sync word 0.
  return av_crc(av_crc_get_table(AV_CRC_16_ANSI), 0, frame + 2, n - 2) == 0;
}

// A lone back centre goes to Ls, where a single surround stands; -1 makes the caller skip the
// channel.
int32_t SlotOfChannel(AVChannel c) {
  switch (c) {
    case AV_CHAN_FRONT_LEFT:
      return kL;
    case AV_CHAN_FRONT_RIGHT:
      return kR;
    case AV_CHAN_FRONT_CENTER:
      return kC;
    case AV_CHAN_LOW_FREQUENCY:
      return kLfe;
    case AV_CHAN_SIDE_LEFT:
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_BACK_CENTER:
      return kLs;
    case AV_CHAN_SIDE_RIGHT:
    case AV_CHAN_BACK_RIGHT:
      return kRs;
    default:
      return -1;
  }
}

uint32_t OutputSlots(const Ac3DecodeConfig& c) {
  uint32_t s = 0;
  for (int i = 0; i < kSlots; ++i) {
    if (c.channel[i] != nullptr) s |= 1u << i;
  }
  return s;
}

void Store(const Ac3DecodeConfig& c, uint8_t* at, float v) {
  if (c.floatOutput != 0 || c.bytesPerSample == 4) {
    memcpy(at, &v, 4);
    return;
  }
  if (c.bytesPerSample == 3) {
    float s = v * 8388608.0f;
    // Clamped before the conversion, because a full-scale 1.0 scales to 8388608, one more than 24
    // bits hold. The bytes go out lowest first.
    int32_t i = s >= 8388607.0f ? 8388607 : s <= -8388608.0f ? -8388608 : int32_t(lrintf(s));
    at[0] = uint8_t(i);
    at[1] = uint8_t(i >> 8);
    at[2] = uint8_t(i >> 16);
    return;
  }
  float s = v * 32768.0f;
  int16_t i = s >= 32767.0f    ? int16_t(32767)
              : s <= -32768.0f ? int16_t(-32768)
                               : int16_t(lrintf(s));
  memcpy(at, &i, 2);
}

}  // namespace

void WriteOutput(const Ac3DecodeConfig& c, const float* const* slots, int32_t count) {
  const int32_t bytes = c.floatOutput != 0 ? 4 : c.bytesPerSample;
  for (int s = 0; s < kSlots; ++s) {
    uint8_t* out = c.channel[s];
    if (out == nullptr) continue;
    // Stride counts samples, not bytes: stride 2 with 16-bit samples steps 4 bytes, as interleaved
    // stereo needs. A stride of 0 is taken as 1.
    const size_t step = size_t(c.stride[s] != 0 ? c.stride[s] : 1) * size_t(bytes);
    // A channel asked for but without a plane is still written, as zeros, so no old samples remain
    // in the output.
    const float* in = slots != nullptr ? slots[s] : nullptr;
    for (int32_t i = 0; i < count; ++i, out += step) Store(c, out, in != nullptr ? in[i] : 0.0f);
  }
}

StreamDecoder::~StreamDecoder() { reset(); }

void StreamDecoder::reset() {
  // The free functions also null the pointers, and a null context_ is what makes next open the
  // decoder again.
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  held_.clear();
  pos_ = 0;
  ended_ = false;
  decoded_ = 0;
  concealed_ = 0;
}

// Drops the used bytes first, so the queue does not grow with the stream. Both steps can move the
// bytes, so pointers into held_ do not outlive this call.
void StreamDecoder::append(const uint8_t* data, size_t n) {
  compact();
  held_.insert(held_.end(), data, data + n);
}

void StreamDecoder::compact() {
  if (pos_ == 0) return;
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
}

bool StreamDecoder::open(const Ac3DecodeConfig& config) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AC3);
  if (codec == nullptr) return false;
  context_ = avcodec_alloc_context3(codec);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) return closeAfterFailure();
  // Stereo and mono are the decoder's own downmixes; every other narrowing
  // is done here from the full decode.
  AVDictionary* options = nullptr;
  // Dither drawn from each frame's own bits: a frame skipped or concealed
  // does not change the noise of the frames after it.
  av_dict_set(&options, "cons_noisegen", "1", 0);
  if (config.outputLayout == 1 || config.outputLayout == 2) {
    av_dict_set(&options, "downmix", config.outputLayout == 1 ? "mono" : "stereo", 0);
  }
  const int rc = avcodec_open2(context_, codec, &options);
  // avcodec_open2 leaves the options it did not take in the dictionary, so it is freed on success
  // and failure alike.
  av_dict_free(&options);
  return rc >= 0 ? true : closeAfterFailure();
}

bool StreamDecoder::closeAfterFailure() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  return false;
}

// One packet in, one frame out. Output is written only after the last check that can fail, so on
// false the caller can still fill the block with silence.
bool StreamDecoder::decodeFrame(const uint8_t* frame, size_t n, const Ac3StreamInfo& header,
                                const Ac3DecodeConfig& config) {
  av_packet_unref(packet_);
  // The copy is needed for the padding libavcodec requires after the packet data; in held_ the
  // next frame's bytes may follow directly.
  if (av_new_packet(packet_, static_cast<int>(n)) < 0) return false;
  memcpy(packet_->data, frame, n);
  if (avcodec_send_packet(context_, packet_) < 0) return false;
  if (avcodec_receive_frame(context_, frame_) < 0) return false;
  const int32_t samples = frame_->nb_samples;
  // The code below reads kFrameSamples floats from each plane, so another length or sample format
  // has to be refused.
  if (samples != kFrameSamples || frame_->format != AV_SAMPLE_FMT_FLTP) {
    av_frame_unref(frame_);
    return false;
  }
  const float* planes[kSlots] = {};
  uint32_t inSlots = 0;
  for (int ch = 0; ch < frame_->ch_layout.nb_channels && ch < AV_NUM_DATA_POINTERS; ++ch) {
    const int32_t slot =
        SlotOfChannel(av_channel_layout_channel_from_index(&frame_->ch_layout, ch));
    // When two channels map to one slot, such as side left and back left, the first one keeps it.
    if (slot < 0 || planes[slot] != nullptr) continue;
    planes[slot] = reinterpret_cast<const float*>(frame_->extended_data[ch]);
    inSlots |= 1u << slot;
  }
  const uint32_t outSlots = OutputSlots(config);
  // Direct copy when the decode has each slot asked for and would lose nothing but the LFE. With
  // L=1, C=2, R=4, Ls=8, Rs=16 and LFE=32, stereo with LFE (37) into stereo (5) is copied; 5.1
  // (63) into stereo leaves 26, so it is mixed.
  if ((inSlots & outSlots) == outSlots && (inSlots & ~outSlots & ~(1u << kLfe)) == 0) {
    WriteOutput(config, planes, samples);
  } else {
    const Narrowing m = BuildNarrowing(inSlots, outSlots, CenterMixLevel(header.centerMixCode),
                                       SurroundMixLevel(header.surroundMixCode));
    // Cleared for each frame because the loop below adds into it; an asked slot that gets no gain
    // stays silent.
    scratch_.assign(size_t(kSlots) * kFrameSamples, 0.0f);
    const float* mixed[kSlots] = {};
    for (int o = 0; o < kSlots; ++o) {
      if (((outSlots >> o) & 1u) == 0) continue;
      float* dst = scratch_.data() + size_t(o) * kFrameSamples;
      for (int i = 0; i < kSlots; ++i) {
        const float g = static_cast<float>(m.gain[o][i]);
        if (g == 0.0f || planes[i] == nullptr) continue;
        for (int32_t k = 0; k < samples; ++k) dst[k] += g * planes[i][k];
      }
      mixed[o] = dst;
    }
    WriteOutput(config, mixed, samples);
  }
  av_frame_unref(frame_);
  return true;
}

int32_t StreamDecoder::next(const Ac3DecodeConfig& config) {
  for (;;) {
    const uint8_t* p = held_.data() + pos_;
    size_t avail = held_.size() - pos_;
    size_t sync = 0;
    while (sync + 1 < avail && !(p[sync] == 0x0B && p[sync + 1] == 0x77)) ++sync;
    if (sync + 1 >= avail) {
      // Keep a last byte that may begin a sync word.
      pos_ += avail > 0 && p[avail - 1] == 0x0B ? avail - 1 : avail;
      return ended_ ? -1 : 0;
    }
    pos_ += sync;
    p += sync;
    avail -= sync;
    Ac3StreamInfo h;
    if (avail < kHeaderBytes) {
      // Returns with pos_ on the sync word, so the next call resumes there once more bytes are
      // appended.
      if (!ended_) return 0;
      pos_ = held_.size();
      return -1;
    }
    if (!ReadAc3FrameHeader(p, avail, &h)) {
      // Moves one byte only, since a real sync word may begin right after this false one.
      ++pos_;
      continue;
    }
    const size_t size = static_cast<size_t>(h.frameBytes);
    if (avail < size) {
      if (!ended_) return 0;
      pos_ = held_.size();  // a truncated last frame
      return -1;
    }
    bool good = CrcHolds(p, size);
    if (!good) {
      // A damaged frame is followed by the next frame; a sync word met in
      // other bytes is not.
      Ac3StreamInfo following;
      // Only a frame with a bad CRC waits for the 8 bytes after it; a good one is decoded as soon
      // as it is complete. If the input has ended and those bytes are not there, the frame counts
      // as damaged and becomes silence.
      if (avail >= size + kHeaderBytes) {
        if (!ReadAc3FrameHeader(p + size, avail - size, &following)) {
          ++pos_;
          continue;
        }
      } else if (!ended_) {
        return 0;
      }
    }
    // pos_ stays on the frame, so a later call tries to open the decoder for it again.
    if (context_ == nullptr && !open(config)) return -2;
    if (good && decodeFrame(p, size, h, config)) {
      ++decoded_;
    } else {
      WriteOutput(config, nullptr, kFrameSamples);
      ++concealed_;
    }
    pos_ += size;
    return kFrameSamples;
  }
}

}  // namespace ac3dec
