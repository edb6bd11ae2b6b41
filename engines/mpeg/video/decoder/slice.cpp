// Slices and macroblocks: addressing, types, vectors, prediction and the
// reconstruction of each macroblock into the current frame store.
#include <cstdlib>
#include <cstring>

#include "support/dbg.h"
#include "video/common/vlc_tables.h"
#include "video/decoder/blocks.h"
#include "video/decoder/mvd_state.h"
#include "video/decoder/slice_bands.h"

namespace {

// Turns the bits of one picture into samples: slice_loop finds each slice, works out macroblock
// addresses and hands the macroblocks to coded_mb or skipped_mb, which write into the current
// store. The same loop serves the serial decode and, with a band given, one band of a frame
// picture. Predictors, quantiser scale and previous type live in mvd_state and carry over from one
// macroblock to the next, so decoding must follow bitstream order within a slice. Bad codes set
// st->damaged, and the callers test it before going on.
constexpr int kQuant = 0x10, kFwd = 0x08, kBwd = 0x04, kPattern = 0x02, kIntra = 0x01;

// Values that stay fixed for one picture. picture_ctx fills them from the headers and st->cur, so
// those must be settled first.
struct ctx {
  mvd_state* st;
  bool frame_pic;
  int parity;  // 0 top, 1 bottom (field pictures)
  int lw, cw;  // luma and chroma widths (pitches)
  int H;       // height of the current picture or field
  mpv_planes dst;
};

// The bottom planes start one line down, so they address a single field only when used with a
// doubled pitch.
mpv_planes planes_of(const mvd_picture* rec, int bottom) {
  return bottom ? mpv_planes{rec->y2, rec->cb2, rec->cr2} : mpv_planes{rec->y, rec->cb, rec->cr};
}

// MPEG-1 uses the five-bit code as it is. MPEG-2 takes it from a table or doubles it, so code 5
// gives 10 on the linear scale.
int map_quant(mvd_state* st, int code) {
  if (!st->mpeg2) return code;
  return st->q_scale_type ? mpv_non_linear_qscale[code] : 2 * code;
}

// Each escape adds 33 and the loop reads on, so one escape followed by a code of value 2 returns
// 35. Stuffing adds nothing. A table entry of length 0 is no valid code: the 0 returned then means
// nothing without st->damaged.
int mba_increment(mvd_state* st) {
  int inc = 0;
  for (;;) {
    const mpv_vlc_entry& e = mpv_vlc.mb_address[mvd_peek(st, 11)];
    if (!e.length) {
      st->damaged = true;
      return 0;
    }
    mvd_skip(st, e.length);
    if (e.value == mpv_mba_stuffing) continue;
    if (e.value == mpv_mba_escape) {
      inc += 33;
      continue;
    }
    return inc + e.value;
  }
}

// Adds a coded difference to the predictor and wraps the sum into [-16f, 16f-1]. With f_code 2, f
// is 2: code 3 and residual 1 give delta 2*2+1+1 = 6, and predictor 28 becomes 34, which is over
// 31 and wraps to -30. On a bad code the predictor comes back unchanged and st->damaged is set.
int mv_component(mvd_state* st, int f_code, int pred) {
  const mpv_vlc_entry& e = mpv_vlc.motion[mvd_peek(st, 11)];
  if (!e.length || f_code < 1 || f_code > 9) {
    st->damaged = true;
    return pred;
  }
  mvd_skip(st, e.length);
  int code = e.value;
  if (code == 0) return pred;
  int r_size = f_code - 1;
  int f = 1 << r_size;
  int residual = r_size ? static_cast<int>(mvd_get_bits(st, r_size)) : 0;
  int delta = (std::abs(code) - 1) * f + residual + 1;
  int v = pred + (code < 0 ? -delta : delta);
  if (v < -16 * f)
    v += 32 * f;
  else if (v > 16 * f - 1)
    v -= 32 * f;
  return v;
}

// Reads a one- or two-bit code: 0 gives 0, 10 gives 1 and 11 gives -1.
int dmvector(mvd_state* st) {
  if (!mvd_get_bits(st, 1)) return 0;
  return mvd_get_bits(st, 1) ? -1 : 1;
}

// Reads the vectors for direction s (0 forward, 1 backward) and leaves them in pmv, where they
// serve both this prediction and the next macroblock's predictors. Where only one vector is coded
// it is copied to both rows, so a later macroblock with two vectors finds a valid predictor in
// each.
void motion_vectors(ctx& c, int s, int motion_type) {
  mvd_state* st = c.st;
  mvd_motion& m = st->mv[s];
  if (!st->mpeg2) {
    int x = mv_component(st, m.f_code[0], m.pmv[0][0]);
    int y = mv_component(st, m.f_code[1], m.pmv[0][1]);
    m.pmv[0][0] = m.pmv[1][0] = x;
    m.pmv[0][1] = m.pmv[1][1] = y;
    return;
  }
  if (c.frame_pic) {
    if (motion_type == 1) {
      for (int r = 0; r < 2; ++r) {
        m.field_select[r] = static_cast<int>(mvd_get_bits(st, 1));
        m.pmv[r][0] = mv_component(st, m.f_code[0], m.pmv[r][0]);
        // In frame pictures pmv holds vertical values in frame lines, while a field vector counts
        // field lines. The predictor is therefore halved and the result doubled: a stored 10
        // predicts 5, and a difference of 2 stores 14.
        m.pmv[r][1] = mv_component(st, m.f_code[1], m.pmv[r][1] >> 1) * 2;
      }
    } else if (motion_type == 2) {
      int x = mv_component(st, m.f_code[0], m.pmv[0][0]);
      int y = mv_component(st, m.f_code[1], m.pmv[0][1]);
      m.pmv[0][0] = m.pmv[1][0] = x;
      m.pmv[0][1] = m.pmv[1][1] = y;
    } else {
      int x = mv_component(st, m.f_code[0], m.pmv[0][0]);
      // The small dual prime differences are interleaved with the vector components in the
      // bitstream, so these four reads must keep their order.
      st->dmv[0] = dmvector(st);
      int y = mv_component(st, m.f_code[1], m.pmv[0][1] >> 1);
      st->dmv[1] = dmvector(st);
      m.pmv[0][0] = m.pmv[1][0] = x;
      m.pmv[0][1] = m.pmv[1][1] = y * 2;
    }
    return;
  }
  if (motion_type == 1) {
    int fs = static_cast<int>(mvd_get_bits(st, 1));
    int x = mv_component(st, m.f_code[0], m.pmv[0][0]);
    int y = mv_component(st, m.f_code[1], m.pmv[0][1]);
    m.field_select[0] = m.field_select[1] = fs;
    m.pmv[0][0] = m.pmv[1][0] = x;
    m.pmv[0][1] = m.pmv[1][1] = y;
  } else if (motion_type == 2) {
    for (int r = 0; r < 2; ++r) {
      m.field_select[r] = static_cast<int>(mvd_get_bits(st, 1));
      m.pmv[r][0] = mv_component(st, m.f_code[0], m.pmv[r][0]);
      m.pmv[r][1] = mv_component(st, m.f_code[1], m.pmv[r][1]);
    }
  } else {
    int x = mv_component(st, m.f_code[0], m.pmv[0][0]);
    st->dmv[0] = dmvector(st);
    int y = mv_component(st, m.f_code[1], m.pmv[0][1]);
    st->dmv[1] = dmvector(st);
    m.pmv[0][0] = m.pmv[1][0] = x;
    m.pmv[0][1] = m.pmv[1][1] = y;
  }
}

// Keeps every prediction inside the reference store.
void clamp_vector(int* mvx, int* mvy, int x, int y, int h, int W, int H) {
  if (x + (*mvx >> 1) < 0) *mvx = -2 * x;
  if (y + (*mvy >> 1) < 0) *mvy = -2 * y;
  // Vectors are in half samples, and the +1 counts the extra column that interpolation reads. With
  // W 720, x 704 and mvx 5, 704+16+3 is 723, so mvx becomes 2*16-32 = 0.
  if (x + 16 + ((*mvx + 1) >> 1) > W) *mvx = 2 * (W - x) - 32;
  if (y + h + ((*mvy + 1) >> 1) > H) *mvy = 2 * (H - h - y);
}

struct pred_src {
  mpv_planes ref;
  int mvx, mvy;
};

// One or two sources into dst at (x, y), h lines, with pitch multiplier k.
void predict(ctx& c, const mpv_planes& dst, const pred_src* src, int n, int x, int y, int h, int H,
             int k) {
  mvd_state* st = c.st;
  int lp = c.lw * k, cp = c.cw * k;
  pred_src s[2];
  for (int i = 0; i < n; ++i) {
    // Clamping works on copies, so the predictors kept in st->mv stay as coded; changing those
    // would shift the vectors of later macroblocks.
    s[i] = src[i];
    clamp_vector(&s[i].mvx, &s[i].mvy, x, y, h, c.lw, H);
  }
  if (n == 1)
    st->predict(&dst, &s[0].ref, s[0].mvx, s[0].mvy, lp, cp, 16, h, x, y);
  else
    st->predict_bi(&dst, &s[0].ref, s[0].mvx, s[0].mvy, &s[1].ref, s[1].mvx, s[1].mvy, lp, cp, 16,
                   h, x, y);
}

const mvd_picture* ref_record(ctx& c, int s) { return s ? c.st->bwd : c.st->fwd; }

// Scales the vector by m/2, rounding halves away from zero, then adds the coded difference. With m
// 1, 5 gives 3 and -5 gives -3. The e term makes up for the vertical offset between lines of
// opposite parity.
void dual_prime_vector(int mvx, int mvy, int m, int e, const int* dmv, int* ox, int* oy) {
  *ox = ((mvx * m + (mvx > 0)) >> 1) + dmv[0];
  *oy = ((mvy * m + (mvy > 0)) >> 1) + e + dmv[1];
}

// Builds the prediction straight in the current store, from one reference or from two through
// predict_bi. Residual blocks are added on top later, so this must run before them. With neither
// direction flag set it writes nothing.
void form_prediction(ctx& c, int mb_type, int motion_type, int x, int y) {
  mvd_state* st = c.st;
  int dirs[2], n = 0;
  if (mb_type & kFwd) dirs[n++] = 0;
  if (mb_type & kBwd) dirs[n++] = 1;
  if (!n) return;
  if (c.frame_pic) {
    if (motion_type == 2) {
      pred_src src[2];
      for (int i = 0; i < n; ++i) {
        const mvd_motion& m = st->mv[dirs[i]];
        // MPEG-1 vectors may be in whole samples; the shift turns them into half samples, so 3
        // becomes 6.
        int fp = st->mpeg2 ? 0 : st->full_pel[dirs[i]];
        src[i] = {planes_of(ref_record(c, dirs[i]), 0), m.pmv[0][0] << fp, m.pmv[0][1] << fp};
      }
      predict(c, c.dst, src, n, x, y, 16, c.H, 1);
    } else if (motion_type == 1) {
      // Each field of the macroblock is predicted by itself: 8 lines at half the vertical
      // position, inside half the height, with doubled pitch. The stored vertical vector is halved
      // to match.
      for (int f = 0; f < 2; ++f) {
        pred_src src[2];
        for (int i = 0; i < n; ++i) {
          const mvd_motion& m = st->mv[dirs[i]];
          src[i] = {planes_of(ref_record(c, dirs[i]), m.field_select[f]), m.pmv[f][0],
                    m.pmv[f][1] >> 1};
        }
        mpv_planes d = planes_of(st->cur, f);
        predict(c, d, src, n, x, y >> 1, 8, c.H >> 1, 2);
      }
    } else {
      const mvd_motion& m = st->mv[0];
      int mvx = m.pmv[0][0], mvy = m.pmv[0][1] >> 1;
      for (int f = 0; f < 2; ++f) {
        // The factor follows the distance in fields to the opposite-parity reference. With the top
        // field first, the top field is 1 field away from the reference's bottom field, and the
        // bottom field is 3 away from its top field; otherwise the two swap.
        int mm = (f == 0) == (st->top_field_first != 0) ? 1 : 3;
        int ox, oy;
        dual_prime_vector(mvx, mvy, mm, f == 0 ? -1 : 1, st->dmv, &ox, &oy);
        pred_src src[2] = {{planes_of(st->fwd, f), mvx, mvy}, {planes_of(st->fwd, 1 - f), ox, oy}};
        mpv_planes d = planes_of(st->cur, f);
        predict(c, d, src, 2, x, y >> 1, 8, c.H >> 1, 2);
      }
    }
    return;
  }
  // Field pictures: the first field of this frame stands in for the other
  // parity of the forward reference in a second field.
  auto field_ref = [&](int s, int sel) -> mpv_planes {
    if (s == 0 && st->second_field && st->pub.picture_type != 3 && sel != c.parity)
      return planes_of(st->cur, sel);
    return planes_of(ref_record(c, s), sel);
  };
  if (motion_type == 1) {
    pred_src src[2];
    for (int i = 0; i < n; ++i) {
      const mvd_motion& m = st->mv[dirs[i]];
      src[i] = {field_ref(dirs[i], m.field_select[0]), m.pmv[0][0], m.pmv[0][1]};
    }
    predict(c, c.dst, src, n, x, y, 16, c.H, 2);
  } else if (motion_type == 2) {
    for (int r = 0; r < 2; ++r) {
      pred_src src[2];
      for (int i = 0; i < n; ++i) {
        const mvd_motion& m = st->mv[dirs[i]];
        src[i] = {field_ref(dirs[i], m.field_select[r]), m.pmv[r][0], m.pmv[r][1]};
      }
      // The two vectors cover the upper and lower 8 lines of the macroblock in turn.
      predict(c, c.dst, src, n, x, y + 8 * r, 8, c.H, 2);
    }
  } else {
    const mvd_motion& m = st->mv[0];
    int ox, oy;
    dual_prime_vector(m.pmv[0][0], m.pmv[0][1], 1, c.parity ? 1 : -1, st->dmv, &ox, &oy);
    pred_src src[2] = {{planes_of(st->fwd, c.parity), m.pmv[0][0], m.pmv[0][1]},
                       {field_ref(0, 1 - c.parity), ox, oy}};
    predict(c, c.dst, src, 2, x, y, 16, c.H, 2);
  }
}

// Finds the first sample and line pitch of block j. Blocks 0 to 3 are luma; from 4 on, even ones
// are Cb and odd ones Cr. Bit 1 of j selects the lower block and, in 4:4:4, bit 3 the right one,
// so block 10 is Cb, 8 down and 8 across. With field DCT the lower block starts just one line down
// and both use doubled pitch, so their lines interleave.
void block_start(ctx& c, int j, int x, int y, bool field_dct, uint8_t** out, int* pitch) {
  mvd_state* st = c.st;
  const int k = c.frame_pic ? 1 : 2;
  if (j < 4) {
    if (c.frame_pic && field_dct) {
      *out = c.dst.y + (y + ((j >> 1) & 1)) * c.lw + (j & 1) * 8 + x;
      *pitch = 2 * c.lw;
    } else {
      *out = c.dst.y + (y + (j & 2) * 4) * c.lw * k + (j & 1) * 8 + x;
      *pitch = c.lw * k;
    }
    return;
  }
  const int cf = st->pub.chroma_format;
  int cx = cf == 3 ? x : x >> 1;
  int cy = cf == 1 ? y >> 1 : y;
  uint8_t* plane = (j & 1) ? c.dst.cr : c.dst.cb;
  // 4:2:0 has a single block per chroma plane, so it stays in frame order even when luma uses
  // field DCT.
  if (c.frame_pic && field_dct && cf != 1) {
    *out = plane + (cy + ((j >> 1) & 1)) * c.cw + cx + (j & 8);
    *pitch = 2 * c.cw;
  } else {
    *out = plane + (cy + (j & 2) * 4) * c.cw * k + cx + (j & 8);
    *pitch = c.cw * k;
  }
}

void reset_pmv(mvd_state* st, int s) { std::memset(st->mv[s].pmv, 0, sizeof st->mv[s].pmv); }

// Forms a macroblock that has no bits of its own. P pictures use a zero vector and also clear the
// predictors; other pictures repeat the previous macroblock's directions with the vectors still in
// pmv. prev_mb_type is left alone, so a run of skipped macroblocks repeats the same choice.
void skipped_mb(ctx& c, int x, int y) {
  mvd_state* st = c.st;
  st->dc_pred[0] = st->dc_pred[1] = st->dc_pred[2] = 0;
  int type;
  if (st->pub.picture_type == 2) {
    reset_pmv(st, 0);
    type = kFwd;
  } else {
    type = st->prev_mb_type & (kFwd | kBwd);
    if (!type) type = kFwd;
  }
  int motion_type = c.frame_pic ? 2 : 1;
  if (!c.frame_pic) {
    // A skipped macroblock in a field picture predicts from the field of its own parity.
    st->mv[0].field_select[0] = st->mv[1].field_select[0] = c.parity;
  }
  form_prediction(c, type, motion_type, x, y);
}

// Reads one macroblock in bitstream order: type, motion type, DCT type, quantiser, vectors,
// pattern, blocks. Each field is present only under its own condition, so a wrong test would
// misread the bits after it.
void coded_mb(ctx& c, int x, int y) {
  mvd_state* st = c.st;
  const int ptype = st->pub.picture_type;
  int mb_type;
  if (ptype == 4) {
    if (!mvd_get_bits(st, 1)) {
      st->damaged = true;
      return;
    }
    mb_type = kIntra;
  } else {
    const mpv_vlc_entry& e = mpv_vlc.mb_type[ptype][mvd_peek(st, 6)];
    if (!e.length) {
      st->damaged = true;
      return;
    }
    mvd_skip(st, e.length);
    mb_type = e.value;
  }
  int motion_type = 0;
  if (mb_type & (kFwd | kBwd)) {
    if (c.frame_pic && st->frame_pred_frame_dct) {
      motion_type = 2;
    } else {
      motion_type = static_cast<int>(mvd_get_bits(st, 2));
      // Value 0 is taken as 2, so the vector and prediction code meets only 1, 2 or 3.
      if (motion_type == 0) motion_type = 2;
    }
  } else if ((mb_type & kIntra) && st->concealment_mv) {
    motion_type = c.frame_pic ? 2 : 1;
  }
  bool field_dct = false;
  if (c.frame_pic && !st->frame_pred_frame_dct && (mb_type & (kIntra | kPattern)))
    field_dct = mvd_get_bits(st, 1) != 0;
  if (mb_type & kQuant) st->quantiser_scale = map_quant(st, static_cast<int>(mvd_get_bits(st, 5)));
  if ((mb_type & kFwd) || ((mb_type & kIntra) && st->concealment_mv))
    motion_vectors(c, 0, motion_type);
  if (mb_type & kBwd) motion_vectors(c, 1, motion_type);
  // Nothing has been written to the store up to here, so damage in the type or vectors leaves this
  // macroblock's samples untouched.
  if (st->damaged) return;
  const int blocks = st->blocks;
  if (!(mb_type & kIntra)) {
    st->dc_pred[0] = st->dc_pred[1] = st->dc_pred[2] = 0;
    int pred_type = mb_type;
    // A P macroblock without a forward flag has no coded vector: it predicts with a zero one, and
    // the predictors restart from zero.
    if (ptype == 2 && !(mb_type & kFwd)) {
      reset_pmv(st, 0);
      pred_type |= kFwd;
      motion_type = c.frame_pic ? 2 : 1;
      if (!c.frame_pic) st->mv[0].field_select[0] = c.parity;
    }
    form_prediction(c, pred_type, motion_type, x, y);
    if (mb_type & kPattern) {
      const mpv_vlc_entry& e = mpv_vlc.cbp[mvd_peek(st, 9)];
      if (!e.length) {
        st->damaged = true;
        return;
      }
      mvd_skip(st, e.length);
      int cbp = e.value;
      // The extra chroma bits go below the six coded ones, keeping block 0 at the top bit. With 8
      // blocks, a code value of 32 and extra bits 01 give 129, which selects blocks 0 and 7.
      if (blocks == 8) cbp = (cbp << 2) | static_cast<int>(mvd_get_bits(st, 2));
      if (blocks == 12) cbp = (cbp << 6) | static_cast<int>(mvd_get_bits(st, 6));
      for (int j = 0; j < blocks; ++j) {
        if (!(cbp & (1 << (blocks - 1 - j)))) continue;
        if (!mvd_nonintra_block(st, j)) return;
        mpv_slots.idct(st->dct_block);
        uint8_t* out;
        int pitch;
        block_start(c, j, x, y, field_dct, &out, &pitch);
        mpv_slots.add_block(out, pitch, st->dct_block);
      }
    }
  } else {
    if (st->concealment_mv) mvd_get_bits(st, 1);  // marker bit
    for (int j = 0; j < blocks; ++j) {
      if (!mvd_intra_block(st, j)) return;
      mpv_slots.idct(st->dct_block);
      uint8_t* out;
      int pitch;
      block_start(c, j, x, y, field_dct, &out, &pitch);
      mpv_slots.put_block(out, pitch, st->dct_block);
    }
    // With concealment vectors on, the vectors just read stay as predictors for the next
    // macroblock; otherwise an intra macroblock clears both directions.
    if (!st->concealment_mv) {
      reset_pmv(st, 0);
      reset_pmv(st, 1);
    }
  }
  if (ptype == 4) mvd_get_bits(st, 1);
  st->prev_mb_type = mb_type;
}

// Whether a band may write the macroblock that starts where its reader
// stands: only inside its rows and before the next band's start code (so
// that every bit of it lies in the chunk, which goes on well past that).
bool band_may_write(const mvd_state* st, const mvd_band* b, int addr) {
  if (addr < b->first_mb || addr >= b->end_mb || (st->pub.head.flags & io_end)) return false;
  // Compares the first unread bit with the band's end. With pos 3 bytes past stop_at, 24 bits left
  // in the window means the reader is exactly at the end, which is allowed; 20 left means it has
  // gone past.
  return (st->pos - b->stop_at) * 8 <= st->bits;
}

// The slices of a picture or of one band of it. A band (b set) stops
// where the next band begins and reports anything the serial reading would
// take differently instead of going on: a damaged slice, a macroblock
// outside the band's rows or past its bytes, a picture end.
template <bool kBand>
mvd_band_end slice_loop(ctx& c, const mvd_band* b) {
  mvd_state* st = c.st;
  const int cols = st->mb_cols;
  // A field picture holds half the frame's macroblock rows.
  const int count = c.frame_pic ? cols * st->mb_rows : cols * st->mb_rows / 2;
  for (;;) {
    st->damaged = false;
    mvd_next_start_code(st);
    if constexpr (kBand) {
      if (st->pub.head.flags & io_end) return mvd_band_end::unusual;
      // The window is byte-aligned after the search, so taking its whole bytes off pos gives the
      // address of the start code that comes next.
      if (st->pos - (st->bits >> 3) == b->stop_at) return mvd_band_end::handover;
    }
    uint32_t code = mvd_peek(st, 32);
    // The code is only peeked at, so a start code that is not a slice stays in the window for
    // whoever reads on.
    if (code < 0x101 || code > 0x1AF) {
      dbg_printf("Start of slice(): Premature end of picture\n");
      return mvd_band_end::unusual;
    }
    mvd_skip(st, 32);
    int ext = 0;
    // Pictures taller than 2800 lines need more rows than the start code can number; each step of
    // ext adds 128, so code 0x105 with ext 1 is row 132, counting from 0.
    if (st->mpeg2 && st->pub.vertical_size > 2800) ext = static_cast<int>(mvd_get_bits(st, 3));
    st->quantiser_scale = map_quant(st, static_cast<int>(mvd_get_bits(st, 5)));
    // Each 1 bit announces eight more bits, which are dropped; the first 0 ends them.
    if (mvd_get_bits(st, 1)) {
      mvd_get_bits(st, 8);
      while (mvd_get_bits(st, 1)) mvd_get_bits(st, 8);
    }
    int inc = mba_increment(st);
    if (st->damaged) {
      if constexpr (kBand) return mvd_band_end::unusual;
      continue;
    }
    st->dc_pred[0] = st->dc_pred[1] = st->dc_pred[2] = 0;
    reset_pmv(st, 0);
    reset_pmv(st, 1);
    st->prev_mb_type = 0;
    // The increment counts from the macroblock before the row's first. With 45 columns, code 0x103
    // and increment 1 give 45*2-1+1 = 90, the first macroblock of the third row.
    int addr = cols * (static_cast<int>(code & 0xFF) - 1 + ext * 128) - 1 + inc;
    if (addr < 0 || addr >= count) return mvd_band_end::unusual;
    for (;;) {
      if constexpr (kBand) {
        if (!band_may_write(st, b, addr)) return mvd_band_end::unusual;
      }
      coded_mb(c, (addr % cols) * 16, (addr / cols) * 16);
      if (st->damaged) {
        if constexpr (kBand) return mvd_band_end::unusual;
        break;  // the rest of the slice is dropped
      }
      // The last address ends the picture without looking at the bits that follow.
      if (addr + 1 >= count) return mvd_band_end::last_mb;
      // 23 zero bits can only lead up to a start code, so the slice ends here.
      if (mvd_peek(st, 23) == 0) break;
      inc = mba_increment(st);
      if (st->damaged) {
        if constexpr (kBand) return mvd_band_end::unusual;
        break;
      }
      // An increment of 3 from address 10 skips 11 and 12 and then codes 13.
      for (int k = 1; k < inc; ++k) {
        if (++addr >= count) return mvd_band_end::unusual;
        if constexpr (kBand) {
          if (!band_may_write(st, b, addr)) return mvd_band_end::unusual;
        }
        skipped_mb(c, (addr % cols) * 16, (addr / cols) * 16);
      }
      if (++addr >= count) return mvd_band_end::unusual;
    }
  }
}

ctx picture_ctx(mvd_state* st) {
  ctx c;
  c.st = st;
  c.frame_pic = st->pub.picture_structure == 3;
  c.parity = st->pub.picture_structure == 2 ? 1 : 0;
  c.lw = st->pub.luma_width;
  c.cw = st->pub.chroma_width;
  c.H = c.frame_pic ? st->pub.luma_height : st->pub.luma_height / 2;
  c.dst = planes_of(st->cur, c.parity);
  return c;
}

}  // namespace

// st is the band's own copy of the state, with its reader already set to the band's start; only
// the sample planes are shared with the other bands.
mvd_band_end mvd_decode_band(mvd_state* st, const mvd_band& band) {
  ctx c = picture_ctx(st);
  return slice_loop<true>(c, &band);
}

void mvd_decode_picture(mvd_state* st) {
  // A frame picture after an unpaired field bumps the count back to even, so that the next field
  // picture counts as a first field again.
  if (st->pub.picture_structure == 3 && (st->field_count & 1)) {
    dbg_printf("odd number of field pictures %d\n", st->field_count);
    st->field_count++;
  }
  // Set before any band starts, because bands work on copies of this state.
  st->second_field = st->pub.picture_structure != 3 && (st->field_count & 1);
  ctx c = picture_ctx(st);
  if (c.frame_pic) {
    // Both serial results fall through to the loop below, which goes on from where the reader
    // stands: the first slice, or the end of the last band.
    switch (mvd_decode_bands(st)) {
      case mvd_bands_result::serial:
      case mvd_bands_result::rest_serial:
        break;
      case mvd_bands_result::picture_done:
        return;
    }
  }
  slice_loop<false>(c, nullptr);
}
