// The macroblock layer of intra VOPs: combined and data-partitioned I-VOPs,
// the short-header I picture in groups of blocks, video packets and the
// concealment of damaged intra packets.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mpeg4/v4d_mb.h"
#include "mpeg4/v4d_routines.h"
#include "mpeg4/v4d_sprite.h"
#include "mpeg4/vlc.h"
#include "support/dbg.h"

namespace {
constexpr uint32_t kDcMarker = 0x6B001;  // 19 bits
}  // namespace

const int v4d_dquant[4] = {-1, -2, 1, 2};

int v4d_clamp_q(int q) { return q < 1 ? 1 : q > 31 ? 31 : q; }

bool v4d_use_dc_vlc(int thr, int q) { return thr == 0 || (thr != 7 && q < 2 * thr + 11); }

int v4d_resync_len(const v4d_state* st, const v4c_picture* pic) {
  if (st->vol.shape == 2 || pic->coding_type == 0) return 17;
  int f = pic->fcode_forward;
  if (pic->coding_type == 2) {
    // A B-VOP's marker is never shorter than 18 bits, whatever its f_codes.
    if (pic->fcode_backward > f) f = pic->fcode_backward;
    if (f < 2) f = 2;
  }
  return 16 + f;
}

// Where a block's samples go: frame blocks at their places, field blocks on
// alternate lines.
void v4d_block_target(const v4c_picture* pic, int mb, int b, bool field, uint8_t** dst,
                      int* stride) {
  const int col = mb % pic->mb_cols, row = mb / pic->mb_cols;
  if (b >= 4) {
    *stride = pic->chroma_stride;
    *dst = (b == 4 ? pic->cb : pic->cr) + intptr_t(row) * 8 * pic->chroma_stride + col * 8;
    return;
  }
  uint8_t* base = pic->y + intptr_t(row) * 16 * pic->luma_stride + col * 16 + (b & 1) * 8;
  if (field) {
    *stride = 2 * pic->luma_stride;
    *dst = base + (b >> 1) * pic->luma_stride;
  } else {
    *stride = pic->luma_stride;
    *dst = base + (b >> 1) * 8 * pic->luma_stride;
  }
}

int v4d_read_dc_diff(v4d_state* st, int b) {
  const v4d_vlc_set& t = v4d_vlc();
  int size = v4d_read_code(st, b < 4 ? t.dc_luma : t.dc_chroma, 12);
  if (size < 0) return 0;
  if (size == 0) return 0;
  int code = int(v4d_read(st, size));
  int diff = (code >> (size - 1)) ? code : code - (1 << size) + 1;
  if (size > 8) v4d_skip(st, 1);
  return diff;
}

