// The video decoder: exports, main loop over start codes, frame stores,
// display order and output times.
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/dbg.h"
#include "support/sys.h"
#include "video/decoder/mvd_state.h"
#include "video/decoder/slice_bands.h"

// Two codes in a row, so a search that starts inside the first still meets a whole one.
const uint8_t mvd_seq_end_chunk[8] = {0, 0, 1, 0xB7, 0, 0, 1, 0xB7};

namespace {

// The block count is four luma blocks plus the chroma blocks of one macroblock: 2 for 4:2:0, 4 for
// 4:2:2 and 8 for 4:4:4.
void select_prediction(mvd_state* st) {
  switch (st->pub.chroma_format) {
    case 2:
      st->predict = mpv_predict_422;
      st->predict_bi = mpv_predict_bi_422;
      st->blocks = 8;
      break;
    case 3:
      st->predict = mpv_predict_444;
      st->predict_bi = mpv_predict_bi_444;
      st->blocks = 12;
      break;
    default:
      st->predict = mpv_predict_420;
      st->predict_bi = mpv_predict_bi_420;
      st->blocks = 6;
      break;
  }
}

// Interlaced sequences need an even number of rows, so that each field has whole macroblock rows.
// Height 720 gives 45 rows when progressive, but 2 * (751 / 32) = 46 otherwise.
int mb_rows_for(int vertical_size, int progressive) {
  return progressive ? (vertical_size + 15) / 16 : 2 * ((vertical_size + 31) / 32);
}

// Runs once, at the first sequence header and after its extensions are read. It fixes the sizes
// that geometry_fits holds later headers to; a failure sets an error and io_end, which stops the
// main loop.
bool alloc_pictures(mvd_state* st) {
  mvd_instance& p = st->pub;
  static const int kRates[16][2] = {
      {0, 1},  {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001},
      {60, 1}, {1, 1},        {1, 1},  {1, 1},  {1, 1},        {1, 1},  {1, 1},  {1, 1}};
  if (st->frame_rate_code == 0) {
    // Forbidden code: there is no frame period to time pictures with.
    p.head.error = mvd_error_frame_rate;
    p.head.flags |= io_end;
    return false;
  }
  p.rate_num = kRates[st->frame_rate_code][0] * (st->frame_rate_ext_n + 1);
  p.rate_den = kRates[st->frame_rate_code][1] * (st->frame_rate_ext_d + 1);
  // Length of a frame in 27 MHz ticks: 25 fps gives 1080000, and 30000/1001 gives 1001 * 900 =
  // 900900. Dividing first keeps the product small; 27000000 * 1001 would not fit in 32 bits.
  p.frame_period = p.rate_den * (27000000 / p.rate_num);
  p.chroma_format = st->seq_chroma_format;
  select_prediction(st);
  st->mb_cols = (p.horizontal_size + 15) / 16;
  st->mb_rows = mb_rows_for(p.vertical_size, p.progressive_sequence);
  if (st->mb_cols == 0 || st->mb_rows == 0) {
    p.head.error = mvd_error_alloc;
    p.head.flags |= io_end;
    return false;
  }
  p.luma_width = st->mb_cols * 16;
  p.luma_height = st->mb_rows * 16;
  p.chroma_display_width = p.chroma_format == 3 ? p.horizontal_size : p.horizontal_size / 2;
  p.chroma_display_height = p.chroma_format == 1 ? p.vertical_size / 2 : p.vertical_size;
  // Half the luma width is rounded up to a multiple of 16: luma 720 gives 360, stored as 368. Line
  // steps through chroma must use this value, not half the luma width.
  p.chroma_width = p.chroma_format == 3 ? p.luma_width : ((p.luma_width / 2) + 15) / 16 * 16;
  p.chroma_height = p.chroma_format == 1 ? p.luma_height / 2 : p.luma_height;
  size_t luma = size_t(p.luma_width) * p.luma_height;
  size_t chroma = size_t(p.chroma_width) * p.chroma_height;
  size_t store = luma + 2 * chroma;
  // The 15 spare bytes leave room to move the base up to a 16-byte boundary. stores_raw keeps the
  // unmoved pointer, the one that can be freed.
  st->stores_raw = static_cast<uint8_t*>(std::calloc(3 * store + 15, 1));
  if (!st->stores_raw) {
    p.head.error = mvd_error_alloc;
    p.head.flags |= io_end;
    return false;
  }
  uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(st->stores_raw) + 15) &
                                             ~uintptr_t(15));
  for (int i = 0; i < 3; ++i) {
    mvd_picture& r = st->rec[i];
    r.y = base + i * store;
    r.cb = r.y + luma;
    r.cr = r.cb + chroma;
    // The second set of pointers starts one line down, where the bottom field begins.
    r.y2 = r.y + p.luma_width;
    r.cb2 = r.cb + p.chroma_width;
    r.cr2 = r.cr + p.chroma_width;
  }
  st->fwd = &st->rec[0];
  st->bwd = &st->rec[1];
  st->cur = &st->rec[2];
  st->bwd->fields = 2;
  st->have_stores = true;
  return true;
}

