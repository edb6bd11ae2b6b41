// Start-code search and the headers above the slice layer.
#include <cstring>

#include "support/dbg.h"
#include "video/common/vlc_tables.h"
#include "video/decoder/mvd_state.h"

// Maps the position of a coefficient in the stream to its place in the transposed block: row 0
// zigzag, row 1 alternate. Shared by all instances.
uint8_t mvd_tscan[2][64];

// Swaps row and column: raster 1 (row 0, column 1) becomes 8. Applying it twice gives the first
// index back.
static int transpose_index(int raster) { return (raster & 7) * 8 + (raster >> 3); }

// Has to run before a header loads a matrix or picks a scan, since both index mvd_tscan.
void mvd_load_transposed_scans() {
  for (int i = 0; i < 64; ++i) {
    mvd_tscan[0][i] = static_cast<uint8_t>(transpose_index(mpv_zigzag_scan[i]));
    mvd_tscan[1][i] = static_cast<uint8_t>(transpose_index(mpv_alternate_scan[i]));
  }
}

// Drops the bits up to the byte boundary, then steps by bytes until the 24-bit prefix is next. The
// code itself stays unread, so callers can peek at it or take all 32 bits.
void mvd_next_start_code(mvd_state* st) {
  mvd_skip(st, st->bits & 7);
  while (mvd_peek(st, 24) != 1) mvd_skip(st, 8);
}

// Matrix entries arrive in zigzag order, even for pictures that use the alternate scan, so row 0
// is right here. Storing them transposed lets the block decoders use one position for both weight
// and coefficient.
static void load_matrix(mvd_state* st, int32_t* q) {
  for (int i = 0; i < 64; ++i) q[mvd_tscan[0][i]] = static_cast<int32_t>(mvd_get_bits(st, 8));
}

void mvd_default_matrices(mvd_state* st) {
  for (int i = 0; i < 64; ++i) {
    st->intra_q[transpose_index(i)] = mpv_default_intra_matrix[i];
    // The flat matrix is the same when transposed, so it needs no index mapping.
    st->inter_q[i] = 16;
  }
  std::memcpy(st->chroma_intra_q, st->intra_q, sizeof st->intra_q);
  std::memcpy(st->chroma_inter_q, st->inter_q, sizeof st->inter_q);
}

// Reads the MPEG-1 fields and resets what a sequence extension may replace. Size, rate and chroma
// format are therefore final only after mvd_read_extensions has run.
void mvd_sequence_header(mvd_state* st) {
  mvd_instance& p = st->pub;
  p.horizontal_size = static_cast<int32_t>(mvd_get_bits(st, 12));
  p.vertical_size = static_cast<int32_t>(mvd_get_bits(st, 12));
  p.aspect_ratio = static_cast<uint8_t>(mvd_get_bits(st, 4));
  st->frame_rate_code = static_cast<int>(mvd_get_bits(st, 4));
  // The field counts units of 400 bits per second.
  p.bit_rate = static_cast<int32_t>(mvd_get_bits(st, 18) * 400);
  mvd_get_bits(st, 1);  // marker
  st->vbv_buffer_size = int64_t(mvd_get_bits(st, 10)) * 16384;
  mvd_get_bits(st, 1);  // constrained_parameters_flag
  // Each sequence header brings back the defaults, so a matrix loaded earlier does not outlive it
  // unless it is sent again.
  mvd_default_matrices(st);
  if (mvd_get_bits(st, 1)) load_matrix(st, st->intra_q);
  if (mvd_get_bits(st, 1)) load_matrix(st, st->inter_q);
  // Copied again because a load above may have changed the luma matrices; the chroma ones follow
  // until an extension gives them their own.
  std::memcpy(st->chroma_intra_q, st->intra_q, sizeof st->intra_q);
  std::memcpy(st->chroma_inter_q, st->inter_q, sizeof st->inter_q);
  // MPEG-1 until a sequence extension says otherwise.
  st->mpeg2 = false;
  p.mpeg_version = 1;
  p.progressive_sequence = 1;
  st->frame_rate_ext_n = st->frame_rate_ext_d = 0;
  st->seq_chroma_format = 1;
}

void mvd_group_header(mvd_state* st) {
  // time code, closed_gop and broken_link: read, not used
  mvd_get_bits(st, 25);
  mvd_get_bits(st, 2);
}

