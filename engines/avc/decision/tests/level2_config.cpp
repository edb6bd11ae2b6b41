#include "level2_config.h"

#include <sstream>

#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/decision_stage.h"
#include "support/shown_pictures.h"

namespace avce_level2_test {

std::string describe(const Config& c) {
  std::ostringstream o;
  o << "seed " << c.seed << ": " << c.width << "x" << c.height << (c.cabac ? " cabac" : " cavlc")
    << " interlace " << c.interlace << " field_coding " << c.field_coding << " mbaff " << c.mbaff
    << " chroma " << c.chroma << " t8x8 " << c.t8x8 << " wp " << c.weighted_pred << "/"
    << c.weighted_bipred << " direct_spatial " << c.direct_spatial << " cip " << c.constrained_intra
    << " refs " << c.refs << " M " << c.anchor << " N " << c.gop << " frames " << c.frames << " qp "
    << c.qp_low << ".." << c.qp_high << " sub8x8 " << c.sub8x8 << " slices";
  for (int32_t s : c.slices) o << " " << s;
  if (c.noise) o << " noise";
  if (c.flash) o << " flash";
  if (c.level != 2) o << " level " << c.level;
  return o.str();
}

// A configuration from its seed (a small generator of the test's own).
Config configure(uint32_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto pick = [&](int32_t lo, int32_t hi) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return lo + int32_t((state >> 33) % uint64_t(hi - lo + 1));
  };
  Config c;
  c.seed = seed;
  c.cabac = pick(0, 1);
  const int32_t kind = pick(0, 4);  // progressive, field pictures, MBAFF fixed, drawn, frames
  c.interlace = kind ? pick(1, 2) : 0;
  c.field_coding = kind == 0 ? -1 : kind == 1 ? 1 : 0;
  c.mbaff = kind == 2 ? 1 : kind == 3 ? -1 : 0;
  c.width = 2 * pick(8, 40);
  c.height = kind ? 4 * pick(4, 16) : 2 * pick(8, 32);
  c.chroma = pick(0, 9) == 0 ? 0 : pick(0, 2) == 0 ? 2 : 1;
  c.t8x8 = pick(0, 2);
  c.weighted_pred = pick(0, 2) == 0;
  c.weighted_bipred = pick(0, 2);
  c.direct_spatial = pick(0, 1);
  c.constrained_intra = pick(0, 4) == 0;
  c.refs = pick(1, 4);
  c.anchor = pick(1, 3);
  c.gop = c.anchor * pick(1, 3);
  c.frames = pick(3, 6);
  c.qp_low = pick(0, 45);
  c.qp_high = c.qp_low + pick(0, 51 - c.qp_low);
  c.sub8x8 = pick(0, 3) != 0;
  for (int32_t n = pick(0, 3); n > 0; --n) c.slices.push_back(pick(1, 12));
  // Constrained intra prediction beside an MBAFF pair of the other kind
  // whose two macroblocks differ in being intra is a corner ffmpeg decodes
  // otherwise: it splits 4:2:2 chroma DC of such a field macroblock at row
  // 4 as for 4:2:0, and takes the above-left sample of its lower intra 8x8
  // blocks from the top macroblock of a left frame pair when that one is
  // inter. ffmpeg cannot judge those streams, so drawn pair kinds keep
  // constrained intra prediction only in 4:2:0 without the 8x8 transform.
  if (c.mbaff == -1 && (c.chroma == 2 || c.t8x8)) c.constrained_intra = 0;
  // The stream's level from its own draw, so that the other settings of a
  // seed stay what they were.
  static const int32_t kLevels[4] = {21, 22, 30, 31};
  c.level_idc = kLevels[(seed * 2654435761u) >> 30];
  return c;
}

// A texture that moves, brightens and darkens and changes at a cut, with
// a little noise.
int32_t frames_input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  const Config& c = *static_cast<const Config*>(e->user);
  if (index >= c.frames) return 0;
  const int32_t gain =
      c.flash ? (index % c.anchor ? 140 : 20) : 40 + 30 * ((index * 5 + int32_t(c.seed)) % 4);
  auto value = [&](int32_t x, int32_t y, int32_t k) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(index) * 83492791u ^
                 uint32_t(k) * 2654435761u ^ c.seed;
    h = (h ^ (h >> 13)) * 0x5bd1e995u;
    if (c.noise) return uint8_t(h >> 24);
    const int32_t m = index >= 4 ? index * 7 : index;  // a cut at the fifth frame
    const int32_t v = gain + ((x + 2 * m) / 6 % 2) * 50 + ((x * 3 + y * 5 + 40 * k + m) & 31) +
                      int32_t((h >> 24) & 7);
    return uint8_t(v > 255 ? 255 : v);
  };
  for (int32_t y = 0; y < e->height; ++y)
    for (int32_t x = 0; x < e->width; ++x) planes[0][y * e->luma_pitch + x] = value(x, y, 0);
  if (!e->chroma_format_idc) return 1;
  for (int k = 1; k < 3; ++k)
    for (int32_t y = 0; y < e->chroma_height; ++y)
      for (int32_t x = 0; x < e->chroma_width; ++x)
        planes[k][y * e->chroma_pitch + x] = value(x, y, k);
  return 1;
}

avce_encoder_param level2_record(const Config& c, avce_preset* preset) {
  avce_picture_test::Source src;
  src.width = c.width;
  src.height = c.height;
  avce_encoder_param p = avce_picture_test::source_record(src);
  p.input_picture = frames_input;
  p.level_idc = c.level_idc;
  p.profile_idc = c.chroma == 2 ? 122 : 100;
  p.chroma_format_idc = c.chroma;
  p.cabac = c.cabac;
  p.interlace = c.interlace;
  p.field_coding = c.field_coding;
  p.mbaff = c.mbaff;
  p.transform_8x8 = c.t8x8;
  p.weighted_pred = c.weighted_pred;
  p.weighted_bipred_idc = c.weighted_bipred;
  p.direct_spatial_mv_pred = c.direct_spatial;
  p.constrained_intra_pred = c.constrained_intra;
  p.max_num_ref_frames = c.refs;
  p.anchor_distance = c.anchor;
  p.gop_length = c.gop;
  p.slice_count = int32_t(c.slices.size());
  p.slice_sizes = c.slices.empty() ? nullptr : c.slices.data();
  *preset = avce_preset{};
  preset->level = c.level;
  preset->recon_picture = reinterpret_cast<void*>(&avce_test::collect);
  preset->word6_24[1] = preset->word6_24[2] = 1;
  preset->word6_24[3] = c.sub8x8;
  p.preset = reinterpret_cast<intptr_t>(preset);
  return p;
}

void use_drawn_qps(const Config& c) {
  avce_test::decision_mix = avce_test::DecisionMix{};
  avce_test::decision_mix.seed = c.seed;
  avce_test::decision_mix.qp_low = c.qp_low;
  avce_test::decision_mix.qp_high = c.qp_high;
  avce_stages.rc_mb_qp = avce_test::decision_qp;
}

}  // namespace avce_level2_test
