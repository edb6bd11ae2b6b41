// Sequence, GOP and picture headers with their extensions, user data and
// the GOP time code.
#include "mve_state.h"
#include "video/common/vlc_tables.h"

namespace mve {

// Splits frame index n into time code fields; hours wrap at 24 and a negative n counts as 0.
// Without drop_frame, frame_period must be nonzero because it is a divisor.
TimeCode time_code(int64_t n, int frame_period, bool drop_frame) {
  TimeCode tc{};
  if (n < 0) n = 0;
  // Drop-frame labels skip pictures 0 and 1 of every minute except each tenth, leaving 17982
  // frames per ten minutes and 107892 per hour.
  if (drop_frame) {
    tc.drop = true;
    tc.hours = int((n / 107892) % 24);
    int64_t r = n % 107892;
    int tens = int(r / 17982);
    int b = int(r % 17982);
    if (b < 2) {
      tc.minutes = 10 * tens;
      tc.seconds = 0;
      tc.pictures = b;
    } else {
      // Adding 2 back steps over the skipped labels. For n = 1800, b is 1800, d is 2 and the
      // minute is 1, giving 00:01:00 picture 2; n = 1799 still gives 00:00:59 picture 29.
      int d = (b - 2) % 1798 + 2;
      tc.minutes = 10 * tens + (b - 2) / 1798;
      tc.seconds = d / 30;
      tc.pictures = d % 30;
    }
    return tc;
  }
  // Rounds 27000000 / frame_period to the nearest integer, so 900900 gives 30 and 1080000 gives
  // 25.
  const int64_t fps = (int64_t(frame_period) + 54000000) / (2 * int64_t(frame_period));
  tc.hours = int((n / (fps * 3600)) % 24);
  tc.minutes = int((n % (fps * 3600)) / (fps * 60));
  tc.seconds = int((n % (fps * 60)) / fps);
  tc.pictures = int(n % fps);
  return tc;
}

namespace {

// Lets the callback fill pub.head, then copies those bytes out behind a user data start code. The
// buffer must stay valid until the copy is done. A null callback, null data or zero length writes
// nothing.
void user_data(State* st, mve_user_data_fn fn) {
  if (!fn) return;
  // Cleared first so that a callback that leaves head alone does not emit stale data.
  st->pub.head.length = 0;
  st->pub.head.data = nullptr;
  fn(&st->pub);
  if (st->pub.head.length > 0 && st->pub.head.data) {
    st->bw.start_code(0x1B2);
    st->bw.bytes(st->pub.head.data, size_t(st->pub.head.length));
  }
  st->pub.head.length = 0;
}

void set_parity(State* st) {
  if ((st->coded_field + st->field_order) & 1)
    st->pub.head.flags |= mve_io_odd_parity;
  else
    st->pub.head.flags &= ~uint32_t(mve_io_odd_parity);
}

}  // namespace

void write_sequence_header(State* st, OutRecord* rec) {
  BitWriter& bw = st->bw;
  const mve_params& p = st->params;
  rec->seq_offset = int32_t(bw.start_code(0x1B3) - rec->start);
  // Only the low 12 bits fit here; the MPEG-2 extension carries the rest. A width of 4100 is sent
  // as 4 here and 1 there.
  bw.put(uint32_t(p.width % 4096), 12);
  bw.put(uint32_t(p.height % 4096), 12);
  bw.put(uint32_t(p.aspect_ratio_code), 4);
  bw.put(uint32_t(p.frame_rate_code), 4);
  // Counted in units of 400 bit/s and split 18 + 12 bits: 120000000 gives 300000, sent as 37856
  // here and 1 in the extension.
  const uint32_t rate400 = st->bit_rate / 400;
  bw.put(rate400 & 0x3FFFF, 18);
  bw.put(1, 1);
  bw.put(uint32_t(st->vbv_units % 1024), 10);
  bw.put(st->mpeg2 ? 0 : st->constrained ? 1 : 0, 1);
  bw.put(st->load_intra ? 1 : 0, 1);
  // The decoder expects 64 values exactly when the preceding flag is 1, in zigzag order whatever
  // scan the pictures use.
  if (st->load_intra)
    for (int i = 0; i < 64; ++i) bw.put(st->intra_matrix[mpv_zigzag_scan[i]], 8);
  bw.put(st->load_inter ? 1 : 0, 1);
  if (st->load_inter)
    for (int i = 0; i < 64; ++i) bw.put(st->inter_matrix[mpv_zigzag_scan[i]], 8);
  rec->flags |= mve_io_seq_header;
  if (st->mpeg2) {
    rec->seq_ext_offset = int32_t(bw.start_code(0x1B5) - rec->start);
    bw.put(1, 4);
    bw.put(uint32_t(st->profile_level), 8);
    bw.put(st->m2.progressive_sequence ? 1 : 0, 1);
    bw.put(uint32_t(st->chroma_format), 2);
    bw.put(uint32_t(p.width / 4096), 2);
    bw.put(uint32_t(p.height / 4096), 2);
    bw.put((rate400 >> 18) & 0xFFF, 12);
    bw.put(1, 1);
    bw.put(uint32_t(st->vbv_units / 1024) & 0xFF, 8);
    bw.put(0, 1);  // low_delay
    bw.put(0, 2);
    bw.put(0, 5);
    if (st->have_display) {
      const mve_display_ext& d = st->display;
      bw.start_code(0x1B5);
      bw.put(2, 4);
      bw.put(uint32_t(d.video_format), 3);
      bw.put(1, 1);
      bw.put(uint32_t(d.colour_primaries), 8);
      bw.put(uint32_t(d.transfer_characteristics), 8);
      bw.put(uint32_t(d.matrix_coefficients), 8);
      bw.put(uint32_t(d.display_horizontal_size), 14);
      bw.put(1, 1);
      bw.put(uint32_t(d.display_vertical_size), 14);
    }
  }
  if (st->have_user_data && st->user_data.sequence) {
    set_parity(st);
    // coded_field counts fields, hence half a frame period for each.
    st->pub.pts = st->coded_field * st->frame_period / 2;
    user_data(st, st->user_data.sequence);
  }
}

void write_gop_header(State* st, const Slot* first, OutRecord* rec) {
  BitWriter& bw = st->bw;
  rec->gop_offset = int32_t(bw.start_code(0x1B8) - rec->start);
  // Drop-frame counting assumes 30 labels per second, so the flag is honoured only for frame rate
  // code 4.
  const bool drop = (st->params.flags & mve_drop_frame_tc) && st->params.frame_rate_code == 4;
  // Converts fields to frames, rounding up (field 5 gives frame 3), then adds the starting offset
  // in frames.
  TimeCode tc = time_code((first->display_field + 1) / 2 + st->params.time_code_start,
                          st->frame_period, drop);
  bw.put(tc.drop ? 1 : 0, 1);
  bw.put(uint32_t(tc.hours), 5);
  bw.put(uint32_t(tc.minutes), 6);
  bw.put(1, 1);
  bw.put(uint32_t(tc.seconds), 6);
  bw.put(uint32_t(tc.pictures), 6);
  bw.put(st->closed_gop ? 1 : 0, 1);
  bw.put(0, 1);  // broken_link
  rec->flags |= mve_io_gop_header;
  if (st->have_user_data && st->user_data.group) {
    set_parity(st);
    st->pub.gop_fields = uint8_t(st->group_fields);
    user_data(st, st->user_data.group);
  }
}

void write_picture_header(State* st, const Slot* s, int type, int structure, const int fcode[2][2],
                          int fpfd, int q_scale_type, int intra_vlc, int alt_scan, OutRecord* rec) {
  BitWriter& bw = st->bw;
  rec->picture_offset = int32_t(bw.start_code(0x100) - rec->start);
  // Numbered relative to the group's first picture, modulo 1024 to fit 10 bits.
  bw.put(uint32_t((s->number - st->group_first_number) & 1023), 10);
  bw.put(uint32_t(type), 3);
  // The bit count runs from rec->start, so it includes any sequence and GOP headers already
  // written for this record. Moving this call changes the value passed in.
  const int vbv_delay = vbv_delay_for(st, bw.bit_count() - int64_t(rec->start) * 8, &rec->flags);
  bw.put(uint32_t(vbv_delay) & 0xFFFF, 16);
  // MPEG-1 has one code per direction for both vector components, so the larger must serve.
  auto m1code = [&](int dir) { return std::max(fcode[dir][0], fcode[dir][1]); };
  if (type == kP || type == kB) {
    bw.put(0, 1);
    // MPEG-2 puts the fixed value 7 here and sends the real codes in the extension below.
    bw.put(st->mpeg2 ? 7u : uint32_t(m1code(0)), 3);
  }
  if (type == kB) {
    bw.put(0, 1);
    bw.put(st->mpeg2 ? 7u : uint32_t(m1code(1)), 3);
  }
  bw.put(0, 1);  // extra_bit_picture
  if (!st->mpeg2) return;
  bw.start_code(0x1B5);
  bw.put(8, 4);
  // All four codes are written for every picture type, so the caller must fill fcode even for
  // directions it does not use.
  for (int d = 0; d < 2; ++d)
    for (int c = 0; c < 2; ++c) bw.put(uint32_t(fcode[d][c]), 4);
  bw.put(uint32_t(st->dc_precision), 2);
  bw.put(uint32_t(structure), 2);
  // Sent as 0 for field pictures; only a frame picture (structure 3) carries the field order.
  bw.put(structure == 3 && s->tff ? 1 : 0, 1);
  bw.put(uint32_t(fpfd), 1);
  bw.put(0, 1);  // concealment_motion_vectors
  bw.put(uint32_t(q_scale_type), 1);
  bw.put(uint32_t(intra_vlc), 1);
  bw.put(uint32_t(alt_scan), 1);
  bw.put(s->rff ? 1 : 0, 1);
  // For 4:2:0 this bit must equal progressive_frame; for other chroma formats it is 0.
  bw.put(st->chroma_format == 1 && s->progressive_frame ? 1 : 0, 1);
  bw.put(s->progressive_frame ? 1 : 0, 1);
  bw.put(0, 1);  // composite_display_flag
  if (st->have_user_data && st->user_data.picture) {
    // Uses the display position, which differs from coding order when pictures are reordered.
    st->pub.pts = s->display_field * st->frame_period / 2;
    user_data(st, st->user_data.picture);
  }
}

}  // namespace mve
