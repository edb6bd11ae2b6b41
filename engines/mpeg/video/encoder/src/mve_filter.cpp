// Encoder pre-filter. Each line is filtered from unfiltered copies of
// itself and its neighbours, so the buffers rotate one line behind the
// writes. Line buffers are sized from the plane: a fixed size would be
// overrun by wide (HD) planes.
#include "mve_filter.h"

#include <algorithm>
#include <vector>

#include "sse2_util.h"
#include "support/cpu_level.h"

namespace {

// Smooths picture planes in place with a weighted 3x3 kernel. mve_filter turns the mode into three
// neighbour weights, a plane mask and a pass count, then sends each chosen plane through
// filter_plane_set, which splits it by field when needed. mve_filter_plane keeps unfiltered copies
// of three lines and hands them to a row routine chosen once per process from the CPU level.
constexpr int32_t kBuiltin[3] = {4, 6, 6};  // centre 216

// The four corners share k[0], the samples above and below k[1], left and right k[2]. The centre
// takes the remainder, so the weights total 256 and a flat area comes out unchanged. Each weight
// fills four entries, hence the reads at w[0], w[4], w[8] and w[12].
void make_weights(const int32_t k[3], int16_t out[16]) {
  const int32_t c = 256 - 4 * k[0] - 2 * k[1] - 2 * k[2];
  const int32_t v[4] = {k[0], k[1], k[2], c};
  for (int g = 0; g < 4; ++g)
    for (int i = 0; i < 4; ++i) out[4 * g + i] = int16_t(v[g]);
}

// The static is initialised on the first call, so a caller that runs before the load hook still
// gets a valid routine.
mve_filter_row_fn row_slot() {
  static const mve_filter_row_fn fn = mve_select_filter_routines(plat::cpuLevel());
  return fn;
}

// Chosen at library load, with the other routine tables.
const engine_load_hook load_slot([](cpu_level) { (void)row_slot(); });

void filter_plane_set(int width, int rows, uint8_t* plane, int stride, bool fields,
                      const int16_t* w) {
  if (!plane || width <= 0 || rows <= 0) return;
  if (!fields) return mve_filter_plane(width, rows, plane, stride, w);
  // Doubling the stride makes the lines above and below come from the same field, so the two
  // fields are never blended.
  mve_filter_plane(width, rows / 2, plane, 2 * stride, w);
  mve_filter_plane(width, rows / 2, plane + stride, 2 * stride, w);
}

}  // namespace

// The three source lines must be readable from index -1 to length, and dst must not overlap them,
// since later samples still need the unfiltered values.
void mve_filter_row_c(int length, uint8_t* dst, const uint8_t* a, const uint8_t* l,
                      const uint8_t* b, const int16_t* w) {
  const int k0 = w[0], k1 = w[4], k2 = w[8], c = w[12];
  for (int i = 0; i < length; ++i) {
    // With weights 4, 6, 6, a centre of 100 and all neighbours 200: 40 * 200 + 216 * 100 + 128 =
    // 29728, which gives 116.
    int v = k0 * (a[i - 1] + a[i + 1] + b[i - 1] + b[i + 1]) + k1 * (a[i] + b[i]) +
            k2 * (l[i - 1] + l[i + 1]) + c * l[i] + 128;
    dst[i] = uint8_t(std::clamp(v >> 8, 0, 255));
  }
}