// The six blocks of one intra macroblock into the picture. dc_only: the
// coefficients are not read (concealment keeps the DC).
void v4d_intra_texture(v4d_state* st, v4c_picture* pic, int mb, const v4d_intra_mb& m,
                       bool dc_only) {
  const bool sh = st->vol.short_header;
  const uint8_t* alt_v = v4d_scan_alt_vertical;
  for (int b = 0; b < 6; ++b) {
    int16_t* blk = st->block[b];
    const bool coded = !dc_only && (m.cbp >> (5 - b) & 1);
    // The DC alone, with H.263 quantisation: what the dequantiser and the
    // transform make of it, without running them (nor clearing the block
    // they would read).
    const bool dc_alone = !coded && !(m.ac_pred && !dc_only && !sh) && !(st->vol.quant_type && !sh);
    if (!dc_alone) std::memset(blk, 0, sizeof st->block[b]);
    int dir = 0;
    int first = 0;
    if (sh) {
      int dc = int(v4d_read(st, 8));
      blk[0] = int16_t(dc == 255 ? 128 : dc);
      first = 1;
    } else {
      v4d_predict_intra_dc_ac(st, pic, mb, b, m.quant, m.ac_pred && !dc_only, &dir);
      if (m.dc_vlc) {
        int diff = m.dc_read ? m.dc[b] : v4d_read_dc_diff(st, b);
        blk[0] = int16_t(blk[0] + diff);
        first = 1;
      }
    }
    if (dc_alone) {
      const int16_t dc = int16_t(blk[0] * (sh ? 8 : v4d_dc_scaler(m.quant, b)));
      if (!sh) {
        v4c_block_pred& p = pic->preds[mb * 6 + b];
        p = v4c_block_pred{};
        p.v[0] = dc;
      }
      v4d_idct_dc(blk, dc);
      continue;
    }
    if (coded) {
      const uint8_t* scan = v4d_scan_zigzag;
      if (pic->alternate_vertical_scan)
        scan = alt_v;
      else if (m.ac_pred)
        scan = dir ? v4d_scan_alt_horizontal : alt_v;
      v4d_decode_block_coefs(st, blk, !sh, st->vol.reversible_vlc != 0, first, scan);
      if (st->packet_err) return;
    }
    if (!sh) {
      v4c_block_pred& p = pic->preds[mb * 6 + b];
      for (int k = 1; k < 8; ++k) {
        p.v[k] = int16_t(blk[k] * m.quant);
        p.v[7 + k] = int16_t(blk[k * 8] * m.quant);
      }
    }
    if (st->vol.quant_type && !sh)
      v4d_dequant_mpeg(st, blk, true, m.quant, b);
    else
      v4d_dequant_h263(st, blk, true, m.quant, b);
    if (!sh) pic->preds[mb * 6 + b].v[0] = blk[0];
    v4d_slots.idct(blk);
  }
  for (int b = 0; b < 6; ++b) {
    uint8_t* dst;
    int stride;
    v4d_block_target(pic, mb, b, m.field_dct, &dst, &stride);
    v4d_put_block(dst, stride, st->block[b]);
  }
  v4c_macroblock& r = pic->mbs[mb];
  r.mode = 0x01;
  r.quant = uint8_t(m.quant);
  r.cbp = uint8_t(m.cbp);
  r.flags = uint8_t((m.ac_pred ? 0x02 : 0) | (m.field_dct ? 0x04 : 0) | (m.dc_vlc ? 0x08 : 0));
}

// Every block at the reset DC: samples 128.
void v4d_reset_dc_mb(v4d_state* st, v4c_picture* pic, int mb) {
  for (int b = 0; b < 6; ++b) {
    uint8_t* dst;
    int stride;
    v4d_block_target(pic, mb, b, false, &dst, &stride);
    for (int y = 0; y < 8; ++y) std::memset(dst + intptr_t(y) * stride, 128, 8);
    v4c_block_pred& p = pic->preds[mb * 6 + b];
    p = st->reset_pred;
  }
  pic->mbs[mb].mode = 0x01;
}

void v4d_record_packet(v4d_state* st, v4c_picture* pic) {
  if (pic->packet_count < v4d_max_packets) pic->packet_errors[pic->packet_count] = st->packet_err;
  ++pic->packet_count;
}

// 2: a resync marker follows the stuffing; 1: a start code; 0: neither.
int v4d_packet_end(v4d_state* st, const v4c_picture* pic) {
  if (!v4d_valid_stuffing(st)) return 0;
  const int len = v4d_resync_len(st, pic);
  if (v4d_peek_after_stuffing(st, len) == 1) return 2;
  uint32_t c = v4d_peek_after_stuffing(st, 32);
  if (c == 0x1B6 || c == 0x1B3 || c == 0x1B1 || c == 1) return 1;
  if ((c >> 8) == 1) return 1;  // any other start code ends the data as well
  return 0;
}

// Drops bits one at a time until a packet end is found.
int v4d_seek_marker(v4d_state* st, const v4c_picture* pic) {
  if (v4d_back_to_start_code(st)) return 1;
  for (;;) {
    int r = v4d_packet_end(st, pic);
    if (r) return r;
    // A start code ends the search even after damaged stuffing.
    if (v4d_bits_to_boundary(st) == 0 && v4d_peek(st, 24) == 1) return 1;
    v4d_skip(st, 1);
  }
}

