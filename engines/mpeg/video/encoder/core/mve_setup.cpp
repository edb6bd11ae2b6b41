// Encoder set-up: parameter record and extension nodes, built-in presets,
// profile and level checks, quantiser tables, picture memory.
#include <algorithm>
#include <cstring>
#include <new>

#include "mve_block_stock.h"
#include "mve_state.h"
#include "support/dbg.h"
#include "video/common/vlc_tables.h"

// Turns a caller's parameter record and its chain of extension nodes into an encoder state, and
// takes that state down again. Defaults are written first, the caller's extensions are laid over
// them, and geometry is derived from clamped sizes; only then does the MPEG-1 or MPEG-2 check
// accept or refuse the whole. The checks also write to the state (f_code limits, default VBV size,
// profile code, anchor distance), so later steps depend on them. Memory, quantiser tables and
// locks follow once the parameters have passed. A failure after the state exists is recorded in
// its head and the instance is still returned, so callers have to look there.
extern "C" const mve_preset mve_builtin_presets[11] = {
    {200, nullptr, 0x4044, 0, 1300, 1300, 1, 1, 1, 1, 0, 400},
    {200, nullptr, 0x4044, 0, 1000, 1000, 2, 2, 1, 1, 0, 380},
    {200, nullptr, 0x84044, 0, 1000, 1000, 2, 2, 1, 1, 0, 340},
    {200, nullptr, 0x684044, 0, 1000, 1000, 2, 2, 1, 1, 0, 300},
    {200, nullptr, 0x784044, 0, 1000, 1000, 2, 2, 1, 1, 0, 260},
    {200, nullptr, 0x704044, 0, 1000, 1000, 2, 2, 1, 1, 1, 230},
    {200, nullptr, 0x704000, 0, 1000, 1000, 2, 2, 1, 1, 1, 200},
    {200, nullptr, 0x704800, 0, 1000, 1000, 2, 2, 1, 1, 1, 170},
    {200, nullptr, 0x706800, 0, 1000, 1000, 0, 2, 1, 1, 1, 140},
    {200, nullptr, 0x706800, 0, 900, 900, 0, 2, 1, 1, 2, 120},
    {200, nullptr, 0x706800, 0, 900, 900, 0, 0, 1, 1, 2, 100},
};

