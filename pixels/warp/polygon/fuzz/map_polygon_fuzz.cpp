// Fuzz target: arbitrary vertices, counts, flags, phase and period through
// the polygon mapping, over small pictures whose buffers are exactly as
// large as they claim. Bit 6 of the layout byte picks the library's own
// texel tables (with bit 7 as well: their plain members, which a lowered
// processor level runs); otherwise tables that read every texel they are
// given positions for (clamped as the kernels must) and write their span,
// so that every format pair reaches the writers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "plat/dbg_out.h"
#include "polygon/map_polygon.h"
#include "polygon/texel_tables.h"

namespace {

int32_t bytes_of(uint8_t format) {
  switch (format) {
    case MAP_FORMAT_YUY2:
    case MAP_FORMAT_WORD:
      return 2;
    case MAP_FORMAT_POLY10:
    case MAP_FORMAT_POLY11:
      return 8;
    default:
      return 4;
  }
}

// The source's texel size for the kernels below, set per input.
int32_t g_src_bytes = 4;
int32_t g_dst_bytes = 4;

int32_t clamp_pos(float p, float top) {
  if (!(p > 0.0f)) return 0;
  if (p > top) p = top;
  return static_cast<int32_t>(p) >> 16;
}

void touch(const map_line_pair* l, int32_t x0, int32_t x1, const map_texel_source* s, float umax,
           float vmax, float du, float dv, float uo, float vo, float dw, float wo, bool persp) {
  for (int32_t x = x0; x < x1; ++x) {
    float u = uo + x * du, v = vo + x * dv;
    if (persp) {
      const float w = wo + x * dw;
      u /= w;
      v /= w;
    }
    const int32_t i = clamp_pos(u, umax), j = clamp_pos(v, vmax);
    uint8_t t = s->pixels[static_cast<intptr_t>(j) * s->pitch + i * g_src_bytes];
    std::memset(l->pixels + static_cast<intptr_t>(x) * g_dst_bytes, t, g_dst_bytes);
    if (l->alpha) l->alpha[x] = t;
  }
}

void fuzz_affine(const map_line_pair* l, int32_t x0, int32_t x1, const map_texel_source* s,
                 float umax, float vmax, float du, float dv, float uo, float vo) {
  touch(l, x0, x1, s, umax, vmax, du, dv, uo, vo, 0, 1, false);
}
void fuzz_persp(const map_line_pair* l, int32_t x0, int32_t x1, const map_texel_source* s,
                float umax, float vmax, float du, float dv, float uo, float vo, float dw,
                float wo) {
  touch(l, x0, x1, s, umax, vmax, du, dv, uo, vo, dw, wo, true);
}

template <size_t... I>
constexpr map_affine_texel_table affine_of(std::index_sequence<I...>) {
  return {{((void)I, fuzz_affine)..., nullptr}};
}
template <size_t... I>
constexpr map_persp_texel_table persp_of(std::index_sequence<I...>) {
  return {{((void)I, fuzz_persp)..., nullptr}};
}
const map_affine_texel_table kAffine = affine_of(std::make_index_sequence<21>{});
const map_persp_texel_table kPersp = persp_of(std::make_index_sequence<21>{});

const uint8_t kFormats[] = {MAP_FORMAT_RGBQ,   MAP_FORMAT_YUY2,   MAP_FORMAT_WORD, MAP_FORMAT_W210,
                            MAP_FORMAT_POLY10, MAP_FORMAT_POLY11, MAP_FORMAT_YUVQ};

struct picture {
  std::vector<uint8_t> pixels;
  std::vector<uint16_t> alpha;
  map_image img{};
  picture(int32_t w, int32_t h, uint8_t format, bool with_alpha, uint8_t kind) {
    const int32_t pitch = w * bytes_of(format);
    pixels.assign(static_cast<size_t>(pitch) * h, 0x40);
    img.width = w;
    img.height = h;
    img.format = format;
    img.alpha_kind = kind;
    img.pixels = pixels.empty() ? nullptr : pixels.data();
    img.pitch = pitch;
    if (with_alpha) {
      alpha.assign(static_cast<size_t>(w) * h, 2048);
      img.alpha_mode = MAP_ALPHA_PLANE;
      img.alpha = alpha.empty() ? nullptr : alpha.data();
      img.alpha_pitch = w * 2;
    }
  }
};

// The library's tables as the plain processor level fills them.
const warp::map_polygon_kernel_set& plain_kernels() {
  static warp::texel_routines t;
  static const warp::map_polygon_kernel_set set = [] {
    warp::texelInitPlain(&t);
    warp::map_polygon_kernel_set k{};
    k.rgbq = {&t.rgbq_persp, &t.rgbq_affine};
    k.yuy2 = {&t.yuy2_persp, &t.yuy2_affine};
    return k;
  }();
  return set;
}

}  // namespace

// The refusal texts would only slow the run.
static void quiet(const char*, int32_t) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dbg_set_output_mode(-1);
  dbg_set_screen_sink(quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const uint8_t sf = kFormats[data[0] % 7], df = kFormats[data[1] % 7];
  const int32_t sw = data[2] % 40, sh = data[3] % 24, dw = 1 + data[4] % 48, dh = 1 + data[5] % 32;
  const map_polygon_flags flags = data[6];
  const int32_t phase = static_cast<int8_t>(data[7]);
  const int32_t period = static_cast<int8_t>(data[8]);
  const uint8_t bits = data[9];
  data += 12;
  size -= 12;
  std::vector<map_polygon_vertex> v(size / sizeof(map_polygon_vertex));
  if (!v.empty()) std::memcpy(v.data(), data, v.size() * sizeof(map_polygon_vertex));
  const int32_t count = static_cast<int32_t>(v.size());

  picture src(sw, sh, sf, bits & 1, (bits >> 2) & 3);
  picture dst(dw, dh, df, bits & 2, (bits >> 4) & 3);
  g_src_bytes = bytes_of(sf);
  g_dst_bytes = bytes_of(df);
  const warp::map_polygon_texels t{&kPersp, &kAffine};
  const warp::map_polygon_kernel_set fuzz_set{t, t, t, t, t, t, t, t, t};
  const warp::map_polygon_kernel_set& set =
      bits & 0x40 ? (bits & 0x80 ? plain_kernels() : warp::map_polygon_default_kernels())
                  : fuzz_set;
  warp::map_polygon_with(set, &dst.img, &src.img, v.empty() ? nullptr : v.data(), count, flags,
                         phase, period);
  return 0;
}
