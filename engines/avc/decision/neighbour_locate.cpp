// Neighbouring locations for frame and field pictures and MBAFF frames.
#include "decision/neighbour_locate.h"

#include "picture/picture_encoder.h"

avce_nb_loc avce_locate_neighbour(const avce_picture_encoder* pe, int32_t xn, int32_t yn,
                                  int32_t max_w, int32_t max_h) {
  const avce_mb_context& c = pe->mb_ctx;
  const int32_t mx = c.blk_x >> 2, my = c.blk_y >> 2;
  if (yn >= max_h || (xn >= max_w && yn >= 0)) return {nullptr, 0, 0, 0};
  const bool inside_x = xn >= 0 && xn < max_w;
  const int32_t dx = xn < 0 ? -1 : xn >= max_w ? 1 : 0;
  if (!pe->mbaff) {
    if (yn >= 0 && inside_x) return avce_nb_at(c.cur, mx, my, yn);
    avce_mb_info* mb = yn >= 0 ? c.left : dx < 0 ? c.top_left : dx > 0 ? c.top_right : c.top;
    return avce_nb_at(mb, mx + dx, my + (yn < 0 ? -1 : 0), (yn + max_h) % max_h);
  }
  // MBAFF: pairs of macroblocks; rows 2p and 2p + 1 of the maps.
  const bool cur_frame = !pe->mb.field;
  const bool cur_top = (my & 1) == 0;
  const int32_t pair_row = my & ~1;  // map row of the top macroblock of the own pair
  if (yn >= 0 && inside_x) return avce_nb_at(c.cur, mx, my, yn);
  if (yn >= 0) {  // left pair
    avce_mb_info* a = c.left;
    if (!a) return {nullptr, 0, 0, 0};
    const bool x_frame = !a->field;
    int32_t bottom, ym;
    if (cur_frame) {
      if (x_frame) {
        bottom = cur_top ? 0 : 1;
        ym = yn;
      } else {
        bottom = yn & 1;
        ym = cur_top ? yn >> 1 : (yn + max_h) >> 1;
      }
    } else if (x_frame) {
      const int32_t y2 = (yn << 1) + (cur_top ? 0 : 1);
      bottom = y2 >= max_h ? 1 : 0;
      ym = y2 - bottom * max_h;
    } else {
      bottom = cur_top ? 0 : 1;
      ym = yn;
    }
    return avce_nb_at(a + bottom, mx - 1, pair_row + bottom, ym);
  }
  // Above: the pairs above (B, C, D), or for the left-above sample of a
  // bottom frame macroblock the left pair.
  if (cur_frame && !cur_top) {
    if (dx > 0) return {nullptr, 0, 0, 0};
    if (dx == 0) return avce_nb_at(c.cur - 1, mx, pair_row, (yn + max_h) % max_h);
    // Beside a field pair the sample above-left of a bottom frame
    // macroblock is row 15 of the pair: the bottom field's middle row.
    avce_mb_info* a = c.left;
    if (!a) return {nullptr, 0, 0, 0};
    if (a->field) return avce_nb_at(a + 1, mx - 1, pair_row + 1, (yn + max_h) >> 1);
    return avce_nb_at(a, mx - 1, pair_row, (yn + max_h) % max_h);
  }
  avce_mb_info* x = dx < 0 ? c.top_left : dx > 0 ? c.top_right : c.top;
  if (!x) return {nullptr, 0, 0, 0};
  int32_t bottom = 1, ym = yn;
  if (!cur_frame && cur_top) {
    if (x->field) {
      bottom = 0;
    } else {
      ym = 2 * yn;
    }
  }
  return avce_nb_at(x + bottom, mx + dx, pair_row - 2 + bottom, (ym + max_h) % max_h);
}