// Eight samples a step in 16-bit lanes (sums stay below 2^16 for weights in
// the contract); the tail goes through the plain row.
void mve_filter_row_sse2(int length, uint8_t* dst, const uint8_t* a, const uint8_t* l,
                         const uint8_t* b, const int16_t* w) {
  using namespace mve_sse2;
  const __m128i z = _mm_setzero_si128();
  const __m128i k0 = _mm_set1_epi16(w[0]), k1 = _mm_set1_epi16(w[4]);
  const __m128i k2 = _mm_set1_epi16(w[8]), c = _mm_set1_epi16(w[12]);
  const __m128i round = _mm_set1_epi16(128);
  auto px = [&](const uint8_t* p) { return _mm_unpacklo_epi8(load8(p), z); };
  int i = 0;
  // The furthest load ends at index i + 8, at most length, which is the right-hand padding sample.
  for (; i + 8 <= length; i += 8) {
    __m128i diag = _mm_add_epi16(_mm_add_epi16(px(a + i - 1), px(a + i + 1)),
                                 _mm_add_epi16(px(b + i - 1), px(b + i + 1)));
    __m128i vert = _mm_add_epi16(px(a + i), px(b + i));
    __m128i horz = _mm_add_epi16(px(l + i - 1), px(l + i + 1));
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(diag, k0), _mm_mullo_epi16(vert, k1));
    s = _mm_add_epi16(s, _mm_mullo_epi16(horz, k2));
    s = _mm_add_epi16(s, _mm_mullo_epi16(px(l + i), c));
    // The shift is logical because a sum may pass 32767: all samples at 255 give 65408, still 255
    // after it.
    s = _mm_srli_epi16(_mm_add_epi16(s, round), 8);
    store8(dst + i, _mm_packus_epi16(s, s));
  }
  if (i < length) mve_filter_row_c(length - i, dst + i, a + i, l + i, b + i, w);
}

mve_filter_row_fn mve_select_filter_routines(plat::CpuLevel level) {
  return level >= plat::CpuLevel::SSE2 ? mve_filter_row_sse2 : mve_filter_row_c;
}

void mve_filter_plane(int width, int rows, uint8_t* plane, int stride, const int16_t* w,
                      mve_filter_row_fn row) {
  if (rows <= 1 || width <= 0) return;
  if (!row) row = row_slot();
  // Three padded lines (one sample each side) plus slack for 8-byte reads.
  const size_t pitch = size_t(width) + 2 + 16;
  std::vector<uint8_t> storage(3 * pitch);
  uint8_t* buf[3] = {storage.data() + 1, storage.data() + pitch + 1,
                     storage.data() + 2 * pitch + 1};
  auto load = [&](uint8_t* dst, const uint8_t* src) {
    std::copy(src, src + width, dst);
    dst[-1] = src[0];
    dst[width] = src[width - 1];
  };
  load(buf[0], plane);  // line 0 is its own upper neighbour
  load(buf[1], plane);
  // The last line is only read as a lower neighbour, never written.
  for (int y = 0; y + 1 < rows; ++y) {
    load(buf[2], plane + size_t(y + 1) * stride);
    row(width, plane + size_t(y) * stride, buf[0], buf[1], buf[2], w);
    // The unfiltered line y becomes the upper neighbour and y + 1 the current line; the oldest
    // buffer is reloaded next.
    std::rotate(buf, buf + 1, buf + 3);
  }
}

void mve_filter(mve_instance* inst, mve_planes* planes, uint32_t mode, intptr_t extra) {
  if (!inst || !planes) return;
  int32_t k[3];
  uint32_t mask;
  int passes;
  switch (mode & 0xFF) {
    case mve_filter_builtin:
      std::copy(kBuiltin, kBuiltin + 3, k);
      mask = mve_filter_y | mve_filter_cb;
      // Here extra is a count, and zero or less filters nothing; with mve_filter_weights it is a
      // pointer to three weights.
      passes = int(extra);
      break;
    case mve_filter_weights: {
      const auto* given = reinterpret_cast<const int32_t*>(extra);
      if (!given) return;
      std::copy(given, given + 3, k);
      mask = mode & (mve_filter_y | mve_filter_cb | mve_filter_cr);
      passes = 1;
      break;
    }
    default:
      return;
  }
  alignas(16) int16_t w[16];
  make_weights(k, w);
  const bool fields = inst->progressive_sequence == 0;
  // Each pass filters the previous pass's output.
  for (int p = 0; p < passes; ++p) {
    if (mask & mve_filter_y)
      filter_plane_set(inst->coded_width, inst->coded_height, planes->y, inst->luma_stride, fields,
                       w);
    if (mask & mve_filter_cb)
      filter_plane_set(inst->chroma_width, inst->chroma_height, planes->cb, inst->chroma_stride,
                       fields, w);
    if (mask & mve_filter_cr)
      filter_plane_set(inst->chroma_width, inst->chroma_height, planes->cr, inst->chroma_stride,
                       fields, w);
  }
}
