// The decoder layer over libavcodec's H.264 decoder. NAL units are gathered
// into one Annex B access unit, which is sent when the next one begins (a
// delimiter, a parameter set or SEI behind a slice, or a slice that starts
// a new picture) and at a flush.
#include "avcdecoder/avcd.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <mutex>
#include <new>
#include <vector>

struct avcd_state {
  avcd_callbacks callbacks{};
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool openFailed = false;
  int sliceDecoders = 0;
  std::vector<uint8_t> unit;  // the access unit being gathered
  bool unitHasSlice = false;
};

struct avcd_slice_decoder {
  avcd_decoder* decoder;
};

namespace {

bool OpenContext(avcd_decoder* d) {
  avcd_state* s = d->state;
  if (s->context != nullptr) return true;
  if (s->openFailed) return false;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (c == nullptr) {
    s->openFailed = true;
    return false;
  }
  c->thread_count = s->sliceDecoders > 1 ? s->sliceDecoders : 1;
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

void OutputFrames(avcd_decoder* d) {
  avcd_state* s = d->state;
  while (avcodec_receive_frame(s->context, s->frame) == 0) {
    AVFrame* f = s->frame;
    if (Is420(f->format) && s->callbacks.picture_out != nullptr) {
      avcd_picture p{};
      p.user = d->user;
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
      p.view = 0;
      d->frame_output += 1;
      s->callbacks.picture_out(&p);
    }
    av_frame_unref(f);
  }
}

void SendUnit(avcd_decoder* d) {
  avcd_state* s = d->state;
  if (s->unit.empty()) return;
  if (OpenContext(d)) {
    AVPacket* pkt = s->packet;
    if (av_new_packet(pkt, int(s->unit.size())) == 0) {
      std::copy(s->unit.begin(), s->unit.end(), pkt->data);
      // A unit the decoder refuses is dropped; the stream goes on.
      avcodec_send_packet(s->context, pkt);
      av_packet_unref(pkt);
      OutputFrames(d);
    }
  }
  s->unit.clear();
  s->unitHasSlice = false;
}

void Append(avcd_state* s, const uint8_t* nal, uint32_t size) {
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  s->unit.insert(s->unit.end(), kStartCode, kStartCode + 4);
  s->unit.insert(s->unit.end(), nal, nal + size);
}

int32_t TakeSlice(avcd_slice_decoder* slice, const uint8_t* nal, uint32_t size) {
  if (slice == nullptr || nal == nullptr || size < 2) return 0;
  avcd_decoder* d = slice->decoder;
  avcd_state* s = d->state;
  const int type = nal[0] & 0x1F;
  if (type != 1 && type != 5) return 0;  // the dependent view (20) is not decoded
  // first_mb_in_slice 0 (its ue(v) code is a single 1 bit) starts a picture.
  if (s->unitHasSlice && (nal[1] & 0x80) != 0) SendUnit(d);
  Append(s, nal, size);
  s->unitHasSlice = true;
  return 1;
}

}  // namespace

extern "C" {

avcd_decoder* avcd_init_decoder(const avcd_callbacks* callbacks) {
  // The decoder's own failures are not reported: broken units are dropped
  // or concealed, and a job whose pictures stop coming ends with its input.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  auto* d = new (std::nothrow) avcd_decoder{};
  if (d == nullptr) return nullptr;
  d->state = new (std::nothrow) avcd_state;
  if (d->state != nullptr) {
    d->state->packet = av_packet_alloc();
    d->state->frame = av_frame_alloc();
  }
  if (d->state == nullptr || d->state->packet == nullptr || d->state->frame == nullptr) {
    avcd_deinit_decoder(d);
    return nullptr;
  }
  if (callbacks != nullptr) d->state->callbacks = *callbacks;
  return d;
}

void avcd_deinit_decoder(avcd_decoder* d) {
  if (d == nullptr) return;
  if (avcd_state* s = d->state) {
    avcodec_free_context(&s->context);
    av_packet_free(&s->packet);
    av_frame_free(&s->frame);
    delete s;
  }
  delete d;
}

avcd_slice_decoder* avcd_init_slice_decoder(avcd_decoder* d) {
  if (d == nullptr) return nullptr;
  auto* slice = new (std::nothrow) avcd_slice_decoder{d};
  if (slice != nullptr) d->state->sliceDecoders += 1;
  return slice;
}

void avcd_deinit_slice_decoder(avcd_slice_decoder* slice) { delete slice; }

int32_t avcd_set_parameter(avcd_decoder* d, const uint8_t* nal, uint32_t size) {
  if (d == nullptr || nal == nullptr || size == 0) return 0;
  avcd_state* s = d->state;
  const int type = nal[0] & 0x1F;
  if (type == 15 || type == 20) return 1;  // MVC: base view only
  // These begin the next access unit when they follow a slice.
  const bool startsUnit =
      type == 9 || type == 6 || type == 7 || type == 8 || (type >= 14 && type <= 18);
  if (type == 9 || (startsUnit && s->unitHasSlice)) SendUnit(d);
  Append(s, nal, size);
  return 1;
}

int32_t avcd_decode_slice(avcd_slice_decoder* slice, const uint8_t* nal, uint32_t size) {
  return TakeSlice(slice, nal, size);
}

int32_t avcd_decode_slice_header(avcd_slice_decoder* slice, const uint8_t* nal, uint32_t size) {
  return TakeSlice(slice, nal, size);
}

// libavcodec's own threads decode the gathered unit; nothing is left here.
int32_t avcd_decode_slice_body(avcd_slice_decoder*) { return 1; }

void avcd_flush_decoder(avcd_decoder* d) {
  if (d == nullptr) return;
  avcd_state* s = d->state;
  SendUnit(d);
  if (s->context == nullptr) return;
  if (avcodec_send_packet(s->context, nullptr) == 0) OutputFrames(d);
  // Drained: a reset lets a new sequence decode.
  avcodec_flush_buffers(s->context);
}

int32_t avcd_decodes_dependent_view(const avcd_decoder*) { return 0; }

}  // extern "C"