// Reads the marker and header of the next packet; its first macroblock, or
// -1 when no acceptable packet follows.
int v4d_next_packet(v4d_state* st, v4c_picture* pic, int mb) {
  if (v4d_packet_end(st, pic) != 2) return -1;
  v4d_skip_stuffing(st);
  v4d_skip(st, v4d_resync_len(st, pic));
  int first = v4d_read_packet_header(st, pic);
  // A number that goes back, or past the last macroblock, ends the VOP.
  if (first < mb || first >= pic->mb_count) return -1;
  pic->packet_first_mb = first;
  return first;
}

// A short-header group's optional header before macroblock mb (its start
// code may follow stuffing up to the byte boundary): a new quantiser and a
// new packet.
void v4d_group_header(v4d_state* st, v4c_picture* pic, int mb) {
  bool header = v4d_peek(st, 17) == 1;
  if (!header && v4d_peek_after_stuffing(st, 17) == 1 && v4d_bits_to_boundary(st)) {
    v4d_byte_align(st);
    header = true;
  }
  if (!header) return;
  v4d_skip(st, 17 + 5 + 2);
  st->quant = v4d_clamp_q(int(v4d_read(st, 5)));
  pic->packet_first_mb = mb;
  st->packet_err = 0;
  v4d_record_packet(st, pic);
}

// The header of an intra macroblock: false when the packet ends there.
bool v4d_intra_header(v4d_state* st, v4c_picture* pic, bool first_in_packet, v4d_intra_mb* m) {
  int v = v4d_read_code(st, v4d_vlc().mcbpc_intra, 9);
  if (v < 0) return false;  // invalid, or stuffing: the packet ends
  m->ac_pred = !st->vol.short_header && v4d_read(st, 1);
  int cbpy = v4d_read_code(st, v4d_vlc().cbpy, 6);
  if (cbpy < 0) return false;
  m->cbp = (cbpy << 2) | (v & 3);
  m->dc_vlc = v4d_use_dc_vlc(pic->intra_dc_vlc_thr, st->quant);
  if (v >> 2 == 4) {
    st->quant = v4d_clamp_q(st->quant + v4d_dquant[v4d_read(st, 2)]);
    if (first_in_packet) m->dc_vlc = v4d_use_dc_vlc(pic->intra_dc_vlc_thr, st->quant);
  }
  m->quant = st->quant;
  m->field_dct = st->vol.interlaced && v4d_read(st, 1);
  m->dc_read = false;
  return true;
}