namespace mve {
namespace {

// In natural row order, like the matrices it is copied into. Used when the caller sets
// mve_tm5_inter_matrix and gives no inter matrix of its own; without either the matrix is flat 16.
const uint8_t kTm5Inter[64] = {16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24,
                               18, 19, 20, 21, 22, 23, 24, 25, 19, 20, 21, 22, 23, 24, 26, 27,
                               20, 21, 22, 23, 24, 26, 27, 28, 21, 22, 23, 24, 25, 27, 28, 30,
                               22, 23, 24, 26, 26, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

// Frame duration in 27 MHz ticks by frame_rate_code: code 3 gives 1080000, and 27000000 / 1080000
// = 25 frames a second. Entry 0 is a filler, so the index has to be clamped to 1..8 before
// anything divides by it.
const int kPeriod27[9] = {0, 1126125, 1125000, 1080000, 900900, 900000, 540000, 450450, 450000};
// The same durations in 1/120000 s: code 3 gives 4800, again 1/25 s.
const int kPeriod120[9] = {0, 5005, 5000, 4800, 4004, 4000, 2400, 2002, 2000};

// Upper limits of one profile and level: the rate in units of 1000000 bit/s, the VBV buffer in
// units of 2048 bytes, as in State::vbv_units.
struct PlEntry {
  int mbit;  // 0: not allowed
  int vbv;
};
// [profile][level index: High, High-1440, Main, Low]
PlEntry pl_entry(int profile, int level) {
  // Any code other than 4, 6 or 8 lands in the last column, so a valid result does not prove that
  // the level is valid.
  int li = level == 4 ? 0 : level == 6 ? 1 : level == 8 ? 2 : 3;
  static const PlEntry high[4] = {{100, 746}, {80, 597}, {20, 149}, {0, 0}};
  // Example: profile 4 at level 8 reads {15, 112}, that is 15000000 bit/s and 112 * 2048 = 229376
  // bytes.
  static const PlEntry main_[4] = {{80, 597}, {60, 448}, {15, 112}, {4, 29}};
  static const PlEntry simple[4] = {{0, 0}, {0, 0}, {15, 112}, {0, 0}};
  static const PlEntry p422[4] = {{300, 2880}, {0, 0}, {50, 576}, {0, 0}};
  static const PlEntry multi[4] = {{130, 0}, {100, 0}, {25, 112}, {8, 29}};
  switch (profile) {
    case 1:
      return high[li];
    case 4:
      return main_[li];
    case 5:
      return simple[li];
    case 6:
      return p422[li];
    case 7:
      return multi[li];
    default:
      return {0, 0};
  }
}

// Records the code where the caller can read it and hands it back, so that setup can report and
// return in one statement.
int fail(State* st, int code) {
  st->pub.head.flags |= io_failed;
  st->pub.head.error = code;
  return code;
}

// Returns the first error found, so the order of the tests decides which code a caller sees. It
// does not record the error; setup passes the result to fail.
int check_mpeg2(State* st) {
  const mve_params& p = st->params;
  const int w = p.width, h = p.height;
  const int cf = st->chroma_format;
  const bool interlaced = !st->m2.progressive_sequence;
  if (w < 1 || w > 16383 || h < 1 || h > 16383) return mve_err_size;
  // The sequence header carries the low 12 bits of each size apart, and MPEG-2 forbids them to be
  // zero: 4096, 8192 and 12288 are refused.
  if (w % 4096 == 0 || h % 4096 == 0) return mve_err_size_4096;
  // The size checks read an unknown chroma format as neither 4:2:0 nor
  // 4:4:4; it is reported after them.
  if ((w & 1) && cf != 3) return mve_err_odd_width;
  // 4:2:0 halves the chroma height, and interlaced video splits the lines into two equal fields;
  // both need an even height.
  if ((h & 1) && (cf == 1 || interlaced)) return mve_err_odd_height;
  // Here the height is halved twice, once into fields and once for chroma: 480 passes, 482 does
  // not.
  if (cf == 1 && interlaced && h % 4) return mve_err_height_4;
  if (p.frame_rate_code < 1 || p.frame_rate_code > 8) return mve_err_frame_rate;
  if (cf < 1 || cf > 3) return mve_err_chroma;
  if (st->have_display) {
    const mve_display_ext& d = st->display;
    // Accepts 1, 2 and 4 to 7; 0 and 3 are not usable codes in these three fields.
    auto bad = [](int v) { return v < 1 || v > 7 || v == 3; };
    if (d.video_format < 0 || d.video_format > 5) return mve_err_video_format;
    if (bad(d.colour_primaries)) return mve_err_colour_primaries;
    if (bad(d.transfer_characteristics)) return mve_err_transfer;
    if (bad(d.matrix_coefficients)) return mve_err_matrix;
    if (d.display_horizontal_size < 0 || d.display_horizontal_size > 16383 ||
        d.display_vertical_size < 0 || d.display_vertical_size > 16383)
      return mve_err_display_size;
  }
  // setup has already stored this value less 8 in dc_precision, which is within its range of 0..3
  // only once this test has passed.
  if (st->m2.intra_dc_precision < 8 || st->m2.intra_dc_precision > 11) return mve_err_dc_precision;
  if (p.aspect_ratio_code < 1 || p.aspect_ratio_code > 4) return mve_err_aspect;

  const int profile = st->m2.profile, level = st->m2.level;
  // An unknown level is looked up as Low level, then reported after the
  // profile's own checks.
  if (profile == 2 || profile == 3) return mve_err_profile;
  PlEntry e = pl_entry(profile, level);
  // This can hide an unknown level: profile 5 with level 5 is looked up as Low, finds 0 and
  // reports the pair, not the level.
  if (!e.mbit) return mve_err_profile_level;
  const bool wide_chroma = profile == 1 || profile == 6;
  // Profiles 1 and 6 take 4:2:0 and 4:2:2, the others 4:2:0 alone, so 4:4:4 does not get past this
  // line.
  if (wide_chroma ? cf > 2 : cf != 1) return mve_err_profile_chroma;
  if (st->m2.intra_dc_precision == 11 && !wide_chroma) return mve_err_profile_dc;
  if (level != 4 && level != 6 && level != 8 && level != 10) return mve_err_level;
  // Codes above 5 are faster than 30 frames a second.
  if ((level == 8 || level == 10) && p.frame_rate_code > 5) return mve_err_level_frame_rate;
  int maxw, maxh;
  switch (level) {
    case 4:
      st->f_code_h = 9, st->f_code_v = 5, maxw = 1920, maxh = 1088;
      break;
    case 6:
      st->f_code_h = 9, st->f_code_v = 5, maxw = 1440, maxh = 1088;
      break;
    case 8:
      st->f_code_h = 8, st->f_code_v = 5, maxw = 720, maxh = 576;
      break;
    // Only level 10 arrives here, as the test above has returned for unknown levels.
    default:
      st->f_code_h = 7, st->f_code_v = 4, maxw = 352, maxh = 288;
      break;
  }
  // Raises the line limit from 576 to 608 for this one pair; the width limit stays 720.
  if (profile == 6 && level == 8) maxh = 608;
  if (w > maxw || h > maxh) return mve_err_level_size;
  // The rate as given: it is rounded down to 400 bit/s only after the checks.
  const uint32_t rate = st->have_vbr ? st->vbr.peak_rate : p.bit_rate;
  // With variable rate the peak is tested, not the average. At a limit of 15 Mbit/s a rate of
  // 15000001 is refused, although rounding would have brought it down to 15000000.
  if (uint64_t(rate) > uint64_t(e.mbit) * 1000000) return mve_err_level_bit_rate;
  // Zero means no size was given (or less than 2048 bytes) and takes the largest the level allows.
  if (st->vbv_units == 0) st->vbv_units = e.vbv;
  if (st->vbv_units > e.vbv) return mve_err_level_vbv;
  // Profile in the high four bits, level in the low four: profile 4, level 8 gives 72. The two
  // profiles below have codes outside this pattern.
  int pli = level + 16 * profile;
  // Levels 6 and 10 have no entry for profile 6 and have returned above, so 133 stands for level
  // 8.
  if (profile == 6) pli = level == 4 ? 130 : 133;
  if (profile == 7) pli = level == 4 ? 138 : level == 6 ? 139 : level == 8 ? 141 : 142;
  st->profile_level = pli;
  // An anchor distance of 1 leaves no room for B pictures, which this profile does not have.
  if (profile == 5) st->M = 1;
  return 0;
}

int check_mpeg1(State* st) {
  const mve_params& p = st->params;
  // The frame rate code is not tested until further down, so it is clamped here to keep the index
  // in range and the divisor above zero.
  const double rate = 27e6 / kPeriod27[std::clamp(p.frame_rate_code, 1, 8)];
  const int mbs = st->mb_w * st->mb_h;
  // Not an error, only a property of the stream. 352x288 is 22 * 18 = 396 macroblocks and at 25
  // frames a second just meets the 9900 limit; at 30 it makes 11880 and fails. Variable rate also
  // rules it out.
  st->constrained =
      !(p.width > 768 || p.height > 576 || mbs > 396 || mbs * rate > 9900 || rate > 30.5 ||
        st->vbv_units > 20 || p.bit_rate > 1856000 || st->f_code_h > 4 || st->have_vbr);
  if (p.frame_rate_code < 1 || p.frame_rate_code > 8) return mve_err_m1_frame_rate;
  if (p.width < 1 || p.height < 1 || p.width > 4095 || p.height > 4095) return mve_err_m1_size;
  if (p.aspect_ratio_code < 1 || p.aspect_ratio_code > 14) return mve_err_m1_aspect;
  // The largest rate let through is 104857200 = 262143 * 400, the most that 18 bits hold in units
  // of 400 bit/s.
  if ((st->have_vbr ? st->vbr.peak_rate : p.bit_rate) >= 104857201u) return mve_err_m1_bit_rate;
  // The header field for the buffer size has 10 bits.
  if (st->vbv_units >= 1024) return mve_err_m1_vbv;
  return 0;
}

// Needs the matrices as setup leaves them, with zeros replaced, because it divides by every entry.
// The tables are transposed: row 0, column 1 of a matrix goes to index 8.
void build_quant_tables(State* st) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      int mi = st->intra_matrix[8 * r + c], mn = st->inter_matrix[8 * r + c];
      st->intra_quant[8 * c + r] = uint8_t(mi);
      st->inter_quant[8 * c + r] = uint8_t(mn);
      // The reciprocal scaled by 2^18 and rounded to nearest, so that quantising can multiply
      // instead of divide: an entry of 16 gives (262144 + 8) / 16 = 16384.
      st->intra_inv_quant[8 * c + r] = uint16_t(((1 << 18) + mi / 2) / mi);
      st->inter_inv_quant[8 * c + r] = uint16_t(((1 << 18) + mn / 2) / mn);
    }
  const mve_routines& rt = mve_rt();
  if (!st->mpeg2) {
    st->quant_intra = rt.quant_intra_mpeg1;
    st->quant_inter = rt.quant_inter_mpeg1;
    st->dequant_intra = rt.dequant_intra_mpeg1;
    st->dequant_inter = rt.dequant_inter_mpeg1;
    return;
  }
  st->quant_intra = rt.quant_intra;
  st->dequant_intra = rt.dequant_intra;
  bool flat = true, m16 = true;
  for (int i = 0; i < 64; ++i) {
    flat &= st->inter_quant[i] == 16;
    m16 &= st->inter_quant[i] >= 16;
  }
  // The fastest fit is picked by the matrix: all 16 is flat, nothing below 16 is m16, anything
  // else general. The TM5 matrix runs from 16 to 33 and so takes m16, but the general dequantiser,
  // which has no m16 form.
  st->quant_inter = flat ? rt.quant_inter_flat : m16 ? rt.quant_inter_m16 : rt.quant_inter;
  st->dequant_inter = flat ? rt.dequant_inter_flat : rt.dequant_inter;
}

int setup(State* st) {
  mve_params& p = st->params;
  mve_instance& pub = st->pub;
  // Out-of-range numbers take the nearest preset, so 14 acts as 10. A preset node in the chain can
  // replace this choice below.
  st->preset = mve_builtin_presets[std::clamp(p.preset, 0, 10)];
  // -1 marks a choice not made. This and the defaults below have to be written before
  // ext_chain_copy, or they would wipe out what the caller supplied.
  st->coding.frame_pred_frame_dct = st->coding.q_scale_type = st->coding.intra_vlc_format =
      st->coding.alternate_scan = -1;
  st->m2.chroma_format = 1;
  st->m2.progressive_sequence = 1;
  st->m2.field_order = 1;
  st->m2.intra_dc_precision = 8;
  const ext_slot slots[] = {
      {mve_tag_mpeg2, sizeof(mve_mpeg2_ext), &st->m2},
      {mve_tag_vbr, sizeof(mve_vbr_ext), &st->vbr},
      {mve_tag_display, sizeof(mve_display_ext), &st->display},
      {mve_tag_pulldown, sizeof(mve_pulldown_ext), &st->pulldown},
      {mve_tag_splice, sizeof(mve_splice_ext), &st->splice},
      {mve_tag_user_data, sizeof(mve_user_data_ext), &st->user_data},
      {mve_tag_preset, sizeof(mve_preset), &st->preset},
      {mve_tag_coding, sizeof(mve_coding_ext), &st->coding},
      {mve_tag_recon, sizeof(mve_recon_ext), &st->recon},
      {mve_tag_lent_source, sizeof(mve_lent_source_ext), &st->lent},
  };
  // Only notes which nodes are present; their contents are taken over by ext_chain_copy below.
  for (const ext_node* n = p.ext; n; n = n->next) {
    switch (n->tag) {
      case mve_tag_mpeg2:
        st->mpeg2 = true;
        break;
      case mve_tag_vbr:
        st->have_vbr = true;
        break;
      case mve_tag_display:
        st->have_display = true;
        break;
      case mve_tag_pulldown:
        st->have_pulldown = true;
        break;
      case mve_tag_user_data:
        st->have_user_data = true;
        break;
      case mve_tag_recon:
        st->have_recon = true;
        break;
      default:
        break;
    }
  }
  ext_chain_copy(p.ext, slots, int(sizeof slots / sizeof slots[0]));
  st->lent.next = nullptr;
  // A lent source counts only with both callbacks; otherwise the slots get planes of their own.
  st->have_lent = st->lent.tag == mve_tag_lent_source && st->lent.lend && st->lent.give_back;
  st->splice.next = nullptr;
  // The splice record is offered to the caller through the head. It lies inside the state, so it
  // lives as long as the instance, and its cleared link ends the chain there.
  pub.head.ext = reinterpret_cast<ext_node*>(&st->splice);
  st->preset.next = nullptr;

  // Matrices.
  for (int i = 0; i < 64; ++i) {
    st->intra_matrix[i] =
        st->coding.intra_matrix ? st->coding.intra_matrix[i] : mpv_default_intra_matrix[i];
    st->inter_matrix[i] = st->coding.inter_matrix            ? st->coding.inter_matrix[i]
                          : (p.flags & mve_tm5_inter_matrix) ? kTm5Inter[i]
                                                             : 16;
    // Entry 0 scales the DC term and is exempt from this floor; any other entry of, say, 5 becomes
    // 9.
    if (i && st->intra_matrix[i] < 9) st->intra_matrix[i] = 9;
    if (st->inter_matrix[i] < 9) st->inter_matrix[i] = 9;
  }
  if (!st->intra_matrix[0]) st->intra_matrix[0] = 8;
  // The default intra matrix and a flat 16 inter matrix are what a decoder assumes unprompted;
  // other choices set the flag.
  st->load_intra = st->coding.intra_matrix != nullptr;
  st->load_inter = st->coding.inter_matrix || (p.flags & mve_tm5_inter_matrix);

  const int frc = std::clamp(p.frame_rate_code, 1, 8);
  st->frame_period = kPeriod27[frc];
  st->period120 = kPeriod120[frc];
  st->vbv_units = p.vbv_buffer_bytes / 2048;
  st->N = std::max(1, p.gop_length);
  st->M = std::max(0, p.anchor_distance);
  st->width = p.width;
  st->height = p.height;
  if (st->mpeg2) {
    st->chroma_format = st->m2.chroma_format;
    st->dc_precision = st->m2.intra_dc_precision - 8;
    st->frame_pred_frame_dct = st->coding.frame_pred_frame_dct;
    st->q_scale_type = st->coding.q_scale_type;
    st->intra_vlc_format = st->coding.intra_vlc_format;
    st->alt_scan = st->coding.alternate_scan;
    st->dts_delay = st->m2.dts_delay ? st->m2.dts_delay : 2;
    st->field_order = st->m2.field_order ? 1 : 0;
  } else {
    st->chroma_format = 1;
    st->m2.progressive_sequence = 1;
    st->m2.structure_mode = 0;
    st->dc_precision = 0;
    st->q_scale_type = st->intra_vlc_format = st->alt_scan = 0;
    st->frame_pred_frame_dct = 1;
    st->f_code_h = st->f_code_v = (p.width > 352 || p.height > 288) ? 7 : 4;
    st->dts_delay = 2;
    st->field_order = 1;
    if (!st->vbv_units) st->vbv_units = 20;
  }
  const bool progressive = st->m2.progressive_sequence != 0;
  // Progressive sequences and pulldown force frame prediction and frame DCT, whatever the coding
  // extension asked for.
  if (progressive || st->have_pulldown) st->frame_pred_frame_dct = 1;
  if (progressive) st->m2.structure_mode = 0;

  // Geometry (the sizes are checked below; keep the arithmetic sane first).
  const int w = std::clamp(p.width, 1, 16383), h = std::clamp(p.height, 1, 16383);
  st->mb_w = (w + 15) / 16;
  // Interlaced video needs whole macroblock rows in each field, so the count is even: 304 lines
  // give 19 rows when progressive, 20 when not.
  st->mb_h = progressive ? (h + 15) / 16 : 2 * ((h + 31) / 32);
  st->mb_count = st->mb_w * st->mb_h;
  const int cf = std::clamp(st->chroma_format, 1, 3);
  st->blocks = cf == 1 ? 6 : cf == 2 ? 8 : 12;

  // Has to come after the geometry, as check_mpeg1 reads mb_w and mb_h.
  int err = st->mpeg2 ? check_mpeg2(st) : check_mpeg1(st);
  if (err) return fail(st, err);
  if (!p.source) return fail(st, mve_err_no_source);

  if (st->N == 1) st->M = 0;
  // Rescales the group length from coded frames to source pictures: 15 frames of period 900900 fed
  // from a source period of 1126125 become 12.
  if (st->have_pulldown && st->pulldown.source_period > 0)
    st->N = std::max(1, int(int64_t(st->N) * st->frame_period / st->pulldown.source_period));
  st->bit_rate = (st->have_vbr ? st->vbr.peak_rate : p.bit_rate) / 400 * 400;
  st->avg_rate = p.bit_rate / 400 * 400;
  // Rates below 400 bit/s have just been rounded to zero, and later sums rely on a real rate.
  if (!st->bit_rate || (st->have_vbr && !st->avg_rate)) return fail(st, mve_err_zero_bit_rate);
  if (st->have_vbr && st->vbr.fixed_quant < 1) st->vbr.fixed_quant = 1;
  st->fixed_quant = st->have_vbr ? st->vbr.fixed_quant : 1;

  // The flag is honoured for this one format only; elsewhere it is cleared, in the state's copy of
  // the parameters and not in the caller's.
  if (!(st->mpeg2 && st->m2.level == 8 && p.frame_rate_code == 3 && p.height == 576))
    p.flags &= ~uint32_t(mve_no_16x8);
  else if (p.flags & mve_no_16x8)
    st->preset.option_bits |= mve_opt_no_16x8;

  st->preset_saved = st->preset;
  pub.bit_rate = st->bit_rate;
  pub.frame_period = uint32_t(st->frame_period);
  pub.progressive_sequence = st->m2.progressive_sequence;
  pub.coded_width = p.width;
  pub.coded_height = p.height;
  pub.luma_stride = 16 * st->mb_w;
  pub.luma_rows = 16 * st->mb_h;
  // Rounded up to multiples of 16: a luma stride of 720 gives 360, raised to 368, then 184, raised
  // to 192.
  st->hs = (pub.luma_stride / 2 + 15) / 16 * 16;
  st->qs = (st->hs / 2 + 15) / 16 * 16;
  pub.chroma_format = cf;
  pub.chroma_width = cf == 3 ? p.width : p.width / 2;
  pub.chroma_height = cf == 1 ? p.height / 2 : p.height;
  pub.chroma_stride = cf == 3 ? pub.luma_stride : (8 * st->mb_w + 15) / 16 * 16;
  pub.chroma_rows = cf == 1 ? pub.luma_rows / 2 : pub.luma_rows;
  if (cf != 1) {
    st->predict = cf == 2 ? mpv_predict_422 : mpv_predict_444;
    st->predict_bi = cf == 2 ? mpv_predict_bi_422 : mpv_predict_bi_444;
    st->predict_bi_chroma = cf == 2 ? mpv_predict_bi_chroma_422 : mpv_predict_bi_chroma_444;
  } else {
    st->predict = mpv_predict_420;
    st->predict_bi = mpv_predict_bi_420;
    st->predict_bi_chroma = mpv_predict_bi_chroma_420;
  }

  try {
    // Room for two groups and two more pictures, 32 slots for N = 15. The vector is built at its
    // full size because a Slot holds an atomic and can be neither copied nor moved.
    st->slots = std::vector<Slot>(size_t(2 * st->N + 2));
    for (Slot& s : st->slots) {
      // alloc_planes takes its sizes from pub, so the strides and rows above must be set by now.
      // With a lent source the planes stay empty.
      if (!st->have_lent && !alloc_planes(st, &s.src)) return fail(st, mve_err_memory);
      s.mb_var.resize(size_t(st->mb_count));
      s.mb_field_var.resize(4 * size_t(st->mb_count));
      s.mb_moments.resize(size_t(st->mb_count));
      s.search_mem.resize(size_t(st->hs) * size_t(pub.luma_rows) +
                          size_t(st->qs) * size_t(pub.luma_rows) / 2 + 16);
    }
    for (Planes& r : st->ref)
      if (!alloc_planes(st, &r)) return fail(st, mve_err_memory);
    for (Planes& pr : st->pred)
      if (!alloc_planes(st, &pr)) return fail(st, mve_err_memory);
    // Nominal room: 2N frames at the modelled rate plus the VBV buffer; the
    // writer grows past it when a group needs more.
    double bytes =
        double(st->bit_rate) / 8.0 * 2.0 * st->N * st->frame_period / 27e6 + st->vbv_units * 2048.0;
    // Example: 15000000 bit/s, N = 15, 25 frames a second and 112 VBV units give 2250000 + 229376
    // = 2479376 bytes, already a multiple of 16.
    st->bw.reserve((size_t(bytes) + 15) / 16 * 16);
  } catch (const std::bad_alloc&) {
    return fail(st, mve_err_memory);
  }
  build_quant_tables(st);
  st->output_lock = sys_lock_create();
  st->analysis_lock = sys_lock_create();
  st->control_lock = sys_lock_create();
  return 0;
}

// The block routines read the quantiser tables with aligned loads, and
// callers read the head's 64-bit times as whole words: a misplaced one is
// reported (the work goes on).
void report_alignment(const State* st) {
  check_alignment("iinst", st, 16);
  check_alignment("&iinst->intra_quant[ 0 ]", st->intra_quant, 16);
  check_alignment("&iinst->inter_quant[ 0 ]", st->inter_quant, 16);
  check_alignment("&iinst->intra_inv_quant[ 0 ]", st->intra_inv_quant, 16);
  check_alignment("&iinst->inter_inv_quant[ 0 ]", st->inter_inv_quant, 16);
  check_alignment("&iinst->pts", &st->pub.pts, 8);
  check_alignment("&iinst->dts", &st->pub.dts, 8);
  check_alignment("&iinst->end_time", &st->pub.end_time, 8);
}

}  // namespace

