#pragma once
// A streaming AC-3 encoder at 48 kHz: sample frames arrive in pieces of at
// most 1,535 through the record's channel pointers and strides, collect in a
// 1,536-frame FIFO, and each full FIFO is coded by libavcodec into one frame
// that waits until the caller has taken the one before it.
#include <cstdint>
#include <deque>
#include <vector>

#include "ac3enclib/ac3enc_records.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ac3enc {

class StreamEncoder {
 public:
  StreamEncoder() = default;
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // Sets the encoder up for the record's layout and rate: false when the
  // record is unusable or libavcodec refuses it.
  bool open(const Ac3EncodeConfig& config);
  void close();
  bool isOpen() const { return context_ != nullptr; }

  // Takes the record's frames; false on a failure.
  bool append(const Ac3EncodeConfig& config);
  // The coded frame now first in line: its bytes into the record's output
  // buffer and its length into the record (0 when none waits).
  void present(Ac3EncodeConfig& config) const;
  // The caller has taken the frame in front.
  void drop();

 private:
  bool codeFifo();

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int32_t planes_ = 0;
  int32_t planeOfChannel_[6] = {-1, -1, -1, -1, -1, -1};
  std::vector<std::vector<float>> fifo_;
  int32_t filled_ = 0;
  std::deque<std::vector<uint8_t>> coded_;
};

// Bit rate in bit/s of an index of the AC-3 rate table; 0 outside it.
int32_t Ac3RateOfIndex(int32_t index);

}  // namespace ac3enc
