#include "picture/batch_release.h"

#include "avce_encoder.h"
#include "input/queue.h"

void avce_drop_unheaded_pictures(avce_encoder* e) {
  // A batch cut by someone else is theirs to let go.
  if (!e->input_queue || !e->headers_batch) return;
  // A field-coded frame holds one hold for each field not yet coded.
  for (int32_t f = e->batch_field; f < 2 * e->batch_size; f = (f / 2 + 1) * 2) {
    avce_input_picture* in = e->input_queue->coding_order[f / 2];
    const int32_t holds = in->field_coded == 1 ? 2 - (f & 1) : 1;
    for (int32_t h = 0; h < holds; ++h) avce_picture_release(in);
  }
  if (e->batch_size > 0) e->batch_field = 2 * e->batch_size;
}
