/*
 * Produces the test pictures and plays the part of the slice coder, so rate control runs against
 * sizes that follow a known law. Both entry points reach their settings through the encoder's user
 * pointer, which must be set before the first picture. Noise and texture come from a hash of
 * picture, position and pass, so they repeat from run to run. Each finished pass leaves one record
 * in a log shared by the picture encoders under a mutex, which tests read back in order.
 */
#include "synthetic_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "avce_encoder.h"
#include "input/picture.h"
#include "picture/picture_encoder.h"
#include "picture/slice_output.h"
#include "ratecontrol/rate_control.h"

namespace avce_rc_test {

namespace {

uint32_t mix(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Counts the cuts at or before index, so their order is free: with cuts 20 and 40, frame 40 is in
// scene 2.
int32_t scene_of(const Synthetic* s, int32_t index) {
  int32_t scene = 0;
  for (int32_t c : s->cuts)
    if (index >= c) ++scene;
  return scene;
}

int32_t activity_of(const avce_picture_encoder* pe, int32_t address) {
  const uint16_t* w = pe->input->mb_activity + 8 * std::min(address, pe->frame_mb_count - 1);
  return 4 * std::min({w[0], w[1], w[2], w[3]});
}

}  // namespace

int32_t synthetic_input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  auto* s = static_cast<Synthetic*>(e->user);
  if (index >= s->frames) return 0;
  const int32_t scene = scene_of(s, index);
  // Each scene has its own texture strength and drifts sideways.
  const int32_t amplitude = 12 + 10 * (scene % 4);
  // Texture cells are 2x2 samples, so the picture moves left by exactly one cell per frame.
  const int32_t shift = 2 * index;
  for (int32_t y = 0; y < s->height; ++y)
    for (int32_t x = 0; x < s->width; ++x) {
      int32_t v = 128;
      if (s->content == Content::black) v = 16;
      if (s->content == Content::textured) {
        const uint32_t h = mix(uint32_t(scene), uint32_t((x + shift) / 2), uint32_t(y / 2));
        v = 128 + int32_t(h % uint32_t(2 * amplitude + 1)) - amplitude;
        if (s->grain) {
          // Grain no motion predicts: every frame costs bits at any QP.
          const uint32_t g = mix(uint32_t(index) + 0x1000u, uint32_t(x), uint32_t(y));
          // The sum is not clamped: texture reaches 170 at most, so grain must not exceed 85.
          v += int32_t(g % uint32_t(2 * s->grain + 1)) - s->grain;
        }
      }
      planes[0][y * e->luma_pitch + x] = uint8_t(v);
    }
  for (int p = 1; p < 3; ++p)
    for (int32_t y = 0; y < s->height / 2; ++y)
      std::memset(planes[p] + y * e->chroma_pitch, 128, size_t(s->width / 2));
  return 1;
}

int32_t synthetic_slice(avce_picture_encoder* pe, int32_t first_mb) {
  auto* s = static_cast<Synthetic*>(pe->encoder->user);
  const int32_t count = pe->mb_count;
  // With two slices and 300 macroblocks, the calls cover 0..149 and then 150..299.
  const int32_t end = s->slices == 2 && first_mb < count / 2 ? count / 2 : count;
  const int32_t pass = pe->rc.rc_pass;
  const double k = std::pow(std::max(pe->rc.field_complexity, 50), s->exponent);
  const double c = s->c[pe->slice_type];
  const int64_t scripted = s->script ? s->script(pe, pass) : -1;
  int64_t bits = 0;
  int64_t qp_sum = 0;
  int32_t qp_min = 99, qp_max = -99;
  for (int32_t a = first_mb; a < end; ++a) {
    // Rate control sees the bits spent so far in this slice before it gives the QP, and the result
    // only afterwards.
    rc_checkpoint(pe, a, bits, a == first_mb);
    pe->rc.rc_activity = a == first_mb ? 2700 : activity_of(pe, a);
    const int32_t qp = rc_mb_qp_get(pe, a, bits);
    int64_t mb_bits;
    if (scripted >= 0) {
      // Differences of a running total, so rounding loses nothing: 1000 bits over 300 macroblocks
      // go 3, 3, 4 and sum to 1000.
      mb_bits = scripted * (a + 1) / count - scripted * a / count;
    } else {
      const uint32_t h = mix(uint32_t(pe->coding_count), uint32_t(a), uint32_t(pass));
      const double n = 1 + s->noise * (double(h) / 4294967296.0 * 2 - 1);
      // Six QP steps halve the size: c 30, complexity 50 and exponent 0.7 give 28 bits at QP 24
      // and 14 at QP 30, before noise.
      mb_bits = std::max<int64_t>(1, int64_t(c * k * std::exp2(-qp / 6.0) * n));
    }
    bits += mb_bits;
    rc_mb_coded(pe, qp, mb_bits);
    qp_sum += qp;
    qp_min = std::min(qp_min, qp);
    qp_max = std::max(qp_max, qp);
    avce_mb_info& m = pe->mb_info[a];
    std::memset(&m, 0, sizeof(m));
    m.mb_type = 0xC0;
  }
  // Bytes that need no emulation prevention, so the access unit carries
  // exactly what was spent.
  const int32_t bytes = int32_t(std::max<int64_t>((bits + 7) / 8, 1));
  avce_slice_output* out = avce_slice_output_add(pe, bytes);
  if (!out) return -2;
  std::memset(out->part[0].bw.buffer, 0x5A, size_t(bytes));
  out->part[0].bw.byte_pos = bytes;
  // Reports the size after rounding up to bytes: 1001 bits count as 1008.
  rc_slice_end(pe, 8 * int64_t(bytes));
  pe->mbs_coded += end - first_mb;
  {
    std::lock_guard<std::mutex> hold(s->m);
    PassRecord& r = s->open[pe];
    if (first_mb == 0) {
      r = PassRecord{};
      r.coding_count = pe->coding_count;
      r.pass = pass;
      r.slice_type = pe->slice_type;
      r.qp_min = 99;
      r.qp_max = -99;
      avce_rate_control* rc = pe->encoder->rate_model;
      // Taken while s->m is held, so no code may take the two locks in the opposite order.
      std::lock_guard<std::mutex> model(rc->lock);
      r.intra_model_learned = rc->model_valid[avce_code_intra];
      r.reset = pe->rc.reset;
      r.target = pe->rc.rc_target;
      r.max = pe->rc.rc_max;
      r.min = pe->rc.rc_min;
      r.complexity = pe->rc.field_complexity;
    }
    r.bits += 8 * int64_t(bytes);
    r.qp_sum += qp_sum;
    r.qp_min = std::min(r.qp_min, qp_min);
    r.qp_max = std::max(r.qp_max, qp_max);
    // Only the last slice completes the record; a pass that fails earlier is never logged.
    if (end == count) s->log.push_back(r);
  }
  return end < count ? end : -1;
}

std::vector<PassRecord> sorted_log(Synthetic* s) {
  std::lock_guard<std::mutex> hold(s->m);
  std::vector<PassRecord> v = s->log;
  std::sort(v.begin(), v.end(), [](const PassRecord& a, const PassRecord& b) {
    return a.coding_count != b.coding_count ? a.coding_count < b.coding_count : a.pass < b.pass;
  });
  return v;
}

}  // namespace avce_rc_test
