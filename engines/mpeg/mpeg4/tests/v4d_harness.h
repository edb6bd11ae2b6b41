/*
 * decodeAll copies the stream piece by piece into the decoder's input buffer and turns each
 * picture it gets back into a Frame that owns its data. In Callback mode onInput and onPicture do
 * this through a thread-local Feed; in Suspend mode the loop does it itself around v4d_decode.
 * Pictures are released right after packing, so the returned frames outlive the instance.
 */
#pragma once
// Test helpers: a whole stream through the decoder in one of its input
// modes, the pictures collected as packed 4:2:0 frames with their times.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mpeg4/v4d.h"

namespace v4d_test {

struct Frame {
  int width = 0, height = 0;
  int64_t time = 0;
  int type = 0;
  int fcode_forward = 0, fcode_backward = 0;
  int warp[4][2] = {};       // the trajectory's codes as read
  std::vector<uint8_t> yuv;  // width x height luma, then Cb, Cr
  std::vector<uint8_t> errors;
  int mb_cols = 0;
  std::vector<v4c_macroblock> mbs;  // the records as decoded
};

inline Frame packFrame(const v4c_picture* p) {
  Frame f;
  f.width = p->width, f.height = p->height, f.time = p->time, f.type = p->coding_type;
  f.fcode_forward = p->fcode_forward, f.fcode_backward = p->fcode_backward;
  for (int k = 0; k < 4; ++k) f.warp[k][0] = p->warp_du[k], f.warp[k][1] = p->warp_dv[k];
  // At most 256 entries are copied, even when packet_count is higher.
  f.errors.assign(p->packet_errors,
                  p->packet_errors + (p->packet_count < 256 ? p->packet_count : 256));
  f.mb_cols = p->mb_cols;
  if (p->mbs) f.mbs.assign(p->mbs, p->mbs + p->mb_count);
  // Without a luma plane the frame keeps its header fields and records, but yuv stays empty.
  if (!p->y) return f;
  // Chroma sizes round up: a 17x17 picture has 9x9 chroma, so yuv holds 289 + 2 * 81 = 451 bytes.
  const int cw = (p->width + 1) / 2, ch = (p->height + 1) / 2;
  f.yuv.resize(size_t(p->width) * p->height + 2 * size_t(cw) * ch);
  uint8_t* o = f.yuv.data();
  for (int y = 0; y < p->height; ++y, o += p->width)
    std::memcpy(o, p->y + intptr_t(y) * p->luma_stride, size_t(p->width));
  for (const uint8_t* plane : {p->cb, p->cr})
    for (int y = 0; y < ch; ++y, o += cw)
      std::memcpy(o, plane + intptr_t(y) * p->chroma_stride, size_t(cw));
  return f;
}

struct Feed {
  const std::vector<uint8_t>* bytes;
  size_t at = 0, chunk = 1 << 30;
  std::vector<Frame> frames;
};

inline Feed*& currentFeed() {
  static thread_local Feed* f = nullptr;
  return f;
}

// input_count comes in as the room at input_at and goes out as the bytes supplied. With 10 bytes
// left, a chunk of 4 and room for 3, it copies 3; once the stream is used up it reports 0.
inline void onInput(v4d_instance* inst) {
  Feed* f = currentFeed();
  size_t n = f->bytes->size() - f->at;
  if (n > f->chunk) n = f->chunk;
  if (n > size_t(inst->input_count)) n = size_t(inst->input_count);
  if (n) std::memcpy(inst->input_at, f->bytes->data() + f->at, n);
  f->at += n;
  inst->input_count = int32_t(n);
}

inline void onPicture(v4d_instance*, v4c_picture* p) {
  currentFeed()->frames.push_back(packFrame(p));
  v4c_release(p);
}

enum class Mode { Callback, Suspend };

// Decodes all of bytes; chunk is the largest piece given at a time. With
// Suspend the default picture list is used.
inline std::vector<Frame> decodeAll(const std::vector<uint8_t>& bytes, Mode mode,
                                    size_t chunk = 1 << 30, int* steps_out = nullptr) {
  Feed feed;
  feed.bytes = &bytes;
  feed.chunk = chunk;
  // Set before v4d_initialize and cleared after v4d_deinitialize, because the callbacks
  // dereference it unchecked.
  currentFeed() = &feed;
  v4d_params params{};
  if (mode == Mode::Callback) {
    params.input = onInput;
    params.picture_out = onPicture;
  }
  v4d_instance* inst = v4d_initialize(&params);
  int steps = 0;
  // The bound ends the loop even if io_end never appears.
  for (; steps < 100000000; ++steps) {
    if (mode == Mode::Suspend) {
      size_t n = bytes.size() - feed.at;
      if (n > chunk) n = chunk;
      if (n > size_t(inst->input_count)) n = size_t(inst->input_count);
      if (n) std::memcpy(inst->input_at, bytes.data() + feed.at, n);
      feed.at += n;
      inst->input_count = int32_t(n);
    }
    v4d_decode(inst);
    for (int i = 0; i < inst->list_count; ++i) {
      feed.frames.push_back(packFrame(inst->list[i]));
      v4c_release(inst->list[i]);
    }
    inst->list_count = 0;
    if (inst->flags & io_end) break;
  }
  v4d_deinitialize(inst);
  currentFeed() = nullptr;
  // The call that raises io_end is not counted: ending on the third call gives 2.
  if (steps_out) *steps_out = steps;
  return feed.frames;
}

}  // namespace v4d_test