bool check_alignment(const char* name, const void* p, int bound) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  // Works only for powers of two: address 0x1008 against 16 leaves 8 and is reported.
  if ((a & uintptr_t(bound - 1)) == 0) return true;
  dbg_screen_printf("ALIGN ERROR %s(%x) bound %d\n", name, static_cast<unsigned>(a), bound);
  return false;
}

// Puts the three planes into one block, luma first. On failure p keeps its old memory and
// pointers, since the swap comes after the allocation.
bool alloc_planes(State* st, Planes* p) {
  const mve_instance& pub = st->pub;
  const size_t luma = size_t(pub.luma_stride) * size_t(pub.luma_rows);
  const size_t chroma = size_t(pub.chroma_stride) * size_t(pub.chroma_rows);
  try {
    NoInitVector<uint8_t> fresh;
    fresh.resize(luma + 2 * chroma + 64);
    p->mem.swap(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* base = p->mem.data();
  // The outer mask turns a step of 16 into 0 for an address that is already aligned. Luma and
  // chroma sizes are multiples of 16, so cb and cr come out aligned too.
  base += (16 - (reinterpret_cast<uintptr_t>(base) & 15)) & 15;
  p->y = base;
  p->cb = base + luma;
  p->cr = base + luma + chroma;
  return true;
}

}  // namespace mve

using mve::State;

// Null comes back only for null parameters or when the state itself cannot be allocated. After any
// other failure the instance is returned with io_failed set, and still has to go to
// mve_deinitialize.
MVE_CORE_EXPORT mve_instance* mve_initialize(const mve_params* params) {
  if (!params) return nullptr;
  // The parentheses matter: they zero the whole state first, including pub, which has no
  // initialiser of its own.
  State* st = new (std::nothrow) State();
  if (!st) return nullptr;
  // Held to the end of the instance, so that its blocks stay in the stock
  // for the next one while another instance lives.
  mve::stock_open();
  mve::report_alignment(st);
  // A shallow copy: the ext chain still points at the caller's nodes, which setup reads.
  st->params = *params;
  try {
    mve::setup(st);
  } catch (const std::bad_alloc&) {
    st->pub.head.flags |= io_failed;
    st->pub.head.error = mve_err_memory;
  }
  return &st->pub;
}

// Threads are stopped first, then lent pictures returned, then events and locks closed, and the
// state deleted last; each step frees things the earlier ones may still use.
MVE_CORE_EXPORT void mve_deinitialize(mve_instance* inst) {
  if (!inst) return;
  State* st = mve::state_of(inst);
  if (st->worker) {
    sys_lock_enter(st->control_lock);
    st->control |= mve::kCtlQuit;
    sys_lock_leave(st->control_lock);
    // Both events are set so that the worker sees the quit bit whichever of them it is sleeping
    // on.
    sys_event_set(st->start_event);
    sys_event_set(st->wake_event);
    // Must happen before the join: a worker waiting for this lock would never end. Clearing the
    // flag keeps the later test from leaving the lock twice.
    if (st->output_lock_held) {
      st->output_lock_held = false;
      sys_lock_leave(st->output_lock);
    }
    sys_thread_join(st->worker);
    st->worker = nullptr;
  }
  mve::ahead_stop(st);
  resume_drop(&st->rs);
  if (st->output_lock_held) sys_lock_leave(st->output_lock);
  for (mve::Slot& s : st->slots) {
    // Only now, with the threads stopped, can no one be reading the lender's pictures.
    if (s.src.held) st->lent.give_back(s.src.held);
    s.src.held = nullptr;
  }
  sys_handle_close(st->start_event);
  sys_handle_close(st->done_event);
  sys_handle_close(st->wake_event);
  sys_handle_close(st->ack_event);
  sys_lock_destroy(st->output_lock);
  sys_lock_destroy(st->analysis_lock);
  sys_lock_destroy(st->control_lock);
  // Before stock_close, which ends the hold taken in mve_initialize, so that the state's blocks
  // are released while the stock is still open.
  delete st;
  mve::stock_close();
}
