// crawl_rectangle: the checks, the records, and per drawn line the tile
// fetches, the pads and the output kernels.
#include "quad/crawl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "filter_bank.h"
#include "quad/quad_line.h"

namespace warp {
namespace {

// Draws several pictures laid end to end as one wide source, shifted by a fractional position,
// into the destination. The arguments are checked and a horizontal filter chosen, then a single
// line plan is made and cut into one piece for each tile it touches; these hold for the whole
// picture, so they are settled before the line loop. For each drawn line the pieces are copied
// into a shared quad line, the pads extend it, and the output kernels turn its entries into
// destination samples. That order matters, because later steps read entries that earlier ones
// stored.
struct HorizontalRows {
  map_row_choice luma, chroma;
};

// Families 1 to 5 filter with six taps; 0, 6 and 7 are linear.
bool chooseHorizontal(map_rectangle_flags flags, HorizontalRows* out) {
  // Chroma widening moves the chroma choice on by 4 a step, so a widening of 1 gives 36. Family 2
  // ignores it and uses 16 for both.
  const int32_t wide = 32 + 4 * map_chroma_widening(flags);
  switch (map_h_family(flags)) {
    case 1:
      *out = {{kBankA, 16}, {kBankA, wide}};
      return true;
    case 2:
      *out = {{kBankD, 16}, {kBankD, 16}};
      return true;
    case 3:
      *out = {{kBankB, 16}, {kBankB, wide}};
      return true;
    case 4:
      *out = {{kBankC, 16}, {kBankB, wide}};
      return true;
    case 5:
      *out = {{kBankE, 16}, {kBankB, wide}};
      return true;
    default:
      // The output stays unset here, so a caller may read it only after a true return.
      return false;
  }
}

struct SideBySide {
  const map_image* const* tiles;
  int32_t count;
  int64_t total;  // W
};

}  // namespace

map_result crawl_rectangle_with(map_image* dst, const map_image* const* tiles, int32_t count,
                                double position, map_rectangle_flags flags, int32_t phase,
                                int32_t period) {
  const int32_t level = map_blend_level(flags);
  // Tested before the pointers, so a zero level gives this status even with null arguments.
  if (level == 0) return map_result::zero_level;
  if (!dst || !tiles || count < 1) return map_result::refused_arguments;
  for (int32_t i = 0; i < count; ++i)
    if (!tiles[i]) return map_result::refused_arguments;
  const map_image& t0 = *tiles[0];
  if (t0.format != MAP_FORMAT_YUVQ) return map_result::refused_format;
  if ((dst->format != MAP_FORMAT_YUY2 && dst->format != MAP_FORMAT_W210) ||
      dst->alpha_mode != MAP_ALPHA_PLANE)
    return map_result::refused_format;
  if (period < 1 || !dst->pixels || !dst->alpha || dst->width < 0 || dst->height < 0)
    return map_result::refused_arguments;
  if (dst->width > kCrawlMaxWidth) return map_result::refused_range;
  // Pixel pairs are written whole.
  if (dst->width % 2 != 0) return map_result::refused_arguments;
  // The negated comparison also refuses NaN. The bound keeps position * 65536 within 2^31 in size.
  if (!(std::fabs(position) < 32768.0)) return map_result::refused_range;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const map_image& t = *tiles[i];
    // Every line of the destination reads the same line of each tile.
    if (!t.pixels || t.width < 1 || t.height < dst->height) return map_result::refused_arguments;
    total += t.width;
  }
  // The plan's source columns are 32-bit.
  if (total > (int64_t{1} << 30)) return map_result::refused_range;
  // The plan below therefore works with at least one column.
  if (dst->width == 0 || dst->height == 0) return map_result::nothing_to_draw;

  HorizontalRows rows;
  const bool filtered = chooseHorizontal(flags, &rows);
  const map_segment seg = crawl_plan_line(position, dst->width, total, filtered);