namespace {

void decode_combined_i(v4d_state* st, v4c_picture* pic) {
  int mb = 0;
  pic->packet_first_mb = 0;
  if (v4d_packet_end(st, pic) == 2) {
    int first = v4d_next_packet(st, pic, 0);
    if (first < 0) return;
    for (; mb < first; ++mb) v4d_reset_dc_mb(st, pic, mb);
  }
  for (;;) {
    st->packet_err = 0;
    bool first_in_packet = true;
    while (mb < pic->mb_count) {
      v4d_intra_mb m;
      pic->mb_index = mb;
      if (pic->mbs[mb].sprite_state) {
        // Set by an earlier sprite piece: not in this piece's data, and
        // unavailable to the prediction of its neighbours.
        for (int b = 0; b < 6; ++b) pic->preds[mb * 6 + b] = st->reset_pred;
        ++mb;
        continue;
      }
      if (!v4d_intra_header(st, pic, first_in_packet, &m)) break;
      first_in_packet = false;
      v4d_intra_texture(st, pic, mb, m, false);
      if (st->packet_err) break;
      ++mb;
      if (mb < pic->mb_count && v4d_packet_end(st, pic)) break;
    }
    v4d_record_packet(st, pic);
    if (mb >= pic->mb_count) return;
    // Damaged macroblocks keep the zeroed planes.
    int first = v4d_next_packet(st, pic, mb);
    if (first < 0) return;
    mb = first;
  }
}

void decode_partitioned_i(v4d_state* st, v4c_picture* pic) {
  int mb = 0;
  pic->packet_first_mb = 0;
  if (v4d_packet_end(st, pic) == 2) {
    int first = v4d_next_packet(st, pic, 0);
    if (first < 0) return;
    for (; mb < first; ++mb) v4d_reset_dc_mb(st, pic, mb);
  }
  // Owned by the frame: a step dropped while suspended here unwinds it.
  std::unique_ptr<v4d_intra_mb[], void (*)(void*)> owner(
      static_cast<v4d_intra_mb*>(std::calloc(size_t(pic->mb_count), sizeof(v4d_intra_mb))),
      std::free);
  v4d_intra_mb* ms = owner.get();
  if (!ms) v4d_fatal_error(st, "ERROR(alloc_cmem): memory allocation error.\n");
  // A damaged macroblock keeps its DC when the first partition gave it one,
  // else every block takes the reset DC.
  auto conceal = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (ms[i].dc_read)
        v4d_intra_texture(st, pic, i, ms[i], true);
      else
        v4d_reset_dc_mb(st, pic, i);
    }
  };
  for (;;) {
    st->packet_err = 0;
    const int start = mb;
    int end = mb;
    bool first_in_packet = true;
    bool ok = true;
    // First partition: headers and DC differentials up to the DC marker.
    while (end < pic->mb_count) {
      if (v4d_peek(st, 19) == kDcMarker) break;
      int v = v4d_read_code(st, v4d_vlc().mcbpc_intra, 9);
      if (v == -1) continue;  // stuffing
      if (v < 0) {
        ok = false;
        break;
      }
      v4d_intra_mb& m = ms[end];
      std::memset(&m, 0, sizeof m);
      m.cbp = v & 3;
      m.dc_vlc = v4d_use_dc_vlc(pic->intra_dc_vlc_thr, st->quant);
      if (v >> 2 == 4) {
        st->quant = v4d_clamp_q(st->quant + v4d_dquant[v4d_read(st, 2)]);
        if (first_in_packet) m.dc_vlc = v4d_use_dc_vlc(pic->intra_dc_vlc_thr, st->quant);
      }
      m.quant = st->quant;
      first_in_packet = false;
      // The field DCT flag follows dquant, as in the combined layout; here
      // that is in the first partition.
      m.field_dct = st->vol.interlaced && v4d_read(st, 1);
      if (m.dc_vlc) {
        for (int b = 0; b < 6; ++b) m.dc[b] = int16_t(v4d_read_dc_diff(st, b));
        if (st->packet_err) {
          ok = false;
          break;
        }
        m.dc_read = true;
      }
      ++end;
    }
    if (ok && end >= pic->mb_count) {
      // At the end of the VOP, stuffing may stand before the marker.
      while (v4d_peek(st, 9) == 1) v4d_skip(st, 9);
    }
    if (!ok || v4d_peek(st, 19) != kDcMarker) {
      st->packet_err |= v4d_err_vlc;
      for (int i = start; i < end; ++i) ms[i].dc_read = false;
      conceal(start, end);
      v4d_record_packet(st, pic);
      if (v4d_seek_marker(st, pic) != 2) break;
      int first = v4d_next_packet(st, pic, end);
      if (first < 0) break;
      conceal(end, first);
      mb = first;
      continue;
    }
    v4d_skip(st, 19);
    // Second partition: ac_pred_flag and cbpy.
    int stop = end;
    for (int i = start; i < end; ++i) {
      ms[i].ac_pred = v4d_read(st, 1);
      int cbpy = v4d_read_code(st, v4d_vlc().cbpy, 6);
      if (cbpy < 0) {
        stop = i;
        break;
      }
      ms[i].cbp |= cbpy << 2;
    }
    // Texture partition.
    for (int i = start; i < stop; ++i) {
      pic->mb_index = i;
      v4d_intra_texture(st, pic, i, ms[i], false);
      if (st->packet_err) {
        stop = i;
        break;
      }
    }
    if (stop < end) {
      for (int i = stop; i < end; ++i) ms[i].ac_pred = false;
      conceal(stop, end);
    }
    v4d_record_packet(st, pic);
    if (end >= pic->mb_count) break;
    int first = v4d_next_packet(st, pic, end);
    if (first < 0 && stop < end) {
      if (v4d_seek_marker(st, pic) == 2) first = v4d_next_packet(st, pic, end);
    }
    if (first < 0) break;
    if (first > end) {
      st->packet_err |= v4d_err_vlc;
      conceal(end, first);
    }
    mb = first;
  }
}

