// The macroblock layers of predicted and bidirectional VOPs: combined and
// data-partitioned P-VOPs, short-header P pictures and B-VOPs, with their
// video packets and the concealment of damaged ones.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mpeg4/v4d_mb.h"
#include "mpeg4/v4d_motion.h"
#include "mpeg4/v4d_routines.h"
#include "mpeg4/v4d_warp.h"
#include "mpeg4/vlc.h"
#include "support/dbg.h"

namespace {

constexpr uint32_t kMotionMarker = 0x1F001;  // 17 bits

using residual_buffer = std::unique_ptr<int16_t[], void (*)(void*)>;

residual_buffer alloc_residuals(v4d_state* st, const v4c_picture* pic) {
  // Owned by the frame: a step dropped while suspended here unwinds it.
  // Not cleared: a block is cleared when its coefficients are read, and only
  // blocks whose coded bit stays set are ever added.
  residual_buffer r(static_cast<int16_t*>(std::malloc(size_t(pic->mb_count) * 6 * 64 * 2)),
                    std::free);
  if (!r) v4d_fatal_error(st, "ERROR(alloc_cmem): memory allocation error.\n");
  return r;
}

int16_t* residual_of(int16_t* residuals, int mb, int b) {
  return residuals + (size_t(mb) * 6 + size_t(b)) * 64;
}

// A macroblock predicted from the reference with its vectors as they are
// and no residual.
void make_not_coded(v4c_picture* pic, int mb, bool keep_vectors) {
  v4c_macroblock& r = pic->mbs[mb];
  if (!keep_vectors) {
    std::memset(r.mv, 0, sizeof r.mv);
    r.field_prediction = 0;
    r.mode = 0x02;
  }
  r.not_coded = 1;
  r.cbp = 0;
}

bool gmc_vop(const v4d_state* st, const v4c_picture* pic) {
  return pic->coding_type == 3 && st->vol.sprite_enable == 2;
}

// A global-motion macroblock: warped from the reference, its vectors the
// mean displacement (they serve the prediction of its neighbours).
void make_gmc(v4d_state* st, v4c_picture* pic, int mb) {
  v4c_macroblock& r = pic->mbs[mb];
  const v4d_mv v = v4d_gmc_vector(st, pic, mb);
  for (auto& m : r.mv) m[0] = int16_t(v.x), m[1] = int16_t(v.y);
  r.field_prediction = 0;
  r.mode = uint8_t(0x42 | (r.mode & 0x08));
  // Predicted now: a later packet's header may bring another trajectory.
  v4d_gmc_macroblock(st, pic, mb, st->warp.ref);
}

// A skipped macroblock: a copy of the reference, or in an S-VOP warped.
void make_skipped(v4d_state* st, v4c_picture* pic, int mb) {
  make_not_coded(pic, mb, false);
  if (gmc_vop(st, pic)) make_gmc(st, pic, mb);
}

// The vectors of an inter macroblock (one, four or two field vectors).
void read_p_vectors(v4d_state* st, v4c_picture* pic, int mb, bool four, bool field) {
  v4c_macroblock& r = pic->mbs[mb];
  const int f_code = pic->fcode_forward;
  if (field) {
    // Field vectors: the vertical predictor is halved, the decoded value is
    // kept in frame units.
    const v4d_mv p = v4d_predict_mv(pic, mb, 0);
    for (int f = 0; f < 2; ++f) {
      const int x = v4d_read_mv_component(st, f_code, p.x);
      const int y = v4d_read_mv_component(st, f_code, p.y / 2);
      r.mv[f][0] = r.mv[f + 2][0] = int16_t(x);
      r.mv[f][1] = r.mv[f + 2][1] = int16_t(2 * y);
    }
    return;
  }
  for (int b = 0; b < (four ? 4 : 1); ++b) {
    const v4d_mv p = v4d_predict_mv(pic, mb, b);
    const int x = v4d_read_mv_component(st, f_code, p.x);
    const int y = v4d_read_mv_component(st, f_code, p.y);
    r.mv[b][0] = int16_t(x);
    r.mv[b][1] = int16_t(y);
  }
  if (!four)
    for (int b = 1; b < 4; ++b) r.mv[b][0] = r.mv[0][0], r.mv[b][1] = r.mv[0][1];
}

// Static sprites and spatial-scalability enhancement layers have no P
// vectors: they stay zero.
bool vectors_coded(const v4d_state* st) {
  return st->vol.sprite_enable != 1 && !(st->vol.scalability && st->vol.hierarchy_type == 0);
}

void decode_inter_blocks(v4d_state* st, int16_t* residuals, int mb, int cbp, int quant,
                         bool alt_scan, bool reversible) {
  for (int b = 0; b < 6 && !st->packet_err; ++b)
    if (cbp >> (5 - b) & 1) {
      int16_t* block = residual_of(residuals, mb, b);
      std::memset(block, 0, 64 * sizeof *block);
      v4d_decode_inter_block(st, block, quant, alt_scan, reversible);
    }
}

void add_residuals(v4c_picture* pic, int mb, const int16_t* residuals) {
  const v4c_macroblock& r = pic->mbs[mb];
  for (int b = 0; b < 6; ++b) {
    if (!(r.cbp >> (5 - b) & 1)) continue;
    uint8_t* dst;
    int stride;
    v4d_block_target(pic, mb, b, r.flags & 0x04, &dst, &stride);
    v4d_add_block(dst, stride, residuals + (size_t(mb) * 6 + size_t(b)) * 64);
  }
}

// Prediction of every non-intra macroblock after the whole VOP is parsed
// (overlapped compensation needs the vectors right of and below a block),
// then its residual.
void compensate_vop(v4d_state* st, v4c_picture* pic, const v4c_picture* ref,
                    const int16_t* residuals) {
  for (int mb = 0; mb < pic->mb_count; ++mb) {
    const v4c_macroblock& r = pic->mbs[mb];
    if (r.mode & 0x01) continue;
    if (!(r.mode & 0x40)) v4d_mc_macroblock(st, pic, mb, ref);  // warped ones are done
    if (!r.not_coded) add_residuals(pic, mb, residuals);
  }
}

// The header, vectors and texture of one macroblock of a combined P-VOP:
// false when the packet ends there (an error or stuffing).
bool combined_p_mb(v4d_state* st, v4c_picture* pic, int mb, bool first_in_packet,
                   int16_t* residuals) {
  v4c_macroblock& r = pic->mbs[mb];
  r.quant = uint8_t(st->quant);
  if (v4d_read(st, 1)) {
    make_skipped(st, pic, mb);
    return true;
  }
  const int v = v4d_read_code(st, v4d_vlc().mcbpc_inter, 9);
  if (v < 0) return false;
  const int type = v >> 2;
  const bool intra = type >= 3;
  const bool mcsel = type < 2 && gmc_vop(st, pic) && v4d_read(st, 1);
  v4d_intra_mb m{};
  m.ac_pred = intra && v4d_read(st, 1);
  int cbpy = v4d_read_code(st, v4d_vlc().cbpy, 6);
  if (cbpy < 0) return false;
  if (!intra) cbpy ^= 15;
  m.cbp = (cbpy << 2) | (v & 3);
  m.dc_vlc = v4d_use_dc_vlc(pic->intra_dc_vlc_thr, st->quant);
  if (type == 1 || type == 4) {
    st->quant = v4d_clamp_q(st->quant + v4d_dquant[v4d_read(st, 2)]);
    if (first_in_packet) m.dc_vlc = v4d_use_dc_vlc(pic->intra_dc_vlc_thr, st->quant);
  }
  m.quant = st->quant;
  r.quant = uint8_t(st->quant);
  bool field = false;
  uint8_t selects = 0;
  if (st->vol.interlaced) {
    if (intra || m.cbp) m.field_dct = v4d_read(st, 1);
    if (!intra && type != 2 && !mcsel && v4d_read(st, 1)) {
      field = true;
      selects = uint8_t(v4d_read(st, 1) << 4);
      selects |= uint8_t(v4d_read(st, 1) << 5);
    }
  }
  if (intra) {
    v4d_intra_texture(st, pic, mb, m, false);
    return !st->packet_err;
  }
  r.mode = uint8_t((type == 2 ? 0x04 : 0x02) | (type == 1 ? 0x08 : 0));
  r.field_prediction = field;
  r.flags = uint8_t(selects | (m.field_dct ? 0x04 : 0));
  r.cbp = uint8_t(m.cbp);
  if (mcsel)
    make_gmc(st, pic, mb);
  else if (vectors_coded(st))
    read_p_vectors(st, pic, mb, type == 2, field);
  if (st->packet_err) return false;
  decode_inter_blocks(st, residuals, mb, m.cbp, st->quant, pic->alternate_vertical_scan,
                      st->vol.reversible_vlc);
  return !st->packet_err;
}

// After a damaged packet: the next packet the decoder can find, or -1 when
// the VOP ends first.
int resume_after(v4d_state* st, v4c_picture* pic, int mb, bool damaged) {
  int first = v4d_next_packet(st, pic, mb);
  if (first < 0 && damaged && v4d_seek_marker(st, pic) == 2) first = v4d_next_packet(st, pic, mb);
  return first;
}

void decode_combined_p(v4d_state* st, v4c_picture* pic, v4c_picture* ref) {
  residual_buffer residuals = alloc_residuals(st, pic);
  int mb = 0;
  pic->packet_first_mb = 0;
  if (v4d_packet_end(st, pic) == 2) {
    const int first = v4d_next_packet(st, pic, 0);
    for (; mb < (first < 0 ? pic->mb_count : first); ++mb) make_not_coded(pic, mb, false);
  }
  while (mb < pic->mb_count) {
    st->packet_err = 0;
    bool first_in_packet = true;
    bool early = true;
    while (mb < pic->mb_count) {
      pic->mb_index = mb;
      if (!combined_p_mb(st, pic, mb, first_in_packet, residuals.get())) break;
      first_in_packet = false;
      ++mb;
      if (mb >= pic->mb_count) early = false;
      if (mb < pic->mb_count && v4d_packet_end(st, pic)) {
        early = false;
        break;
      }
    }
    v4d_record_packet(st, pic);
    if (mb >= pic->mb_count && !early) break;
    // A damaged or early-ended packet: its rest, up to the next packet,
    // shows the reference.
    const int first = resume_after(st, pic, mb, early || st->packet_err);
    const int to = first < 0 ? pic->mb_count : first;
    for (int i = mb; i < to; ++i) make_not_coded(pic, i, false);
    if (first < 0) break;
    mb = first;
  }
  compensate_vop(st, pic, ref, residuals.get());
}

// Data partitioning: vectors first, then headers and DC values, then the
// texture.
struct partitioned_mb {
  bool intra, not_coded, vectors, header, dc_read, texture;
  int type;
  v4d_intra_mb m;
};

void decode_partitioned_p(v4d_state* st, v4c_picture* pic, v4c_picture* ref) {
  residual_buffer residuals = alloc_residuals(st, pic);
  std::unique_ptr<partitioned_mb[], void (*)(void*)> owner(
      static_cast<partitioned_mb*>(std::calloc(size_t(pic->mb_count), sizeof(partitioned_mb))),
      std::free);
  partitioned_mb* ms = owner.get();
  if (!ms) v4d_fatal_error(st, "ERROR(alloc_cmem): memory allocation error.\n");
  // A damaged macroblock: intra ones keep their DC when it was read, else
  // they and inter ones without vectors show the reference; inter ones
  // with vectors are predicted without residual.
  auto conceal = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      partitioned_mb& p = ms[i];
      if (p.intra && p.dc_read)
        v4d_intra_texture(st, pic, i, p.m, true);
      else
        make_not_coded(pic, i, p.vectors && !p.intra);
    }
  };
  int mb = 0;
  pic->packet_first_mb = 0;
  if (v4d_packet_end(st, pic) == 2) {
    const int first = v4d_next_packet(st, pic, 0);
    for (; mb < (first < 0 ? pic->mb_count : first); ++mb) make_not_coded(pic, mb, false);
  }
  while (mb < pic->mb_count) {
    st->packet_err = 0;
    const int start = mb;
    int end = mb;
    bool ok = true;
    // First partition: not_coded, mcbpc and the vectors, up to the motion
    // marker.
    while (end < pic->mb_count) {
      if (v4d_peek(st, 17) == kMotionMarker) break;
      partitioned_mb& p = ms[end];
      std::memset(&p, 0, sizeof p);
      v4c_macroblock& r = pic->mbs[end];
      pic->mb_index = end;
      r.quant = uint8_t(st->quant);
      if (v4d_read(st, 1)) {
        p.not_coded = p.vectors = true;
        make_skipped(st, pic, end);
        ++end;
        continue;
      }
      const int v = v4d_read_code(st, v4d_vlc().mcbpc_inter, 9);
      if (v == -1) continue;  // stuffing
      if (v < 0) {
        ok = false;
        break;
      }
      p.type = v >> 2;
      p.intra = p.type >= 3;
      p.m.cbp = v & 3;
      if (!p.intra) {
        r.mode = uint8_t((p.type == 2 ? 0x04 : 0x02) | (p.type == 1 ? 0x08 : 0));
        r.field_prediction = 0;
        r.flags = 0;
        const bool mcsel = p.type < 2 && gmc_vop(st, pic) && v4d_read(st, 1);
        // Field prediction and its selects stand before the vectors they
        // shape; the field DCT flag needs cbpy and waits for the second
        // partition. (ffmpeg's encoder puts the field prediction flag after
        // the field DCT flag instead, where no decoder can know the vector
        // count in time: such streams are read here as damaged.)
        if (st->vol.interlaced && p.type != 2 && !mcsel && v4d_read(st, 1)) {
          r.field_prediction = 1;
          r.flags = uint8_t(v4d_read(st, 1) << 4);
          r.flags |= uint8_t(v4d_read(st, 1) << 5);
        }
        if (mcsel)
          make_gmc(st, pic, end);
        else if (vectors_coded(st))
          read_p_vectors(st, pic, end, p.type == 2, r.field_prediction);
        if (st->packet_err) {
          ok = false;
          break;
        }
        p.vectors = true;
      } else {
        r.mode = 0x01;
      }
      ++end;
    }
    if (ok && end >= pic->mb_count) {
      while (v4d_peek(st, 10) == 1) v4d_skip(st, 10);  // stuffing before the marker
    }
    if (!ok || v4d_peek(st, 17) != kMotionMarker) {
      st->packet_err |= v4d_err_vlc;
      conceal(start, end);
      v4d_record_packet(st, pic);
      const int first = v4d_seek_marker(st, pic) == 2 ? v4d_next_packet(st, pic, end) : -1;
      const int to = first < 0 ? pic->mb_count : first;
      for (int i = end; i < to; ++i) make_not_coded(pic, i, false);
      if (first < 0) break;
      mb = first;
      continue;
    }
    v4d_skip(st, 17);
    // Second partition: ac_pred_flag, cbpy, dquant and DC values.
    int stop = end;
    bool first_in_packet = true;
    for (int i = start; i < end; ++i) {
      partitioned_mb& p = ms[i];
      if (p.not_coded) continue;
      p.m.ac_pred = p.intra && v4d_read(st, 1);
      int cbpy = v4d_read_code(st, v4d_vlc().cbpy, 6);
      if (cbpy < 0) {
        stop = i;
        break;
      }
      if (!p.intra) cbpy ^= 15;
      p.m.cbp |= cbpy << 2;
      p.m.dc_vlc = v4d_use_dc_vlc(pic->intra_dc_vlc_thr, st->quant);
      if (p.type == 1 || p.type == 4) {
        st->quant = v4d_clamp_q(st->quant + v4d_dquant[v4d_read(st, 2)]);
        if (first_in_packet) p.m.dc_vlc = v4d_use_dc_vlc(pic->intra_dc_vlc_thr, st->quant);
      }
      first_in_packet = false;
      p.m.quant = st->quant;
      pic->mbs[i].quant = uint8_t(st->quant);
      if (st->vol.interlaced && (p.intra || p.m.cbp)) {
        p.m.field_dct = v4d_read(st, 1);
        if (!p.intra && p.m.field_dct) pic->mbs[i].flags |= 0x04;
      }
      if (p.intra && p.m.dc_vlc) {
        for (int b = 0; b < 6; ++b) p.m.dc[b] = int16_t(v4d_read_dc_diff(st, b));
        if (st->packet_err) {
          stop = i;
          break;
        }
        p.m.dc_read = p.dc_read = true;
      }
      p.header = true;
    }
    // Texture partition.
    for (int i = start; i < stop; ++i) {
      partitioned_mb& p = ms[i];
      if (p.not_coded) continue;
      pic->mb_index = i;
      if (p.intra) {
        v4d_intra_texture(st, pic, i, p.m, false);
      } else {
        pic->mbs[i].cbp = uint8_t(p.m.cbp);
        decode_inter_blocks(st, residuals.get(), i, p.m.cbp, p.m.quant,
                            pic->alternate_vertical_scan, st->vol.reversible_vlc);
      }
      if (st->packet_err) {
        stop = i;
        break;
      }
    }
    if (stop < end) {
      for (int i = stop; i < end; ++i) ms[i].m.ac_pred = false;
      conceal(stop, end);
    }
    v4d_record_packet(st, pic);
    if (end >= pic->mb_count) break;
    int first = resume_after(st, pic, end, stop < end);
    const int to = first < 0 ? pic->mb_count : first;
    if (to > end) {
      st->packet_err |= v4d_err_vlc;
      for (int i = end; i < to; ++i) make_not_coded(pic, i, false);
    }
    if (first < 0) break;
    mb = first;
  }
  compensate_vop(st, pic, ref, residuals.get());
}