// A later sequence header may not grow what the frame stores were sized
// for: callers sized their copies at the first picture, so the stream ends.
bool geometry_fits(mvd_state* st) {
  mvd_instance& p = st->pub;
  int cols = (p.horizontal_size + 15) / 16;
  int rows = mb_rows_for(p.vertical_size, p.progressive_sequence);
  // A smaller size passes and the stores keep their first dimensions, but the chroma format has to
  // match exactly.
  if (cols > st->mb_cols || rows > st->mb_rows || st->seq_chroma_format != p.chroma_format) {
    p.head.error = mvd_error_geometry_changed;
    p.head.flags |= io_end;
    return false;
  }
  return true;
}

// Times are kept in half ticks, so one field lasts frame_period units. At 25 fps an in_time of
// 2700000 is stamped 5400000, giving out_n 5 and out_r 0, and out_time comes back as 2700000.
// Pictures without a stamp continue from the field count, so a two-field picture moves the next
// time on by 1080000.
void output_picture(mvd_state* st, mvd_picture* rec) {
  mvd_instance& p = st->pub;
  if (rec->stamped) {
    rec->stamped = 0;
    st->out_n = rec->stamp / p.frame_period;
    st->out_r = rec->stamp - st->out_n * p.frame_period;
    p.head.flags |= io_time_valid;
  }
  p.progressive_frame = rec->progressive_frame;
  p.top_field_first = p.progressive_sequence ? 0 : rec->top_field_first;
  p.fields = rec->fields;
  p.out_time = (int64_t(p.frame_period) * st->out_n + st->out_r) >> 1;
  // The public type belongs to the picture being decoded, while the one going out may be an
  // earlier reference. It is swapped for the callback and put back, since decoding still depends
  // on it.
  uint8_t type = p.picture_type;
  p.picture_type = rec->picture_type;
  p.head.data = rec->user_data;
  p.head.length = rec->user_data_length;
  if (st->params.picture_out) st->params.picture_out(&st->pub, rec);
  p.picture_type = type;
  p.pictures_out += 1;
  st->out_n += rec->fields;
}

// Closes a frame or one field, and puts pictures in display order. A B picture goes out at once; a
// reference is held until the next reference arrives. Decoding I0 P3 B1 B2 P6 outputs I0 when P3
// is done, then B1 and B2, then P3 when P6 is done; the sequence end code releases P6.
void complete_picture(mvd_state* st) {
  mvd_instance& p = st->pub;
  mvd_picture* cur = st->cur;
  const bool frame_pic = p.picture_structure == 3;
  const bool first_field = (st->field_count & 1) == 0;
  if (p.progressive_sequence) {
    // In a progressive sequence the repeat flag repeats whole frames: 4 fields are two frame
    // periods and 6 are three.
    cur->fields = cur->repeat_first_field ? (cur->top_field_first ? 6 : 4) : 2;
  } else if (frame_pic) {
    cur->fields = cur->repeat_first_field ? 3 : 2;
  } else if (p.picture_type == 3 || first_field) {
    cur->fields = 2;
  }
  st->field_count += frame_pic ? 2 : 1;
  // An odd count means that only the first field is done; the second goes into the same store.
  if (st->field_count & 1) return;
  const bool b = cur->picture_type == 3;
  if (!b) {
    // The older reference's store becomes the next target and the new picture the latest
    // reference. This relies on mvd_picture_header having already swapped fwd and bwd.
    st->cur = st->bwd;
    st->bwd = cur;
  }
  // At a count of 2 this is the first picture, and no earlier reference is waiting.
  if (st->field_count > 2) output_picture(st, b ? cur : st->fwd);
}

// Searches bytewise and leaves the matching code unread for the main loop. The io_end test is
// needed because the end codes served after the input repeat for good and never match a search for
// 0x1B3 alone.
bool skip_to(mvd_state* st, bool (*wanted)(uint32_t)) {
  mvd_skip(st, st->bits & 7);
  for (;;) {
    if (st->pub.head.flags & io_end) return false;
    uint32_t w = mvd_peek(st, 32);
    if (wanted(w)) return true;
    mvd_skip(st, 8);
  }
}

