// The planes of a plane set that the motion search and the scene analysis
// read, built once and on demand.
#include <algorithm>
#include <cstring>

#include "input/picture.h"
#include "input/planes.h"

// Derives from a padded luma plane the smaller planes for coarse matching and the three
// half-sample planes. Borders are filled first, since the 2x2 means read them; the border then
// shrinks with each level, from 16 samples to 8, 4 and 2. The half-resolution plane has its local
// mean removed, and the quarter and eighth planes are built from that result. Planes already in
// the set are reused, and a failed allocation returns 1. The preparation step runs all this under
// each set's lock.
int32_t avce_build_reduced_planes(avce_plane_set* s) {
  if (!s || !s->padded) return 1;
  const int32_t w = s->width, h = s->height;
  avce_pad_plane(s->padded, s->padded_pitch, w, h, 16);
  const avce_plane_form hf = avce_form_half(w, h);
  int32_t tp = 0;
  uint8_t* tmp = avce_plane_alloc_form(hf, &tp);
  if (!tmp) return 1;
  // The half-resolution means cover the picture and the whole 16-sample
  // border: 8 samples of border at half resolution.
  const int32_t hw = (w >> 1) + 16, hh = (h >> 1) + 16;
  avce_box_means(tmp - 8 * tp - 8, tp, s->padded - 16 * s->padded_pitch - 16, s->padded_pitch, hw,
                 hh);
  if (!s->half_res) s->half_res = avce_plane_alloc_form(hf, &s->half_res_pitch);
  if (!s->half_res) {
    avce_plane_free_form(&tmp, hf, tp);
    return 1;
  }
  // The origins passed are the border's outer corner, so border samples count in the windows and
  // clipping happens only at the border's outer edge.
  avce_remove_local_mean(s->half_res - 8 * s->half_res_pitch - 8, s->half_res_pitch,
                         tmp - 8 * tp - 8, tp, hw, hh);
  avce_plane_free_form(&tmp, hf, tp);

  const avce_plane_form qf = avce_form_quarter(w, h);
  if (!s->quarter_res) s->quarter_res = avce_plane_alloc_form(qf, &s->quarter_res_pitch);
  if (!s->quarter_res) return 1;
  avce_box_means(s->quarter_res - 4 * s->quarter_res_pitch - 4, s->quarter_res_pitch,
                 s->half_res - 8 * s->half_res_pitch - 8, s->half_res_pitch, (w >> 2) + 8,
                 (h >> 2) + 8);
  const avce_plane_form ef = avce_form_eighth(w, h);
  if (!s->eighth_res) s->eighth_res = avce_plane_alloc_form(ef, &s->eighth_res_pitch);
  if (!s->eighth_res) return 1;
  avce_box_means(s->eighth_res - 2 * s->eighth_res_pitch - 2, s->eighth_res_pitch,
                 s->quarter_res - 4 * s->quarter_res_pitch - 4, s->quarter_res_pitch, (w >> 3) + 4,
                 (h >> 3) + 4);
  return 0;
}

int32_t avce_build_half_sample_planes(avce_plane_set* s) {
  if (!s || !s->padded) return 1;
  // The searches address all four phase planes with the luma's pitch, and
  // a field's luma keeps the pitch of the frame it is interleaved in: the
  // half-sample planes take that pitch too.
  avce_plane_form f = avce_form_padded16(s->width, s->height);
  // A field of a 720-wide frame can have a luma pitch of 1504, twice the 752 its own padded width
  // needs.
  f.width = std::max(f.width, s->padded_pitch);
  avce_plane_ref planes[4] = {{s->padded, s->padded_pitch}, {}, {}, {}};
  uint8_t** slots[3] = {&s->half_h, &s->half_v, &s->half_c};
  int32_t* pitches[3] = {&s->half_h_pitch, &s->half_v_pitch, &s->half_c_pitch};
  for (int i = 0; i < 3; ++i) {
    if (!*slots[i]) *slots[i] = avce_plane_alloc_form(f, pitches[i]);
    if (!*slots[i]) {
      // All three planes go, or none: the preparation step tests only half_h to decide whether the
      // set is there.
      for (int j = 0; j < 3; ++j) avce_plane_free_form(slots[j], f, *pitches[j]);
      return 1;
    }
    planes[i + 1] = {*slots[i], *pitches[i]};
  }
  if (avce_half_sample_planes(planes, s->width, s->height, s->luma_max, 16)) {
    for (int j = 0; j < 3; ++j) avce_plane_free_form(slots[j], f, *pitches[j]);
    return 1;
  }
  return 0;
}

void avce_prepare_search_planes(avce_plane_set* const* list, int32_t last) {
  for (int32_t i = 0; i <= last; ++i) {
    avce_plane_set* s = list[i];
    if (!s) continue;
    sys_lock_enter(s->lock);
    // A set that has only a view gets its own padded copy, because the view need not have the
    // border the filters read.
    if (!s->padded && s->view) {
      const avce_plane_form f = avce_form_padded16(s->width, s->height);
      int32_t pitch = 0;
      uint8_t* p = avce_plane_alloc_form(f, &pitch);
      if (p) {
        for (int32_t y = 0; y < s->height; ++y)
          std::memcpy(p + y * pitch, s->view + y * s->view_pitch, size_t(s->width));
        // The block is kept by its first row, which lies before the origin by the top and left
        // margins.
        s->luma_block = p - f.top * pitch - f.left;
        s->padded_pitch = pitch;
        // This has to be set before the build below, which returns 1 at once without a padded
        // plane.
        s->padded = p;
        avce_build_reduced_planes(s);
      }
    }
    sys_lock_leave(s->lock);
  }
  // The bound is inclusive, and a negative one means an empty list. Only the last entry gets
  // half-sample planes.
  if (last < 0 || !list[last]) return;
  avce_plane_set* s = list[last];
  sys_lock_enter(s->lock);
  if (!s->half_h && s->padded) avce_build_half_sample_planes(s);
  sys_lock_leave(s->lock);
}
