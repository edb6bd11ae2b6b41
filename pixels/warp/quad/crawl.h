#pragma once
// Crawl: a yuvq picture with its own alpha, made of tiles side by side,
// moved horizontally by a fractional number of pixels into a YUY2 or W210
// destination with an alpha plane. Each line is planned once as a segment
// (left fill, interior span, right fill); the fetch kernels copy the tile
// rows into the quad line and the output kernels resample it.
#include <cstdint>

#include "line_pipeline.h"
#include "map_image.h"
#include "map_rectangle.h"
#include "plat/cpu.h"

namespace warp {

// Slots 0 left pad, 1 right pad, 2 tile span copy, 3 the same as 2.
constexpr int kCrawlFetchSlots = 4;
struct crawl_fetch_slots {
  map_kernel slot[kCrawlFetchSlots];
};
const crawl_fetch_slots& crawl_fetch_table();         // source already premultiplied
const crawl_fetch_slots& crawl_premul_fetch_table();  // straight source

// Output groups: slot 0 left fill, 1 right fill, 2 linear span, 6 six-tap
// span; the others draw nothing.
const map_output_group& crawl_yuy2_output_table();
const map_output_group& crawl_w210_output_table();
constexpr int kCrawlLinearSlot = 2;
constexpr int kCrawlSixTapSlot = 6;

// The line plan. filtered: the six-tap families (rounded position, margin
// of 4 pixels); otherwise linear. width: destination D, total: source W.
map_segment crawl_plan_line(double position, int32_t width, int64_t total, bool filtered);

// The six-tap sums behind the span kernel, by processor level: for each of
// cols columns from the quad entry at `quad` on (column x centred on entry
// x), Σ C·V and Σ C·U over the chroma taps and Σ R·Y and Σ R·A over the
// luma taps, taps 5 to 10 on entries -2 to 3: four sums a column.
using crawl_sixtap_fn = void (*)(int32_t* sums, const int16_t* quad, const int16_t* luma_taps,
                                 const int16_t* chroma_taps, int32_t cols);
// The linear sums: column x at entry x (fraction f) and its chroma around
// entry x + chroma_offset (fraction h of the half-pixel-earlier position):
// V and U as Σ over entries c, c + 1, c + 2 with weights 65536 − h, 65536,
// h; Y and A as Σ over entries x, x + 1 with weights 65536 − f, f. The
// quad words of a crawl are copies, never negative.
using crawl_linear_fn = void (*)(int32_t* sums, const int16_t* quad, int32_t f, int32_t h,
                                 int32_t chroma_offset, int32_t cols);
struct crawl_span_routines {
  crawl_sixtap_fn sixtap;
  crawl_linear_fn linear;
};
void crawlSpanInitPlain(crawl_span_routines* t);
void crawlSpanInitSse2(crawl_span_routines* t);
void crawlSpanInit(plat::CpuLevel level, crawl_span_routines* t);
const crawl_span_routines& crawlSpanRoutines();

constexpr int32_t kCrawlMaxWidth = 4080;
constexpr int32_t kCrawlMaxOverlap = 4;

map_result crawl_rectangle_with(map_image* dst, const map_image* const* tiles, int32_t count,
                                double position, map_rectangle_flags flags, int32_t phase,
                                int32_t period);

}  // namespace warp

extern "C" {
void crawl_rectangle(map_image* dst, const map_image* const* tiles, int32_t count, double position,
                     map_rectangle_flags flags, int32_t phase, int32_t period);
int32_t crawl_rectangle_status(map_image* dst, const map_image* const* tiles, int32_t count,
                               double position, map_rectangle_flags flags, int32_t phase,
                               int32_t period);
}