// Sets up the store roles and the MPEG-1 values for one picture. It needs field_count from the
// main loop to tell a first field from a second, and has to come before the extensions, which
// overwrite several of these values.
void mvd_picture_header(mvd_state* st) {
  mvd_get_bits(st, 10);  // temporal_reference
  int type = static_cast<int>(mvd_get_bits(st, 3));
  st->pub.picture_type = static_cast<uint8_t>(type);
  if (type == 3) {
    st->cur->picture_type = 3;
  } else if (type == 1 || type == 2 || type == 4) {
    // Only the first field swaps the references; a swap at the second would undo it in the middle
    // of a frame. Afterwards fwd is the latest reference and bwd the older one, whose store
    // complete_picture reuses.
    if ((st->field_count & 1) == 0) {
      mvd_picture* t = st->fwd;
      st->fwd = st->bwd;
      st->bwd = t;
      st->cur->picture_type = static_cast<uint8_t>(type);
    }
  }
  st->cur->progressive_frame = 1;
  st->vbv_delay = static_cast<int>(mvd_get_bits(st, 16));
  if (type == 2 || type == 3) {
    st->full_pel[0] = static_cast<int>(mvd_get_bits(st, 1));
    int f = static_cast<int>(mvd_get_bits(st, 3));
    // MPEG-1 has one code for both directions; the picture coding extension gives horizontal and
    // vertical separate ones.
    st->mv[0].f_code[0] = st->mv[0].f_code[1] = f;
  }
  if (type == 3) {
    st->full_pel[1] = static_cast<int>(mvd_get_bits(st, 1));
    int f = static_cast<int>(mvd_get_bits(st, 3));
    st->mv[1].f_code[0] = st->mv[1].f_code[1] = f;
  }
  while (mvd_get_bits(st, 1)) mvd_get_bits(st, 8);
  // What MPEG-1 pictures imply; a picture coding extension replaces it.
  st->intra_dc_precision = 0;
  st->pub.dc_bits = 8;
  st->pub.picture_structure = 3;
  st->frame_pred_frame_dct = 1;
  st->concealment_mv = st->q_scale_type = st->intra_vlc_format = st->alternate_scan = 0;
  st->repeat_first_field = 0;
  if ((st->field_count & 1) == 0) {  // the second field keeps the frame's flags
    st->cur->repeat_first_field = 0;
    st->cur->top_field_first = 0;
  }
  st->scan = mvd_tscan[0];
}

