// Block matching on the eighth-resolution planes and the scene analysis
// built on it.
#include <algorithm>

#include "avce_encoder.h"
#include "input/analysis.h"
#include "support/avce_routines.h"

// Measures how badly a picture matches an earlier one and turns that into scene-cut marks and
// complexity figures. The block match lays four blocks around the centre of the eighth-resolution
// plane, tries every displacement in a small range and reports a ratio and a difference, both 0
// when there is nothing to match. The scene analysis feeds these to the cut rule and the
// complexity formula. It reads the previous picture's planes and cut ratio, so pictures have to be
// analysed in order, after their reduced planes are built.
int32_t avce_block_match(const avce_plane_set* reference, const avce_plane_set* current,
                         int32_t* ratio, int32_t* difference) {
  *ratio = 0;
  *difference = 0;
  const int32_t w8 = current->width / 8, h8 = current->height / 8;
  const int32_t cx = w8 / 2, cy = h8 / 2;
  // At 352x288 the plane is 44x36, the centre (22, 18), each block 16x13 and the range 2 either
  // way, which stays inside the plane.
  const int32_t bw = (3 * cx / 4) & ~7, bh = 3 * cy / 4;
  // Pictures under 176 samples wide or 32 rows have no block to match.
  if (bw <= 0 || bh <= 0 || !reference->eighth_res || !current->eighth_res) return 1;
  const int32_t rx = cx / 8, ry = cy / 8;
  const avce_sad_block_fn sad = avce_rt().analysis.sad;
  const int32_t cp = current->eighth_res_pitch, rp = reference->eighth_res_pitch;
  const int32_t bx[4] = {cx - bw, cx, cx - bw, cx}, by[4] = {cy - bh, cy - bh, cy, cy};
  int64_t smin = 0, smax = 0;
  for (int b = 0; b < 4; ++b) {
    const uint8_t* cur = current->eighth_res + by[b] * cp + bx[b];
    uint32_t lo = 10000000, hi = 0;
    for (int32_t dy = -ry; dy <= ry; ++dy)
      for (int32_t dx = -rx; dx <= rx; ++dx) {
        const uint32_t s =
            sad(cur, cp, reference->eighth_res + (by[b] + dy) * rp + bx[b] + dx, rp, bw, bh);
        lo = std::min(lo, s);
        hi = std::max(hi, s);
      }
    smin += lo;
    smax += hi;
  }
  // The added 10 keeps the divisor above zero when every sum is 0. Best sums of 700 against worst
  // sums of 990 give a ratio of 70.
  smax += 10;
  *ratio = int32_t(100 * smin / smax);
  *difference = int32_t((smin / bw) * 100 / bh);
  return 0;
}

bool avce_is_scene_cut(int32_t ratio, int32_t previous_ratio) {
  return ratio >= 70 || (ratio >= 60 && ratio - previous_ratio >= 30);
}

namespace {

int32_t complexity_of(int32_t activity, int32_t difference) {
  return 100 + int32_t(int64_t(activity) * difference / 100);
}

}  // namespace

void avce_analyse_scene(const avce_encoder* e, avce_input_picture* p) {
  const bool interlaced = !e->sps.frame_mbs_only_flag;
  const avce_plane_set* first = e->top_field_first ? p->top : p->bottom;
  const avce_plane_set* second = e->top_field_first ? p->bottom : p->top;
  int32_t r = 0, d = 0;
  p->cut_spare = 0;
  if (p->frame_index == 0 || !p->prev) {
    // The next picture is compared with this 80, so a ratio of 60 to 69 there cannot count as a
    // rise of 30.
    p->cut_ratio = 80;
    p->cut_detected = 1;
    p->scene_cut = 1;
    p->complexity = 0;
    p->same_parity = p->same_parity2 = 0;
    p->complexity2 = 0;
    if (interlaced) {
      avce_block_match(first, second, &r, &d);
      p->complexity2 = complexity_of(p->activity2, d);
    }
    return;
  }
  const avce_input_picture* q = p->prev;
  if (!interlaced) {
    avce_block_match(q->frame, p->frame, &r, &d);
    p->cut_ratio = r;
    p->difference = d;
    p->complexity = p->complexity2 = complexity_of(p->activity, d);
    p->same_parity = p->same_parity2 = 0;
  } else {
    const avce_plane_set* q_first = e->top_field_first ? q->top : q->bottom;
    const avce_plane_set* q_second = e->top_field_first ? q->bottom : q->top;
    int32_t r1, d1, r2, d2, r3, d3, r4, d4;
    avce_block_match(q_second, first, &r1, &d1);
    avce_block_match(q_first, first, &r2, &d2);
    avce_block_match(first, second, &r3, &d3);
    avce_block_match(q_second, second, &r4, &d4);
    p->complexity = complexity_of(p->activity, std::min(d1, d2));
    p->same_parity = d2 <= d1 ? 1 : 0;
    p->complexity2 = complexity_of(p->activity2, std::min(d3, d4));
    p->same_parity2 = d4 <= d3 ? 1 : 0;
    // Both matches are against the previous picture's second field. Taking the smaller means both
    // fields have to match badly for a cut: 75 and 40 give 40.
    p->difference = std::min(d1, d4);
    p->cut_ratio = std::min(r1, r4);
  }
  const bool cut = avce_is_scene_cut(p->cut_ratio, q->cut_ratio);
  p->cut_detected = cut ? 1 : 0;
  p->scene_cut = cut ? 1 : 0;
}
