// The layer III frame formatter: the header and side information of each
// frame wait in a queue until the continuous main-data stream reaches their
// frame; main_data_begin tells the decoder how far back a frame's main data
// starts. The queue and counters belong to the instance and start empty.
#include "audio/l3enc/mae_l3.h"
#include "support/dbg.h"

namespace {

// Writes n bits (n may exceed what one call of the bit writer takes).
void put_long(mae_instance* e, uint32_t value, int n) {
  while (n > 24) {
    n -= 24;
    mae_put_bits(e, (value >> n) & 0xFFFFFFu, 24);
  }
  if (n > 0) mae_put_bits(e, value & ((1u << n) - 1), n);
}

void start_next_frame(mae_instance* e, mae_l3_state* st) {
  mae_l3_frame_rec& rec = st->queue.front();
  for (size_t i = 0; i < rec.head.value.size(); ++i)
    put_long(e, rec.head.value[i], rec.head.length[i]);
  st->bits_left = rec.frame_bits - rec.head.total;
  st->queue.pop_front();
}

// Writes main-data bits, moving into the next queued frame whenever the
// current one is full.
void write_main(mae_instance* e, mae_l3_state* st, uint32_t value, int n) {
  while (n > 0) {
    if (st->bits_left == 0) {
      if (st->queue.empty()) {
        // More main data than the frames hold: the reservoir accounting went
        // wrong. Stop rather than write a stream the decoder misreads.
        if (!st->failed) dbg_printf("layer III main data overflows its frames\n");
        st->failed = 1;
        return;
      }
      start_next_frame(e, st);
    }
    const int k = n < st->bits_left ? n : st->bits_left;
    const uint32_t part = (value >> (n - k)) & (k >= 32 ? 0xFFFFFFFFu : ((1u << k) - 1));
    put_long(e, part, k);
    n -= k;
    st->bits_left -= k;
  }
}

void write_holder(mae_instance* e, mae_l3_state* st, const mae_l3_bits& h) {
  for (size_t i = 0; i < h.value.size(); ++i) write_main(e, st, h.value[i], h.length[i]);
}

void put_side(mae_l3_bits* h, uint32_t* crc, uint32_t value, int n) {
  h->put(value, n);
  *crc = mad_crc_update(*crc, value, n);
}

}  // namespace

void mae_l3_format_frame(mae_instance* e, int frame_bits) {
  mae_l3_state* st = mae_l3_of(e);
  const int nch = e->channels;
  mae_l3_frame_rec rec;
  rec.frame_bits = frame_bits;
  mae_l3_bits& h = rec.head;
  // Header.
  h.put(0xFFF, 12);
  h.put(e->version, 1);
  h.put(static_cast<uint32_t>(4 - e->layer), 2);
  h.put(e->error_protection ? 0 : 1, 1);
  uint32_t crc = 0xFFFF;
  auto put_head = [&](uint32_t v, int n) { put_side(&h, &crc, v, n); };
  put_head(e->bitrate_index, 4);
  put_head(static_cast<uint32_t>(e->sampling_index), 2);
  put_head(static_cast<uint32_t>(e->padding), 1);
  put_head(e->private_bit & 1, 1);
  put_head(e->mode, 2);
  put_head(static_cast<uint32_t>(e->mode_ext), 2);
  put_head(e->copyright & 1, 1);
  put_head(e->original & 1, 1);
  put_head(e->emphasis & 3, 2);
  // Side information, after the CRC when there is one.
  mae_l3_bits side;
  const mae_l3_side& si = st->side;
  auto put = [&](int v, int n) { put_side(&side, &crc, static_cast<uint32_t>(v), n); };
  if (st->mpeg1) {
    put(st->next_main_data_begin, 9);
    put(0, nch == 1 ? 5 : 3);
    for (int ch = 0; ch < nch; ++ch)
      for (int g = 0; g < 4; ++g) put(si.scfsi[ch][g], 1);
  } else {
    put(st->next_main_data_begin, 8);
    put(0, nch == 1 ? 1 : 2);
  }
  for (int gr = 0; gr < st->granules; ++gr)
    for (int ch = 0; ch < nch; ++ch) {
      const mae_l3_gr_info& g = si.gr[gr][ch];
      put(g.part2_3_length, 12);
      put(g.big_values, 9);
      put(g.global_gain, 8);
      put(g.scalefac_compress, st->mpeg1 ? 4 : 9);
      put(g.window_switching_flag, 1);
      if (g.window_switching_flag) {
        put(g.block_type, 2);
        put(g.mixed_block_flag, 1);
        put(g.table_select[0], 5);
        put(g.table_select[1], 5);
        for (int w = 0; w < 3; ++w) put(g.subblock_gain[w], 3);
      } else {
        for (int r = 0; r < 3; ++r) put(g.table_select[r], 5);
        put(g.region0_count, 4);
        put(g.region1_count, 3);
      }
      if (st->mpeg1) put(g.preflag, 1);
      put(g.scalefac_scale, 1);
      put(g.count1table_select, 1);
    }
  if (e->error_protection) h.put(crc & 0xFFFF, 16);
  for (size_t i = 0; i < side.value.size(); ++i) h.put(side.value[i], side.length[i]);
  st->queue.push_back(std::move(rec));

  // Main data: per granule and channel the scale factors, the Huffman codes
  // and the stuffing up to part2_3_length; then the drain.
  for (int gr = 0; gr < st->granules; ++gr)
    for (int ch = 0; ch < nch; ++ch) {
      const mae_l3_gr_info& g = si.gr[gr][ch];
      mae_l3_bits& p2 = st->part2[gr][ch];
      mae_l3_bits& hf = st->huff[gr][ch];
      p2.clear();
      hf.clear();
      if (g.part2_3_length > 0 || g.big_values > 0) {
        mae_l3_code_part2(st, gr, ch, &p2);
        mae_l3_code_huffman(st->ix[gr][ch], &g, st->bands, &hf);
      }
      for (int fill = g.part2_3_length - p2.total - hf.total; fill > 0; fill -= 16)
        hf.put(0xFFFFu >> (fill < 16 ? 16 - fill : 0), fill < 16 ? fill : 16);
      if (p2.total + hf.total != g.part2_3_length && !st->failed) {
        dbg_printf("layer III granule coded in %d bits, side information says %d\n",
                   p2.total + hf.total, g.part2_3_length);
        st->failed = 1;
      }
      write_holder(e, st, p2);
      write_holder(e, st, hf);
    }
  for (int d = st->drain_bits; d > 0; d -= 16) write_main(e, st, 0, d < 16 ? d : 16);
  int space = st->bits_left;
  for (const mae_l3_frame_rec& q : st->queue) space += q.frame_bits - q.head.total;
  st->next_main_data_begin = space / 8;
}

void mae_l3_format_flush(mae_instance* e) {
  mae_l3_state* st = mae_l3_of(e);
  while (st->bits_left > 0 || !st->queue.empty()) {
    if (st->bits_left == 0) start_next_frame(e, st);
    while (st->bits_left > 0) {
      const int k = st->bits_left < 16 ? st->bits_left : 16;
      put_long(e, 0, k);
      st->bits_left -= k;
    }
  }
  st->next_main_data_begin = 0;
  st->res_size = 0;
}