// Written as a plain loop although it can be suspended inside any read that needs more input.
// After it has returned, a new run starts from the top; seq_found and the frame stores carry over,
// but field_count and the bit window do not.
void main_loop(mvd_state* st) {
  mvd_instance& p = st->pub;
  st->field_count = 0;
  st->window = 0;
  st->bits = 0;
  if (!st->seq_found) {
    if (!skip_to(st, [](uint32_t w) { return w == 0x1B3; })) return;
    st->seq_found = true;
  }
  if (st->resync_pending) {
    st->resync_pending = false;
    // Stamps taken before the resync would set the output clock to times of the old position.
    for (auto& r : st->rec) r.stamped = 0;
    if (!skip_to(st, [](uint32_t w) { return w == 0x1B3 || w == 0x1B8 || w == 0x1B7; })) return;
  }
  st->out_n = 0;
  while (!(p.head.flags & io_end)) {
    mvd_next_start_code(st);
    uint32_t code = mvd_get_bits32(st) & 0xFF;
    switch (code) {
      case 0xB3:
        // A lone field is counted as a full pair, so that the next picture starts as a first
        // field.
        if (st->field_count & 1) {
          dbg_printf("SEQ HDR odd number of field pictures %d\n", st->field_count);
          st->field_count++;
        }
        mvd_sequence_header(st);
        // The extensions come before allocation because they can change the size, the chroma
        // format and the progressive flag.
        mvd_read_extensions(st, st->hooks.sequence, false);
        if (p.head.flags & io_end) return;
        if (!st->have_stores) {
          if (!alloc_pictures(st)) return;
        } else if (!geometry_fits(st)) {
          return;
        }
        break;
      case 0xB8:
        if (st->field_count & 1) {
          dbg_printf("GOP HDR odd number of field pictures %d\n", st->field_count);
          st->field_count++;
        }
        mvd_group_header(st);
        mvd_read_extensions(st, st->hooks.group, false);
        break;
      case 0x00: {
        if (!st->have_stores) break;  // a picture before any usable sequence header
        mvd_picture_header(st);
        mvd_picture* cur = st->cur;
        if (p.head.flags & io_time_given) {
          p.head.flags &= ~io_time_given;
          // Doubled into the half ticks that output_picture counts in. The caller's time goes to
          // the first picture header read after it was given.
          cur->stamp = 2 * p.in_time;
          cur->stamped = 1;
          // The stamp describes the whole frame, so a time given for the second field moves back
          // by one field.
          if (st->field_count & 1) cur->stamp -= p.frame_period;
        }
        int type = p.picture_type;
        // Slices of a skipped picture fall through the default case below.
        if (type < 1 || type > 4) break;
        // Cleared for the first field only, so the second does not lose the user data of the
        // first.
        if ((st->field_count & 1) == 0) {
          cur->user_data = nullptr;
          cur->user_data_length = 0;
        }
        mvd_read_extensions(st, st->hooks.picture, true);
        if (p.head.flags & io_end) return;
        if (p.picture_start) p.picture_start(&st->pub);
        if (p.head.flags & io_end) return;
        // A P or B picture without the references it needs predicts from
        // whatever the stores hold (zeroed at allocation); that is safe.
        mvd_decode_picture(st);
        if (p.head.flags & io_end) return;
        complete_picture(st);
        break;
      }
      case 0xB7:
        // The last reference is still held back and goes out here. Zeroing the count afterwards
        // keeps a second end code from sending it again.
        if (st->field_count != 0 && (st->field_count & 1) == 0 && st->have_stores)
          output_picture(st, st->bwd);
        st->field_count = 0;
        break;
      default:
        break;
    }
  }
}

void run_body(void* arg) { main_loop(static_cast<mvd_state*>(arg)); }

}  // namespace

static void end_of_input(mvd_state* st) {
  // Input is over: the reader goes on over sequence end codes so that every
  // start-code search in progress ends.
  st->pub.head.flags |= io_end;
  st->pos = st->chunk_start = mvd_seq_end_chunk;
  st->end = mvd_seq_end_chunk + 8;
}

// Gets the next chunk in one of two ways: from the input callback, or, without one, by suspending
// until the next mvd_decode call supplies it. Once io_end is set, each call serves the end codes
// again.
void mvd_refill(mvd_state* st) {
  codec_io_head& h = st->pub.head;
  if (h.flags & io_end) return end_of_input(st);
  if (!st->params.input) {
    // The next step call sets the reader on its chunk (or on the end codes).
    resume_suspend(&st->rs);
    return;
  }
  st->total_taken += st->end - st->chunk_start;
  h.data = st->end;
  // A callback that leaves the length at 0 thereby signals the end of input.
  h.length = 0;
  st->params.input(&st->pub);
  if (!h.data || h.length <= 0) return end_of_input(st);
  st->pos = st->chunk_start = st->caller_begin = h.data;
  st->end = st->caller_end = h.data + h.length;
}