// Short-header P picture: groups of blocks, each macroblock compensated as
// soon as it is read.
void decode_short_p(v4d_state* st, v4c_picture* pic, v4c_picture* ref) {
  st->packet_err = 0;
  st->quant = pic->quant ? pic->quant : 1;
  pic->packet_first_mb = 0;
  int16_t residual[6][64];
  for (int g = 0; g < pic->gob_count; ++g) {
    int mb = g * pic->gob_mbs;
    if (g > 0) v4d_group_header(st, pic, mb);
    const int group_end = mb + pic->gob_mbs < pic->mb_count ? mb + pic->gob_mbs : pic->mb_count;
    for (; mb < group_end && !st->packet_err; ++mb) {
      pic->mb_index = mb;
      v4c_macroblock& r = pic->mbs[mb];
      r.quant = uint8_t(st->quant);
      if (v4d_read(st, 1)) {
        make_not_coded(pic, mb, false);
        v4d_mc_macroblock(st, pic, mb, ref);
        continue;
      }
      int v;
      do v = v4d_read_code(st, v4d_vlc().mcbpc_inter, 9);
      while (v == -1);  // stuffing
      if (v < 0) break;
      const int type = v >> 2;
      const bool intra = type >= 3;
      int cbpy = v4d_read_code(st, v4d_vlc().cbpy, 6);
      if (cbpy < 0) break;
      if (!intra) cbpy ^= 15;
      const int cbp = (cbpy << 2) | (v & 3);
      if (type == 1 || type == 4) st->quant = v4d_clamp_q(st->quant + v4d_dquant[v4d_read(st, 2)]);
      r.quant = uint8_t(st->quant);
      if (intra) {
        v4d_intra_mb m{};
        m.cbp = cbp;
        m.quant = st->quant;
        v4d_intra_texture(st, pic, mb, m, false);
        continue;
      }
      r.mode = uint8_t((type == 2 ? 0x04 : 0x02) | (type == 1 ? 0x08 : 0));
      r.cbp = uint8_t(cbp);
      read_p_vectors(st, pic, mb, type == 2, false);
      if (st->packet_err) break;
      for (int b = 0; b < 6 && !st->packet_err; ++b) {
        std::memset(residual[b], 0, sizeof residual[b]);
        if (cbp >> (5 - b) & 1) v4d_decode_inter_block(st, residual[b], st->quant, false, false);
      }
      if (st->packet_err) break;
      v4d_mc_macroblock(st, pic, mb, ref);
      for (int b = 0; b < 6; ++b) {
        if (!(cbp >> (5 - b) & 1)) continue;
        uint8_t* dst;
        int stride;
        v4d_block_target(pic, mb, b, false, &dst, &stride);
        v4d_add_block(dst, stride, residual[b]);
      }
    }
    // A damaged group shows the reference for the rest of it.
    for (; mb < group_end; ++mb) {
      make_not_coded(pic, mb, false);
      v4d_mc_macroblock(st, pic, mb, ref);
    }
  }
}