  // The tiles under the segment's source range and their parts.
  struct Piece {
    const uint8_t* pixels;
    // Holds just the source range, counted from the tile's own first pixel, and pad_left, the quad
    // entry where the copy starts.
    map_segment seg;
  } pieces[kCrawlMaxOverlap];
  int32_t npieces = 0;
  int64_t x = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t w = tiles[i]->width;
    // x is the tile's first column in the joined picture. Both ranges are half open, so a tile
    // that merely touches the segment's edge yields no piece.
    if (x < seg.src_end && x + w > seg.src_first) {
      // A fifth overlapping tile is refused before any line has been drawn.
      if (npieces == kCrawlMaxOverlap) return map_result::refused_arguments;
      Piece& p = pieces[npieces++];
      p.pixels = tiles[i]->pixels;
      p.seg = map_segment{};
      const int64_t lo = std::max<int64_t>(x, seg.src_first);
      const int64_t hi = std::min<int64_t>(x + w, seg.src_end);
      p.seg.src_first = static_cast<int32_t>(lo - x);
      p.seg.src_end = static_cast<int32_t>(hi - x);
      // With tiles 100 and 50 wide and a segment of 96 to 120 without a pad, the first piece is 96
      // to 100 at entry 0 and the second 0 to 20 at entry 4.
      p.seg.pad_left = static_cast<int32_t>(lo - seg.src_first + seg.pad_left);
    }
    x += w;
  }

  quad_line quad;
  map_line_context c{};
  c.colour_line = &quad.q[0][0];
  c.src_alpha_kind = t0.alpha_kind;
  c.dst_alpha_kind = dst->alpha_kind;
  c.src_pitch = t0.pitch;
  c.src_alpha_pitch = t0.alpha_pitch;
  c.level = level;
  // rows is unset for the linear families, whose span does not read the coefficients.
  if (filtered) {
    c.h_coef_luma = &rows.luma.rows()[0][0];
    c.h_coef_chroma = &rows.chroma.rows()[0][0];
  }
  // The output kernels work on premultiplied entries, so a straight source is multiplied by its
  // alpha during the copy.
  const crawl_fetch_slots& fetch = t0.alpha_kind == MAP_ALPHA_KIND_STRAIGHT_SOURCE
                                       ? crawl_premul_fetch_table()
                                       : crawl_fetch_table();
  const map_output_group& out =
      dst->format == MAP_FORMAT_YUY2 ? crawl_yuy2_output_table() : crawl_w210_output_table();
  const map_kernel span = out.slot[filtered ? kCrawlSixTapSlot : kCrawlLinearSlot];

  int32_t q = phase % period;
  // The remainder of a negative phase is negative: phase -1 with period 2 gives -1, then 1, which
  // draws the odd lines.
  if (q < 0) q += period;
  for (int32_t k = 0; k < dst->height; ++k) {
    if (k % period != q) continue;
    c.dst_line = dst->pixels + static_cast<ptrdiff_t>(k) * dst->pitch;
    // The alpha pitch counts bytes, so the step is made on a byte pointer.
    c.dst_alpha_line = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst->alpha) +
                                                   static_cast<ptrdiff_t>(k) * dst->alpha_pitch);
    for (int32_t i = 0; i < npieces; ++i) {
      c.src_rows[map_row_entry(0)] = pieces[i].pixels + static_cast<ptrdiff_t>(k) * t0.pitch;
      fetch.slot[kFetchFirstRow](&c, &pieces[i].seg);
    }
    // Pads come after all the copies, since the right pad repeats the last copied entry.
    if (seg.pad_left > 0) fetch.slot[kFetchLeftPad](&c, &seg);
    if (seg.pad_right > 0) fetch.slot[kFetchRightPad](&c, &seg);
    if (seg.left_width != 0) out.slot[kOutputLeftEdge](&c, &seg);
    if (seg.right_width != 0) out.slot[kOutputRightEdge](&c, &seg);
    if (seg.span_width > 0) span(&c, &seg);
  }
  return map_result::drawn;
}

}  // namespace warp
