#include "lavc_h264.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace avcd_lavc {

struct Stream {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool openFailed = false;
  int threads = 1;
  std::vector<uint8_t> unit;  // the access unit being gathered
  bool unitHasSlice = false;
};

namespace {

bool OpenContext(Stream* s) {
  if (s->context != nullptr) return true;
  if (s->openFailed) return false;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (c == nullptr) {
    s->openFailed = true;
    return false;
  }
  c->thread_count = s->threads > 1 ? s->threads : 1;
  // A start at a non-IDR I picture (the middle of a file, an open-GOP
  // slot) outputs that picture and all behind it instead of waiting for a
  // recovery point; pictures before the first I picture are still held.
  c->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    s->openFailed = true;
    return false;
  }
  s->context = c;
  return true;
}

// Only 8-bit 4:2:0 pictures have the planes the record describes.
bool Is420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

void OutputFrames(Stream* s, const Sink& sink) {
  while (avcodec_receive_frame(s->context, s->frame) == 0) {
    AVFrame* f = s->frame;
    if (Is420(f->format) && sink.out != nullptr) {
      avcd_picture p{};
      p.user = sink.decoder->user;
      p.y = f->data[0];
      p.cb = f->data[1];
      p.cr = f->data[2];
      p.luma_pitch = f->linesize[0];
      p.chroma_pitch = f->linesize[1];
      p.width = f->width;
      p.height = f->height;
      p.chroma_height = (f->height + 1) / 2;
      p.progressive_frame = f->interlaced_frame ? 0 : 1;
      p.field_order = f->interlaced_frame && !f->top_field_first ? 4 : 0;
      p.view = sink.view;
      sink.decoder->frame_output += 1;
      sink.out(&p);
    }
    av_frame_unref(f);
  }
}

void SendUnit(Stream* s, const Sink& sink) {
  if (s->unit.empty()) return;
  if (OpenContext(s)) {
    AVPacket* pkt = s->packet;
    if (av_new_packet(pkt, int(s->unit.size())) == 0) {
      std::copy(s->unit.begin(), s->unit.end(), pkt->data);
      // A unit the decoder refuses is dropped; the stream goes on.
      avcodec_send_packet(s->context, pkt);
      av_packet_unref(pkt);
      OutputFrames(s, sink);
    }
  }
  s->unit.clear();
  s->unitHasSlice = false;
}

void Append(Stream* s, const uint8_t* nal, uint32_t size) {
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  s->unit.insert(s->unit.end(), kStartCode, kStartCode + 4);
  s->unit.insert(s->unit.end(), nal, nal + size);
}

}  // namespace

Stream* CreateStream() {
  // The decoder's own failures are not reported: broken units are dropped
  // or concealed, and a job whose pictures stop coming ends with its input.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  auto* s = new (std::nothrow) Stream;
  if (s == nullptr) return nullptr;
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (s->packet == nullptr || s->frame == nullptr) {
    DestroyStream(s);
    return nullptr;
  }
  return s;
}

void DestroyStream(Stream* s) {
  if (s == nullptr) return;
  avcodec_free_context(&s->context);
  av_packet_free(&s->packet);
  av_frame_free(&s->frame);
  delete s;
}

void SetThreadCount(Stream* s, int threads) { s->threads = threads; }

void AddParameter(Stream* s, const Sink& sink, const uint8_t* nal, uint32_t size) {
  const int type = nal[0] & 0x1F;
  // These begin the next access unit when they follow a slice.
  const bool startsUnit =
      type == 9 || type == 6 || type == 7 || type == 8 || (type >= 14 && type <= 18);
  if (type == 9 || (startsUnit && s->unitHasSlice)) SendUnit(s, sink);
  Append(s, nal, size);
}

int32_t AddSlice(Stream* s, const Sink& sink, const uint8_t* nal, uint32_t size) {
  if (nal == nullptr || size < 2) return 0;
  const int type = nal[0] & 0x1F;
  if (type != 1 && type != 5) return 0;
  // first_mb_in_slice 0 (its ue(v) code is a single 1 bit) starts a picture.
  if (s->unitHasSlice && (nal[1] & 0x80) != 0) SendUnit(s, sink);
  Append(s, nal, size);
  s->unitHasSlice = true;
  return 1;
}

void Flush(Stream* s, const Sink& sink) {
  SendUnit(s, sink);
  if (s->context == nullptr) return;
  if (avcodec_send_packet(s->context, nullptr) == 0) OutputFrames(s, sink);
  // Drained: a reset lets a new sequence decode.
  avcodec_flush_buffers(s->context);
}

void Reset(Stream* s) {
  s->unit.clear();
  s->unitHasSlice = false;
  if (s->context != nullptr) avcodec_flush_buffers(s->context);
}

}  // namespace avcd_lavc