int64_t gcd(int64_t a, int64_t b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Vector predictors of a B-VOP: forward and backward, top and bottom.
struct b_predictors {
  v4d_mv p[2][2];
};

// The header, vectors, prediction and texture of one B macroblock: false on
// an error.
bool b_mb(v4d_state* st, v4c_picture* pic, int mb, b_predictors& pred) {
  v4c_macroblock& r = pic->mbs[mb];
  r.quant = uint8_t(st->quant);
  int type = 0, cbp = 0;
  // A spatial-scalability enhancement layer predicts forward from the base
  // layer where other VOLs use direct mode, and has no backward vectors.
  const bool enhancement = st->vol.scalability && st->vol.hierarchy_type == 0;
  const bool bare_direct = v4d_read(st, 1);  // direct, no delta, no coefficients
  if (bare_direct && enhancement) type = 3;
  if (!bare_direct) {
    const bool no_cbp = v4d_read(st, 1);
    type = v4d_read_code(st, v4d_vlc().b_mb_type, 4);
    if (type < 0) return false;
    if (enhancement) {
      static const int8_t kEnhancement[4] = {3, 1, 2, -1};  // '1' forward, '01', '001'
      type = kEnhancement[type];
      if (type < 0) {
        st->packet_err |= v4d_err_vlc;
        return false;
      }
    }
    if (!no_cbp) cbp = int(v4d_read(st, 6));
    if (type != 0 && cbp) {
      if (v4d_read(st, 1)) st->quant = v4d_clamp_q(st->quant + (v4d_read(st, 1) ? 2 : -2));
    }
  }
  r.quant = uint8_t(st->quant);
  static const uint8_t kMode[4] = {0x08, 0x30, 0x20, 0x10};
  r.mode = kMode[type];
  r.cbp = uint8_t(cbp);
  bool field_dct = false, field = false;
  uint8_t selects = 0;
  const bool fwd = r.mode & 0x10, bwd = r.mode & 0x20;
  if (st->vol.interlaced) {
    if (cbp) field_dct = v4d_read(st, 1);
    if (type != 0 && v4d_read(st, 1)) {
      field = true;
      if (fwd) {
        selects |= uint8_t(v4d_read(st, 1) << 4);
        selects |= uint8_t(v4d_read(st, 1) << 5);
      }
      if (bwd) {
        selects |= uint8_t(v4d_read(st, 1) << 6);
        selects |= uint8_t(v4d_read(st, 1) << 7);
      }
    }
  }
  r.field_prediction = field;
  r.flags = uint8_t(selects | (field_dct ? 0x04 : 0));
  auto vectors = [&](int dir, int f_code) {
    v4d_mv* p = pred.p[dir];
    const int pair = dir * 2;
    if (field) {
      for (int f = 0; f < 2; ++f) {
        const int x = v4d_read_mv_component(st, f_code, p[f].x);
        const int y = v4d_read_mv_component(st, f_code, p[f].y / 2);
        r.mv[pair + f][0] = int16_t(x);
        r.mv[pair + f][1] = int16_t(2 * y);
        p[f] = {x, 2 * y};
      }
    } else {
      const int x = v4d_read_mv_component(st, f_code, p[0].x);
      const int y = v4d_read_mv_component(st, f_code, p[0].y);
      r.mv[pair][0] = r.mv[pair + 1][0] = int16_t(x);
      r.mv[pair][1] = r.mv[pair + 1][1] = int16_t(y);
      p[0] = p[1] = {x, y};
    }
  };
  if (fwd) vectors(0, pic->fcode_forward);
  if (bwd && !(enhancement && fwd)) vectors(1, pic->fcode_backward);
  if (type == 0 && !bare_direct) {
    // The delta vector of direct mode: f_code 1, no predictor.
    r.mv[3][0] = int16_t(v4d_read_mv_component(st, 1, 0));
    r.mv[3][1] = int16_t(v4d_read_mv_component(st, 1, 0));
  }
  return !st->packet_err;
}

void decode_b(v4d_state* st, v4c_picture* pic, v4c_picture* past, v4c_picture* future) {
  int64_t trb = pic->time - past->time, trd = future->time - past->time;
  if (trd == 0) trd = trb;
  bool bad_times = trd <= 0 || trb < 0;
  if (!bad_times && !(st->vol.scalability && st->vol.hierarchy_type == 0)) {
    const int64_t g = gcd(trb, trd);
    if (g > 0) trb /= g, trd /= g;
  }
  if (trd > (1 << 30) || trb > (1 << 30)) bad_times = true;  // far beyond any real distance
  if (bad_times) dbg_printf("Negative times: trd=%d, trb=%d\n", int(trd), int(trb));
  const bool skip_rule = !st->vol.scalability && future->coding_type == 1 && future->coded;
  int mb = 0;
  pic->packet_first_mb = 0;
  auto forward_zero = [&](int i) {
    v4c_macroblock& r = pic->mbs[i];
    std::memset(&r, 0, sizeof r);
    r.mode = 0x10;
    r.not_coded = 1;
    v4d_mc_b_macroblock(st, pic, i, past, future, 0, 1, true);
  };
  if (v4d_packet_end(st, pic) == 2) {
    const int first = v4d_next_packet(st, pic, 0);
    for (; mb < (first < 0 ? pic->mb_count : first); ++mb) forward_zero(mb);
  }
  while (mb < pic->mb_count) {
    st->packet_err = 0;
    b_predictors pred{};
    const int packet_start = mb;
    bool failed = false;
    while (mb < pic->mb_count) {
      pic->mb_index = mb;
      if (mb % pic->mb_cols == 0 || mb == packet_start) pred = b_predictors{};
      if (skip_rule && future->mbs && future->mb_cols == pic->mb_cols && mb < future->mb_count &&
          future->mbs[mb].not_coded) {
        // Where the future reference copied its own reference, so does the
        // B-VOP: forward with a zero vector, no bits.
        forward_zero(mb);
        ++mb;
        if (mb < pic->mb_count && v4d_packet_end(st, pic) == 2) break;
        continue;
      }
      if (!b_mb(st, pic, mb, pred)) {
        failed = true;
        break;
      }
      v4d_mc_b_macroblock(st, pic, mb, past, future, int(trb), int(trd), bad_times);
      const v4c_macroblock& r = pic->mbs[mb];
      int16_t residual[64];
      for (int b = 0; b < 6; ++b) {
        if (!(r.cbp >> (5 - b) & 1)) continue;
        std::memset(residual, 0, sizeof residual);
        v4d_decode_inter_block(st, residual, r.quant, pic->alternate_vertical_scan, false);
        if (st->packet_err) break;
        uint8_t* dst;
        int stride;
        v4d_block_target(pic, mb, b, r.flags & 0x04, &dst, &stride);
        v4d_add_block(dst, stride, residual);
      }
      if (st->packet_err) {
        failed = true;
        break;
      }
      ++mb;
      if (mb < pic->mb_count && v4d_packet_end(st, pic) == 2) break;
    }
    v4d_record_packet(st, pic);
    if (mb >= pic->mb_count) break;
    int first = -1;
    if (failed) {
      // A seek that stops at a start code ends the VOP there.
      if (v4d_seek_marker(st, pic) == 2) first = v4d_next_packet(st, pic, mb);
    } else {
      first = v4d_next_packet(st, pic, mb);
    }
    const int to = first < 0 ? pic->mb_count : first;
    for (int i = mb; i < to; ++i) forward_zero(i);
    if (first < 0) break;
    mb = first;
  }
}

}  // namespace

void v4d_decode_p_vop(v4d_state* st, v4c_picture* pic, v4c_picture* ref) {
  v4c_pad(ref);
  v4d_mc_begin_vop(st);
  if (gmc_vop(st, pic)) {
    v4d_warp_setup(st, pic);
    st->warp.ref = ref;
  }
  if (st->vol.short_header)
    decode_short_p(st, pic, ref);
  else if (st->vol.data_partitioned)
    decode_partitioned_p(st, pic, ref);
  else
    decode_combined_p(st, pic, ref);
}

void v4d_decode_b_vop(v4d_state* st, v4c_picture* pic, v4c_picture* past, v4c_picture* future) {
  v4c_pad(past);
  v4c_pad(future);
  v4d_mc_begin_vop(st);
  decode_b(st, pic, past, future);
}