namespace {

struct profile_level {
  uint8_t indication, profile, level;
};
// Up to 88 the indication is profile * 16 + level, as in 22 = 1 * 16 + 6. The entries from 130 on
// do not follow that, hence a table.
const profile_level kProfileLevels[] = {
    {20, 1, 4},  {22, 1, 6},  {24, 1, 8},  {38, 2, 6},  {56, 3, 8},  {58, 3, 10},
    {68, 4, 4},  {70, 4, 6},  {72, 4, 8},  {74, 4, 10}, {88, 5, 8},  {130, 6, 4},
    {133, 6, 8}, {138, 7, 4}, {139, 7, 6}, {141, 7, 8}, {142, 7, 10}};

// Amends the values that mvd_sequence_header has just read, so it depends on that call coming
// first.
void sequence_extension(mvd_state* st) {
  mvd_instance& p = st->pub;
  st->mpeg2 = true;
  p.mpeg_version = 2;
  int pl = static_cast<int>(mvd_get_bits(st, 8));
  // An indication missing from the table leaves both at 0, and check_f_code_limits then checks
  // nothing.
  p.profile = p.level = 0;
  for (const auto& e : kProfileLevels)
    if (e.indication == pl) {
      p.profile = e.profile;
      p.level = e.level;
    }
  p.progressive_sequence = static_cast<uint8_t>(mvd_get_bits(st, 1));
  int chroma = static_cast<int>(mvd_get_bits(st, 2));
  // Once the frame stores exist their chroma format stays; a change is
  // caught by the geometry check after the headers.
  st->seq_chroma_format = chroma ? chroma : 1;
  // Two high bits go above the 12 from the header: 1 adds 4096. The mask clears high bits left by
  // an earlier extension, so a repeated one does not mix with them.
  p.horizontal_size = (p.horizontal_size & 0xFFF) | static_cast<int32_t>(mvd_get_bits(st, 2) << 12);
  p.vertical_size = (p.vertical_size & 0xFFF) | static_cast<int32_t>(mvd_get_bits(st, 2) << 12);
  int br_ext = static_cast<int>(mvd_get_bits(st, 12));
  // Extends the 18-bit field upwards: one step here is 400 * 2^18 = 104857600 bits per second. The
  // sum is formed in 64 bits.
  p.bit_rate =
      static_cast<int32_t>(static_cast<int64_t>(p.bit_rate) + int64_t(br_ext) * 400 * (1 << 18));
  mvd_get_bits(st, 1);  // marker
  // The header's 10 bits in units of 2^14 end at bit 23, so the extension's bits start at bit 24.
  st->vbv_buffer_size += int64_t(mvd_get_bits(st, 8)) << 24;
  mvd_get_bits(st, 1);  // low_delay
  st->frame_rate_ext_n = static_cast<int>(mvd_get_bits(st, 2));
  st->frame_rate_ext_d = static_cast<int>(mvd_get_bits(st, 5));
  st->scalable = false;
}

// Only the matrix coefficients are kept; the display size and the other colour fields are read to
// move past them.
void sequence_display_extension(mvd_state* st) {
  mvd_get_bits(st, 3);
  if (mvd_get_bits(st, 1)) {
    mvd_get_bits(st, 16);
    st->pub.matrix_coefficients = static_cast<uint8_t>(mvd_get_bits(st, 8));
  }
  mvd_get_bits(st, 14);
  mvd_get_bits(st, 1);  // marker
  mvd_get_bits(st, 14);
}

// Loading a luma matrix also replaces the chroma one, so the separate chroma matrices have to be
// read last. A loaded matrix stays in force for later pictures until the next load or sequence
// header.
void quant_matrix_extension(mvd_state* st) {
  if (mvd_get_bits(st, 1)) {
    load_matrix(st, st->intra_q);
    std::memcpy(st->chroma_intra_q, st->intra_q, sizeof st->intra_q);
  }
  if (mvd_get_bits(st, 1)) {
    load_matrix(st, st->inter_q);
    std::memcpy(st->chroma_inter_q, st->inter_q, sizeof st->inter_q);
  }
  if (mvd_get_bits(st, 1)) load_matrix(st, st->chroma_intra_q);
  if (mvd_get_bits(st, 1)) load_matrix(st, st->chroma_inter_q);
}

// Setting io_end makes mvd_read_extensions and then the main loop return; the error code tells the
// caller why.
void scalable_refused(mvd_state* st) {
  st->scalable = true;
  st->pub.head.error = mvd_error_scalable;
  st->pub.head.flags |= io_end;
}

// Prints a message when a motion code exceeds the limit of the stream's level, and changes nothing
// in decoding.
void check_f_code_limits(mvd_state* st) {
  int h = 0, v = 0;
  switch (st->pub.level) {
    case 4:
    case 6:
      h = 9, v = 5;
      break;
    case 8:
      h = 8, v = 5;
      break;
    case 10:
      h = 7, v = 4;
      break;
    default:
      return;
  }
  // A field has half the lines, so its vertical limit is one lower: 5 becomes 4.
  if (st->pub.picture_structure != 3) --v;
  const int type = st->pub.picture_type;
  if (st->mv[0].f_code[0] > h || st->mv[0].f_code[1] > v)
    dbg_printf("\a\aexceed forward max f code %d,%d max(%d,%d)\n", st->mv[0].f_code[0],
               st->mv[0].f_code[1], h, v);
  if (type == 3 && (st->mv[1].f_code[0] > h || st->mv[1].f_code[1] > v))
    dbg_printf("\a\aexceed backward max f code %d,%d max(%d,%d)\n", st->mv[1].f_code[0],
               st->mv[1].f_code[1], h, v);
}

// Replaces the MPEG-1 values that mvd_picture_header put in place. The order of the reads is the
// bitstream order and must not change.
void picture_coding_extension(mvd_state* st) {
  mvd_instance& p = st->pub;
  st->mv[0].f_code[0] = static_cast<int>(mvd_get_bits(st, 4));
  st->mv[0].f_code[1] = static_cast<int>(mvd_get_bits(st, 4));
  st->mv[1].f_code[0] = static_cast<int>(mvd_get_bits(st, 4));
  st->mv[1].f_code[1] = static_cast<int>(mvd_get_bits(st, 4));
  st->intra_dc_precision = static_cast<int>(mvd_get_bits(st, 2));
  p.dc_bits = static_cast<uint8_t>(8 + st->intra_dc_precision);
  int structure = static_cast<int>(mvd_get_bits(st, 2));
  // The value 0 names no structure and is taken as a frame picture.
  p.picture_structure = static_cast<uint8_t>(structure ? structure : 3);
  st->top_field_first = static_cast<int>(mvd_get_bits(st, 1));
  st->frame_pred_frame_dct = static_cast<int>(mvd_get_bits(st, 1));
  // Runs only now because the limits depend on the structure read above. Intra pictures are left
  // out.
  if ((p.head.flags & io_check_limits) && p.picture_type != 1) check_f_code_limits(st);
  if (p.picture_structure != 3) {
    st->frame_pred_frame_dct = 0;
    bool first = (st->field_count & 1) == 0;
    // The field that comes first decides the order: structure 1 is the top field. The second field
    // leaves the flag alone.
    if (first) st->cur->top_field_first = p.picture_structure == 1 ? 1 : 0;
  } else {
    st->cur->top_field_first = static_cast<uint8_t>(st->top_field_first);
  }
  // In a progressive sequence the flag tells how often a frame repeats, not the field order, so 0
  // is shown to the caller. The record keeps the real value for complete_picture.
  p.top_field_first = p.progressive_sequence ? 0 : st->cur->top_field_first;
  st->concealment_mv = static_cast<int>(mvd_get_bits(st, 1));
  st->q_scale_type = static_cast<int>(mvd_get_bits(st, 1));
  st->intra_vlc_format = static_cast<int>(mvd_get_bits(st, 1));
  st->alternate_scan = static_cast<int>(mvd_get_bits(st, 1));
  st->repeat_first_field = static_cast<int>(mvd_get_bits(st, 1));
  st->cur->repeat_first_field = static_cast<uint8_t>(st->repeat_first_field);
  mvd_get_bits(st, 1);  // chroma_420_type
  st->progressive_frame = static_cast<int>(mvd_get_bits(st, 1));
  st->cur->progressive_frame = static_cast<uint8_t>(st->progressive_frame);
  // One flag announces 20 bits of composite display data, which are skipped.
  if (mvd_get_bits(st, 1)) mvd_get_bits(st, 20);
  st->scan = mvd_tscan[st->alternate_scan ? 1 : 0];
}

// Copies bytes up to the next start code prefix into the instance's buffer and passes them to the
// hook through head. Past 4096 bytes the copy stops, and the next start-code search skips the
// rest.
void user_data(mvd_state* st, mvd_user_data_fn hook, bool picture_level) {
  if (!hook) return;  // skipped by the next start-code search
  int n = 0;
  while (n < 4096 && mvd_peek(st, 24) != 1)
    st->user_data[n++] = static_cast<uint8_t>(mvd_get_bits(st, 8));
  st->pub.head.data = st->user_data;
  st->pub.head.length = n;
  st->pub.fields = st->field_count;
  hook(&st->pub);
  if (picture_level) {
    // Taken from head after the hook has run, so a pointer or length the hook changed is what
    // output_picture later hands out.
    st->cur->user_data = st->pub.head.data;
    st->cur->user_data_length = st->pub.head.length;
  }
}

}  // namespace

// Handles extension and user data blocks in any order and number. It returns with the first other
// start code unread, so the main loop or the slice decoder finds it. The caller has to test io_end
// afterwards, as a refused extension or the end of input also returns here.
void mvd_read_extensions(mvd_state* st, mvd_user_data_fn hook, bool picture_level) {
  for (;;) {
    if (st->pub.head.flags & io_end) return;
    mvd_next_start_code(st);
    uint32_t code = mvd_peek(st, 32);
    if (code != 0x1B5 && code != 0x1B2) return;
    mvd_skip(st, 32);
    if (code == 0x1B2) {
      user_data(st, hook, picture_level);
      continue;
    }
    switch (mvd_get_bits(st, 4)) {
      case 1:
        sequence_extension(st);
        break;
      case 2:
        sequence_display_extension(st);
        break;
      case 3:
        quant_matrix_extension(st);
        break;
      case 4:  // copyright: not used, skipped by the next start-code search
        break;
      case 5:
      case 9:
      case 10:
        scalable_refused(st);
        return;
      case 7:  // picture display: offsets read by the next start-code search
        break;
      case 8:
        picture_coding_extension(st);
        break;
      default:
        break;
    }
  }
}