void decode_short_i(v4d_state* st, v4c_picture* pic) {
  st->packet_err = 0;
  st->quant = pic->quant ? pic->quant : 1;
  pic->packet_first_mb = 0;
  for (int g = 0; g < pic->gob_count; ++g) {
    int mb = g * pic->gob_mbs;
    if (g > 0) v4d_group_header(st, pic, mb);
    if (st->packet_err) continue;  // a damaged group ends there
    for (int i = 0; i < pic->gob_mbs && mb < pic->mb_count; ++i, ++mb) {
      v4d_intra_mb m;
      pic->mb_index = mb;
      if (!v4d_intra_header(st, pic, false, &m)) {
        st->packet_err |= v4d_err_vlc;
        break;
      }
      m.dc_vlc = false;
      v4d_intra_texture(st, pic, mb, m, false);
      if (st->packet_err) break;
    }
  }
}

}  // namespace

namespace {

void decode_vop_data(v4d_state* st, v4c_picture* pic);

}  // namespace

void v4d_decode_vop(v4d_state* st, v4c_picture* pic) {
  st->vop_data_byte = st->pos - st->bits / 8;
  decode_vop_data(st, pic);
  // Damaged data may have been read into the next start code.
  v4d_back_to_start_code(st);
}

namespace {

void decode_vop_data(v4d_state* st, v4c_picture* pic) {
  if (!pic->y || pic->mb_count == 0) return;
  for (int k = 0; k < 16; ++k) st->reset_pred.v[k] = 0;
  st->reset_pred.v[0] = int16_t(st->vol.dc_reset);
  // B-VOPs have no intra macroblocks and read no prediction store.
  if (pic->coding_type != 2)
    for (int i = 0; i < pic->mb_count * 6; ++i) pic->preds[i] = st->reset_pred;
  st->quant = pic->quant ? pic->quant : 1;
  pic->packet_count = 0;
  // A reference of another size (a new VOL or picture format in between)
  // predicts nothing: the zeroed stand-in takes its place.
  auto usable = [&](v4c_picture* ref) {
    return ref && ref->width == pic->width && ref->height == pic->height ? ref : v4d_stand_in(st);
  };
  // S-VOPs of a global-motion VOL are P-VOPs with warped macroblocks.
  if (pic->coding_type == 1 || (pic->coding_type == 3 && st->vol.sprite_enable == 2)) {
    v4d_decode_p_vop(st, pic, usable(st->past));
    return;
  }
  if (pic->coding_type == 2) {
    v4c_picture* future = st->newest;
    if (future) v4d_decode_b_vop(st, pic, usable(st->past ? st->past : future), usable(future));
    return;
  }
  if (pic->coding_type == 3 && st->vol.sprite_enable == 1) {
    v4d_warp_static(st, pic);
    return;
  }
  if (pic->coding_type != 0) return;
  if (st->vol.short_header)
    decode_short_i(st, pic);
  else if (st->vol.data_partitioned && st->vol.shape != 2)
    decode_partitioned_i(st, pic);
  else
    decode_combined_i(st, pic);
}

}  // namespace
