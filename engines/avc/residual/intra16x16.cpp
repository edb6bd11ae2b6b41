// Intra 16x16 predictions and mode choice.
#include "residual/intra16x16.h"

#include <climits>
#include <cstring>

#include "kernels/dist_select.h"
#include "picture/picture_encoder.h"
#include "support/avce_routines.h"

namespace {

// Builds the four 16x16 luma predictions from the samples above and to the left of a macroblock,
// and picks the cheapest. Every path first turns the macroblock's availability bytes into three
// flags, which decide the modes that may read their neighbours. Choosing fills the candidate
// buffers, measures each against the source and stores the winning mode, which intra16x16_predict
// later reads to write the final prediction, so the mode must be set by then. The SAD path reports
// costs per mode and stores no choice.
struct Avail {
  bool left, top, corner;
};

Avail avail_of(const avce_picture_encoder* pe) {
  const uint8_t* a = pe->mb.intra_avail;
  // Both halves of the left column: they may come from two macroblocks.
  return {(a[0] & a[2] & 1) != 0, (a[4] & 2) != 0, (a[4] & 1) != 0};
}

// Sums the left column while filling the rows, so that a DC prediction made next needs no second
// read of it.
void horizontal(uint8_t* dst, const uint8_t* p, int32_t s, int32_t* sum) {
  int32_t l = 0;
  for (int y = 0; y < 16; ++y) {
    std::memset(dst + 16 * y, p[y * s - 1], 16);
    l += p[y * s - 1];
  }
  *sum = l;
}

// Each slope sums differences across the centre, weighted by distance; at k = 7 both reach the
// corner sample, so all three neighbours must exist. A top row rising by 1 per sample gives h = 2
// x 204 = 408 and b = 2072 >> 6 = 32, one sample step in units of 1/32.
void plane(uint8_t* dst, const uint8_t* p, int32_t s) {
  int32_t h = 0, v = 0;
  for (int k = 0; k < 8; ++k) {
    const int32_t t_lo = k == 7 ? p[-s - 1] : p[-s + 6 - k];
    const int32_t l_lo = k == 7 ? p[-s - 1] : p[(6 - k) * s - 1];
    h += (k + 1) * (p[-s + 8 + k] - t_lo);
    v += (k + 1) * (p[(8 + k) * s - 1] - l_lo);
  }
  const int32_t b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
  // Moves the origin from sample (7, 7) to (0, 0); the + 1 inside the factor 16 is the rounding
  // term of the final shift by 5.
  const int32_t base = 16 * (p[15 * s - 1] + p[-s + 15] + 1) - 7 * (b + c);
  avce_rt().intra.plane16(dst, base, b, c);
}

int32_t sum_top(const uint8_t* p, int32_t s) {
  int32_t t = 0;
  for (int x = 0; x < 16; ++x) t += p[-s + x];
  return t;
}
int32_t sum_left(const uint8_t* p, int32_t s) {
  int32_t l = 0;
  for (int y = 0; y < 16; ++y) l += p[y * s - 1];
  return l;
}

// A sum is read only when its side is available, so callers may pass 0 otherwise. With t = 1600
// and l = 1616 the result is 3232 >> 5 = 101.
int32_t dc_value(const avce_picture_encoder* pe, const Avail& a, int32_t t, int32_t l) {
  if (a.left && a.top) return (t + l + 16) >> 5;
  if (a.top) return (t + 8) >> 4;
  if (a.left) return (l + 8) >> 4;
  return pe->luma_mid;
}

}  // namespace

int32_t intra16x16_pred_vertical(uint8_t* dst, const uint8_t* top) {
  return avce_rt().intra.vertical16(dst, top);
}

void intra16x16_plane_fill(uint8_t* dst, int32_t base, int32_t b, int32_t c) {
  avce_rt().intra.plane16(dst, base, b, c);
}