// Allocates zeroed state, moved up to a 16-byte boundary. The caller gets the address of pub,
// which the other exports cast back to mvd_state, so pub must stay its first member.
MVD_EXPORT mvd_instance* mvd_initialize(const mvd_params* params) {
  void* raw = std::calloc(1, sizeof(mvd_state) + 15);
  if (!raw) return nullptr;
  auto* st = reinterpret_cast<mvd_state*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
  st->raw_block = raw;
  if ((reinterpret_cast<uintptr_t>(st->dct_block) & 15) != 0)
    dbg_screen_printf("ALIGN ERROR gl2.dct_block(%x) bound %d\n",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(st->dct_block)), 16);
  if (params) std::memcpy(&st->params, params, sizeof st->params);
  ext_slot slots[] = {{100, sizeof(mvd_user_data_hooks), &st->hooks}};
  ext_chain_copy(st->params.ext, slots, 1);
  mvd_instance& p = st->pub;
  p.progressive_sequence = 1;
  p.picture_structure = 3;
  p.chroma_format = 1;
  p.matrix_coefficients = 5;
  p.dc_bits = 8;
  st->seq_chroma_format = 1;
  st->frame_pred_frame_dct = 1;
  // Until the stores exist the records have no planes, but headers met
  // before the first sequence header's allocation may still set their flags.
  st->fwd = &st->rec[0];
  st->bwd = &st->rec[1];
  st->cur = &st->rec[2];
  // A local static runs its initialiser once, so the scan tables are filled for the first instance
  // and shared by later ones.
  static bool scans = (mvd_load_transposed_scans(), true);
  (void)scans;
  st->scan = mvd_tscan[0];
  mvd_default_matrices(st);
  return &st->pub;
}

// Feeds one chunk and returns the number of bytes taken. A null pointer or a length of 0 or less
// declares the end of input, which lets the loop run on over the end codes.
MVD_EXPORT int32_t mvd_decode(mvd_instance* inst) {
  if (!inst) return 0;
  auto* st = reinterpret_cast<mvd_state*>(inst);
  codec_io_head& h = inst->head;
  int32_t length = h.data ? (h.length > 0 ? h.length : 0) : 0;
  if (st->in_step) return 0;  // a callback must not step its own instance
  // After the end, further chunks are taken and dropped until io_end is cleared.
  if (st->loop_ended && (h.flags & io_end)) {
    h.data = h.data ? h.data + length : h.data;
    h.length = 0;
    st->total_taken += length;
    return length;
  }
  st->loop_ended = false;
  st->caller_begin = h.data;
  st->caller_end = h.data ? h.data + length : h.data;
  if (length == 0) {
    end_of_input(st);
  } else {
    st->pos = st->chunk_start = h.data;
    st->end = h.data + length;
  }
  st->in_step = true;
  bool suspended = resume_run(&st->rs, run_body, st);
  st->in_step = false;
  if (!suspended) st->loop_ended = true;  // the rest of the chunk counts as taken
  // Every byte of the current chunk is taken, also when the loop ended in it.
  int32_t taken = static_cast<int32_t>(st->caller_end - st->caller_begin);
  // Callbacks may have left data pointing at user data, so it is set again to the end of the
  // chunk.
  h.data = st->caller_end;
  st->total_taken += taken;
  h.length = 0;
  return taken;
}

// Drops the suspended step and the buffered bits, so the next mvd_decode starts main_loop afresh.
// Frame stores and matrices stay. Before any sequence header the loop searches for one anyway and
// needs no pending flag.
MVD_EXPORT void mvd_resync(mvd_instance* inst) {
  if (!inst) return;
  auto* st = reinterpret_cast<mvd_state*>(inst);
  if (st->in_step) return;
  resume_drop(&st->rs);
  inst->head.length = 0;
  st->window = 0;
  st->bits = 0;
  inst->head.flags &= ~0x43u;
  st->loop_ended = false;
  if (st->seq_found) st->resync_pending = true;
}

MVD_EXPORT void mvd_deinitialize(mvd_instance* inst) {
  if (!inst) return;
  auto* st = reinterpret_cast<mvd_state*>(inst);
  resume_drop(&st->rs);  // unwinds the suspended step while its state still exists
  mvd_free_bands(st);
  std::free(st->stores_raw);
  // Freed last, because st itself lies inside this block.
  std::free(st->raw_block);
}
