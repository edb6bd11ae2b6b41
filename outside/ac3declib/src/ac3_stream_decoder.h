#pragma once
// A streaming AC-3 decoder: input arrives in pieces of any size, frames are
// cut from it here and decoded one per call by libavcodec, and each goes to
// the decode record's channel pointers in the asked layout and sample form.
// A frame that cannot be decoded gives one frame of silence, so that the
// audio after it keeps its place; bytes that do not start a frame are
// skipped up to the next sync word that starts one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ac3declib/ac3dec_records.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ac3dec {

class StreamDecoder {
 public:
  StreamDecoder() = default;
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Forgets every byte and the decoder's state: a new stream.
  void reset();
  void append(const uint8_t* data, size_t n);
  // No more input will come: what is held is used up, then -1.
  void endInput() { ended_ = true; }

  // The next frame into the record's output: 1536 frames written, 0 when
  // more input is needed, -1 when the ended input is used up; -2 when the
  // decoder cannot be set up.
  int32_t next(const Ac3DecodeConfig& config);

  int32_t decodedFrames() const { return decoded_; }
  int32_t concealedFrames() const { return concealed_; }

 private:
  bool open(const Ac3DecodeConfig& config);
  bool closeAfterFailure();
  bool decodeFrame(const uint8_t* frame, size_t n, const Ac3StreamInfo& header,
                   const Ac3DecodeConfig& config);
  void compact();

  std::vector<uint8_t> held_;
  size_t pos_ = 0;
  bool ended_ = false;
  int32_t decoded_ = 0;
  int32_t concealed_ = 0;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<float> scratch_;
};

// Writes count frames of the float planes (null: silence) to the record's
// channel pointers in its sample form.
void WriteOutput(const Ac3DecodeConfig& config, const float* const* slots, int32_t count);

}  // namespace ac3dec