void intra16x16_predict_all(avce_picture_encoder* pe, uint8_t flags[4], const uint8_t* p,
                            int32_t s) {
  const Avail a = avail_of(pe);
  int32_t t = 0, l = 0;
  // The vertical kernel's return value serves as the top row's sum, so this and the horizontal
  // fill must precede the DC fill.
  if (a.top) t = intra16x16_pred_vertical(pe->intra16x16_pred[0], p - s);
  if (a.left) horizontal(pe->intra16x16_pred[1], p, s, &l);
  std::memset(pe->intra16x16_pred[2], dc_value(pe, a, t, l), 256);
  const bool pl = a.left && a.top && a.corner;
  if (pl) plane(pe->intra16x16_pred[3], p, s);
  flags[0] = a.top;
  flags[1] = a.left;
  flags[2] = 1;
  flags[3] = pl;
}

void intra16x16_predict(avce_picture_encoder* pe, const uint8_t* p, int32_t s) {
  const Avail a = avail_of(pe);
  switch (pe->mb.intra16x16_mode) {
    case 0:
      if (a.top) intra16x16_pred_vertical(pe->pred_y, p - s);
      break;
    case 1:
      if (a.left) {
        int32_t l;
        horizontal(pe->pred_y, p, s, &l);
      }
      break;
    case 2:
      std::memset(pe->pred_y,
                  dc_value(pe, a, a.top ? sum_top(p, s) : 0, a.left ? sum_left(p, s) : 0), 256);
      break;
    case 3:
      if (a.left && a.top && a.corner) plane(pe->pred_y, p, s);
      break;
    default:
      break;
  }
}

void intra16x16_sads(avce_picture_encoder* pe, int32_t sad[4], const uint8_t* p, int32_t s) {
  const Avail a = avail_of(pe);
  // Missing neighbours read as zeros; their modes are marked unavailable.
  alignas(16) uint8_t top[16] = {}, left[16] = {};
  int32_t t = 0, l = 0;
  if (a.top) {
    std::memcpy(top, p - s, 16);
    t = sum_top(p, s);
  }
  if (a.left)
    for (int y = 0; y < 16; ++y) l += left[y] = p[y * s - 1];
  int32_t vhd[3];
  // One call measures vertical, horizontal and DC together; results for missing sides are replaced
  // by INT_MAX below.
  avce_rt().intra.sad16x16_vhd(pe->src_y, top, left, dc_value(pe, a, t, l), vhd);
  sad[0] = a.top ? vhd[0] : INT_MAX;
  sad[1] = a.left ? vhd[1] : INT_MAX;
  sad[2] = vhd[2];
  sad[3] = INT_MAX;
  if (a.left && a.top && a.corner) {
    plane(pe->intra16x16_pred[3], p, s);
    sad[3] = avce_rt().block.sad_blk_16x16(pe->src_y, pe->intra16x16_pred[3]);
  }
}

int32_t intra16x16_choose(avce_picture_encoder* pe) {
  const int32_t e = pe->intra_effort[2];
  const bool from_source = (e & 0x20) != 0;
  const avce_mb_planes& at = from_source ? pe->src_at_mb : pe->rec_at_mb;
  uint8_t flags[4];
  intra16x16_predict_all(pe, flags, at.p[0], at.stride[0]);
  const bool transform = !from_source && e == 0x42;
  int32_t best = INT_MAX, mode = 2;
  for (int m = 0; m < 4; ++m) {
    if (!flags[m]) continue;
    const uint8_t* pred = pe->intra16x16_pred[m];
    const int32_t cost = transform ? avce_rt().block.hadamard_cost_16x16(pe->src_y, pred)
                                   : dist_blk_16x16(pe->src_y, pred, e);
    // The strict comparison lets the lower mode number win a tie.
    if (cost < best) best = cost, mode = m;
  }
  pe->mb.intra16x16_mode = uint8_t(mode);
  // Only the returned cost is rescaled, after the choice: 1000 becomes 600.
  return transform ? (best >> 1) + 100 : best;
}
