#pragma once
// Handles fed by a scripted input callback, for the input stage's tests.
#include <cstring>
#include <functional>
#include <vector>

#include "avce_api.h"
#include "input/queue.h"
#include "tests/record.h"

namespace avce_input_test {

// What the callback writes: a sample value per (frame, plane, x, y), and
// the index at which the input ends (-1: never before `frames`).
struct Script {
  int32_t frames = 40;
  std::function<uint8_t(int32_t frame, int32_t plane, int32_t x, int32_t y)> sample =
      [](int32_t f, int32_t plane, int32_t x, int32_t y) {
        return uint8_t(f * 7 + plane * 50 + x * 3 + y * 5);
      };
  std::function<void(int32_t frame)> before;  // runs first in the callback (may block)
  std::vector<int32_t> pitches;               // luma pitch seen by each call
};

inline int32_t scripted_input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  auto* s = static_cast<Script*>(e->user);
  if (s->before) s->before(index);
  if (index >= s->frames) return 0;
  s->pitches.push_back(e->luma_pitch);
  for (int32_t y = 0; y < e->height; ++y)
    for (int32_t x = 0; x < e->width; ++x)
      planes[0][y * e->luma_pitch + x] = s->sample(index, 0, x, y);
  if (planes[1])
    for (int c = 1; c < 3; ++c)
      for (int32_t y = 0; y < e->chroma_height; ++y)
        for (int32_t x = 0; x < e->chroma_width; ++x)
          planes[c][y * e->chroma_pitch + x] = s->sample(index, c, x, y);
  return 1;
}

inline avce_encoder_param record(int32_t width, int32_t height, int32_t interlace) {
  avce_encoder_param p = avce_test::base_record();
  p.width = width;
  p.height = height;
  p.interlace = interlace;
  p.input_picture = scripted_input;
  p.field_coding = -1;
  return p;
}

// A handle whose callback plays `script`.
struct Fed {
  avce_encoder* e = nullptr;
  Fed(avce_encoder_param p, Script* script) {
    e = avce_init_encoder(&p);
    if (e) e->user = script;
  }
  ~Fed() { avce_deinit_encoder(e); }
  Fed(const Fed&) = delete;
  Fed& operator=(const Fed&) = delete;
  avce_input_queue* q() const { return e->input_queue; }
  // The pictures of the current batch in coding order.
  std::vector<avce_input_picture*> batch() const {
    return {q()->coding_order, q()->coding_order + e->batch_size};
  }
  // What the coding core does once it has coded a batch: drop the batch's
  // references (two for a field-coded frame).
  void finish_batch() const {
    for (avce_input_picture* p : batch()) {
      if (p->field_coded == 1) avce_picture_release(p);
      avce_picture_release(p);
    }
  }
};

}  // namespace avce_input_test
