/*
 * Builds encoder states for single macroblocks and fills them with random decisions, which later
 * steps adjust until shape, cbp, sub-codes and references agree. The fixture constructor sets the
 * chroma layout, tool flags and bit writers for one configuration; random_macroblock then
 * overwrites the same macroblock on each call, while rewind restarts writers that have run far.
 * The draws come from the caller's generator, so their order is part of the result: adding or
 * moving one changes the macroblocks after it for the same seed.
 */
#include "random_record.h"

#include <algorithm>
#include <cstring>

#include "cabac/cabac_contexts.h"
#include "residual/coeff_area.h"
#include "residual/residual_coders.h"

namespace avce_est_test {

namespace {

// Draws one density for the list, from 0 (empty) to 8 (a level at each position). Each entry
// carries the zeros passed since the previous one, and zeros after the last level are dropped.
// With levels at positions 0 and 3 only, the entries carry runs 0 and 2.
std::vector<uint32_t> entries(std::mt19937& rng, int32_t positions, bool escapes) {
  std::vector<uint32_t> out;
  const int32_t density = int32_t(rng() % 9);
  uint32_t zeros = 0;
  for (int32_t p = 0; p < positions; p++) {
    if (int32_t(rng() % 8) >= density) {
      zeros++;
      continue;
    }
    uint32_t mag = 1;
    const uint32_t r = rng() % 16;
    // A quarter of the levels reach 1 to 20; with escapes, one in sixteen draws from 1 to 5000.
    // The rest stay at 1.
    if (r < 4) mag += rng() % 20;
    if (r == 4 && escapes) mag += rng() % 5000;
    out.push_back(tq_entry(mag, rng() & 1, zeros));
    zeros = 0;
  }
  return out;
}

void put_list(avce_coeffs* co, int32_t record, const std::vector<uint32_t>& e) {
  tq_count(co, record) = uint32_t(e.size());
  std::copy(e.begin(), e.end(), tq_entries(co, record));
}

}  // namespace

Fixture::Fixture(const Config& c) {
  avce_picture_encoder* p = pe.get();
  p->slice_type = c.slice_type;
  p->chroma_format_idc = c.chroma;
  // Gives 0 for monochrome, 1 for 4:2:0 and 2 for 4:2:2; the chroma DC and AC list counts below
  // are derived from it.
  p->chroma_8x8_count = c.chroma ? 1 << (c.chroma - 1) : 0;
  p->mb_width_c = c.chroma ? 8 : 0;
  p->mb_height_c = c.chroma == 2 ? 16 : c.chroma ? 8 : 0;
  p->sps.bit_depth_luma = p->sps.bit_depth_chroma = 8;
  p->sps.profile_idc = 122;
  p->sps.direct_8x8_inference_flag = 1;
  // Twice the raw size of a macroblock at 8 bits: 2 * (512 + 1024) = 3072 for 4:2:0, and 2048 for
  // monochrome.
  p->raw_mb_bits = 2 * (8 * p->mb_width_c * p->mb_height_c + 128 * 8);
  p->pps.entropy_coding_mode_flag = c.cabac;
  p->pps.transform_8x8_mode_flag = c.t8x8;
  p->mb_count = 40;
  cabac_select_chroma_dc_table(p);
  for (auto& b : buf) b.assign(size_t(bs_buffer_bytes(1 << 20)), 0);
  if (c.cabac) {
    cabac_init_context_states(p->cabac_ctx, c.slice_type, 1, 30);
    cabac_attach(&p->slice_writer, buf[0].data(), 1 << 20);
    cabac_init_engine(&p->slice_writer);
    // The CABAC coder owns a single bit writer, so all three slice pointers share it and the
    // partitions setting has no effect here.
    p->slice.slice_writer = p->slice.writer_b = p->slice.writer_c = &p->slice_writer.bw;
  } else {
    for (int k = 0; k < 3; ++k) bs_init(&bw[k], buf[k].data(), int32_t(buf[k].size()));
    p->slice.slice_writer = &bw[0];
    // Without partitions the three pointers alias one writer, which keeps all the syntax in a
    // single stream.
    p->slice.writer_b = c.partitions ? &bw[1] : &bw[0];
    p->slice.writer_c = c.partitions ? &bw[2] : &bw[0];
  }
}

// Restarts a writer only once it is past half of the 1 << 20 limit, so the other half is left for
// the next macroblock. Call it before saving a state or reading a position, as a restart moves the
// position back.
void Fixture::rewind() {
  avce_picture_encoder* p = pe.get();
  if (p->pps.entropy_coding_mode_flag) {
    if (p->slice_writer.bw.byte_pos > (1 << 19)) {
      cabac_attach(&p->slice_writer, buf[0].data(), 1 << 20);
      cabac_init_engine(&p->slice_writer);
    }
    return;
  }
  for (int k = 0; k < 3; ++k)
    if (bw[k].byte_pos > (1 << 19)) bs_init(&bw[k], buf[k].data(), int32_t(buf[k].size()));
}

void random_macroblock(std::mt19937& rng, avce_picture_encoder* pe, const Config& c) {
  avce_macroblock& mb = pe->mb;
  static avce_mb_info dummy[2];
  const int32_t t = pe->slice_type;
  pe->mb_addr = int32_t(rng() % uint32_t(pe->mb_count));
  // A field macroblock of an MBAFF frame counts twice the frame's list.
  for (int l = 0; l < 2; ++l) {
    pe->ref_count[l] = 1 + int32_t(rng() % 4);
    pe->mb_ref_count[l] = pe->ref_count[l] << (rng() % 4 == 0);
  }
  mb.nb_info[0] = rng() % 4 ? &dummy[0] : nullptr;
  mb.nb_info[1] = rng() % 4 ? &dummy[1] : nullptr;
  static const uint8_t shapes[] = {0x04, 0x08, 0x10, 0x40, 0x41, 0x80, 0x82, 0x03};
  for (uint8_t* h : {mb.nb_a_head, mb.nb_b_head}) {
    h[0] = shapes[rng() % 8];
    h[1] = uint8_t(rng() % 48);
    h[2] = uint8_t(rng() & 1);
    h[3] = uint8_t(rng() & 1);
    h[4] = uint8_t(rng() % 4);
    for (int i = 5; i < 8; i++) h[i] = uint8_t(rng() & 1);
  }
  static const uint8_t codes[] = {0x15, 0x16, 0x17, 0x05, 0x11, 0x01, 0x97};
  for (int i = 0; i < 4; i++) mb.cabac_nb[i] = codes[rng() % 7];
  mb.cabac_nb[4] = uint8_t(rng() & 6);
  mb.cabac_nb[5] = uint8_t(rng() & 1);
  mb.cabac_nb[6] = uint8_t(rng() & 1);
  for (int p = 0; p < 3; p++) {
    mb.cbf_cache[p][0] = uint8_t(rng() & 0x1E);
    for (int r = 1; r <= 4; r++) mb.cbf_cache[p][r] = uint8_t(rng() & 0x1F);
    for (int e = 0; e < avce_grid_entries; e++)
      mb.nnz_cache[p][e] = rng() % 5 == 0 ? 0xFF : uint8_t(rng() % 17);
  }
  mb.nb_field[0] = uint8_t(rng() & 1);
  mb.nb_field[1] = uint8_t(rng() & 1);
  mb.field_flag_coded = uint8_t(rng() % 4 == 0);
  mb.field = uint8_t(rng() & 1);
  pe->field_coded = mb.field;
  // Fills the whole grid, neighbours included; the references of the macroblock's own blocks are
  // replaced further down, once its shape is known.
  for (int l = 0; l < 2; l++)
    for (int e = 0; e < avce_grid_entries; e++) {
      mb.ref_idx_cache[l][e] = int8_t(int(rng() % 4) - 1);
      // Now and then a long vector, for the long Exp-Golomb codes.
      const int span = rng() % 16 == 0 ? 8000 : 200;
      mb.mv_cache[l][e][0] = int16_t(int(rng() % uint32_t(span)) - span / 2);
      mb.mv_cache[l][e][1] = int16_t(int(rng() % uint32_t(span)) - span / 2);
      mb.mvd_cache[l][e][0] = int16_t(int(rng() % 60) - 30);
      mb.mvd_cache[l][e][1] = int16_t(int(rng() % 60) - 30);
    }

  static const uint8_t i_shapes[] = {0x40, 0x41, 0x80, 0x82};
  static const uint8_t p_shapes[] = {0x04, 0x01, 0x02, 0x03, 0x14, 0x40, 0x41, 0x80, 0x82};
  static const uint8_t b_shapes[] = {0x08, 0x04, 0x01, 0x02, 0x03, 0x40, 0x41, 0x80, 0x82};
  mb.mb_shape = t == 2 ? i_shapes[rng() % 4] : t == 0 ? p_shapes[rng() % 9] : b_shapes[rng() % 9];
  if (mb.mb_shape == 0x41 && !c.t8x8) mb.mb_shape = 0x40;
  mb.cbp = uint8_t(rng() % 48);
  if (rng() % 5 == 0) mb.cbp = 0;
  // Intra 16x16 signals luma as all or nothing, so the low four bits are 0 or 15, with chroma 0 to
  // 2 above them: 15 | 2 << 4 = 47.
  if (mb.mb_shape == 0x80) mb.cbp = uint8_t((rng() & 1) * 15 | (rng() % 3) << 4);
  if (mb.mb_shape == 0x14) mb.cbp = 0;
  if (mb.mb_shape == 0x82) mb.cbp = 0x2F;
  // Has to follow the shape rules above, which can set chroma bits again: 0x2F becomes 0x0F in
  // monochrome.
  if (!c.chroma) mb.cbp &= 15;
  mb.transform_8x8 = mb.mb_shape == 0x41 || (c.t8x8 && (mb.mb_shape & 0xC0) == 0 && (rng() & 1));
  mb.intra_chroma_mode = uint8_t(rng() % 4);
  mb.intra16x16_mode = uint8_t(rng() % 4);
  for (auto& m : mb.intra_mode_code) m = int8_t(int(rng() % 9) - 1);
  const bool b = t == 1;
  for (int i = 0; i < 4; i++) {
    if (b && mb.mb_shape == 0x03 && rng() % 4 == 0) {
      mb.sub_mb_code[i] = 0x80 | 0x14 | 3;
    } else {
      const int lists = b ? 1 + int(rng() % 3) : 1;
      const bool whole = (mb.mb_shape & 7) != 3;
      const int w8 = whole ? 1 : int(rng() & 1), h8 = whole ? 1 : int(rng() & 1);
      // The low two bits are a mask of the lists used. Both lists with w8 and h8 set give 3 | 4 |
      // 16 | 0x40 = 0x57.
      mb.sub_mb_code[i] = uint8_t(lists | h8 << 2 | w8 << 4 | (w8 && h8 ? 0x40 : 0));
    }
    // Turns the list mask into a direction: 1 becomes 0, 2 becomes 1, and both lists become 2.
    mb.pred_dir[i] = int8_t((mb.sub_mb_code[i] & 3) == 3 ? 2 : (mb.sub_mb_code[i] & 3) - 1);
  }
  // Quadrants of one partition must share code and direction: 4 joins all four, 1 joins the upper
  // pair and the lower pair, 2 the left pair and the right pair.
  const int part = mb.mb_shape & 7;
  if (part == 4) {
    for (int i = 1; i < 4; i++)
      mb.sub_mb_code[i] = mb.sub_mb_code[0], mb.pred_dir[i] = mb.pred_dir[0];
  } else if (part == 1) {
    mb.sub_mb_code[1] = mb.sub_mb_code[0], mb.pred_dir[1] = mb.pred_dir[0];
    mb.sub_mb_code[2] = mb.sub_mb_code[3], mb.pred_dir[2] = mb.pred_dir[3];
  } else if (part == 2) {
    mb.sub_mb_code[2] = mb.sub_mb_code[0], mb.pred_dir[2] = mb.pred_dir[0];
    mb.sub_mb_code[1] = mb.sub_mb_code[3], mb.pred_dir[1] = mb.pred_dir[3];
  }
  if (mb.mb_shape == 0x08)
    for (int i = 0; i < 4; i++) mb.sub_mb_code[i] = 0x80 | 0x14 | 3;
  // Must come after the partition step: 0x41 and 0x82 also match its low-bit tests, and this
  // replaces the directions copied there.
  if (mb.mb_shape & 0xC0)
    for (int i = 0; i < 4; i++) mb.pred_dir[i] = -1;
  for (int l = 0; l < 2; l++)
    for (int b8 = 0; b8 < 4; b8++) {
      // P_8x8 with all references 0 now and then, for P_8x8ref0.
      const int8_t r = rng() % 3 == 0 ? 0 : int8_t(rng() % uint32_t(pe->mb_ref_count[l]));
      for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++)
          mb.ref_idx_cache[l][avce_grid(2 * (b8 & 1) + i, 2 * (b8 >> 1) + j)] = r;
    }
  if (part == 4 || part == 1 || part == 2)
    for (int l = 0; l < 2; l++)
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
          // Each 4x4 block takes the reference of its partition's first block. The source blocks
          // map to themselves, so copying in place never reads an altered value.
          const int src = part == 4   ? avce_grid(0, 0)
                          : part == 1 ? avce_grid(0, y & 2)
                                      : avce_grid(x & 2, 0);
          mb.ref_idx_cache[l][avce_grid(x, y)] = mb.ref_idx_cache[l][src];
        }

  avce_coeffs* co = tq_mb_coeffs(&mb);
  const int32_t max_dc = 4 * pe->chroma_8x8_count;
  for (int k = 0; k < 3; k++) {
    std::vector<uint32_t> e = entries(rng, k ? max_dc : 16, c.escapes);
    co->dc_count[k] = uint32_t(e.size());
    std::copy(e.begin(), e.end(), co->dc_list[k]);
  }
  // The lists are drawn without regard to cbp, so blocks that cbp leaves out can hold entries too.
  // Intra 16x16 has its DC levels in a separate list, which leaves 15 positions here.
  for (int blk = 0; blk < 16; blk++)
    put_list(co, blk, entries(rng, mb.mb_shape == 0x80 ? 15 : 16, c.escapes));
  // Under CABAC an 8x8 block is one list of up to 64 entries, stored at the first of its four
  // records, so it must overwrite the 4x4 lists drawn above. CAVLC keeps those four lists.
  if (mb.transform_8x8 && c.cabac)
    for (int b8 = 0; b8 < 4; b8++) {
      std::vector<uint32_t> e = entries(rng, 64, c.escapes);
      // CABAC sends no coded block flag for 8x8 luma blocks in these chroma formats, so a block
      // whose cbp bit is set needs at least one level.
      if (e.empty()) e.push_back(tq_entry(1, 0, 5));
      tq_count(co, 4 * b8) = uint32_t(e.size());
      std::copy(e.begin(), e.end(), tq_entries(co, 4 * b8));
    }
  // Cb and Cr AC records follow the 16 luma ones: 16 to 23 for 4:2:0, 16 to 31 for 4:2:2, none for
  // monochrome.
  for (int r = 16; r < 16 + 8 * pe->chroma_8x8_count; r++)
    put_list(co, r, entries(rng, 15, c.escapes));
  for (auto& s : pe->src_y) s = uint8_t(rng());
  for (auto& s : pe->src_cb) s = uint8_t(rng());
  for (auto& s : pe->src_cr) s = uint8_t(rng());
  mb.qp = int32_t(rng() % 52);
  // One in four takes the mirrored QP, which brings differences beyond the -26 to 25 that the
  // syntax can send. QP 50 after 1 differs by 49, which wraps to -3.
  pe->mb_qp_prev = rng() % 4 == 0 ? 51 - mb.qp : int32_t(rng() % 52);
  pe->mb_qp_delta_prev = int32_t(rng() % 3) - 1;
}

}  // namespace avce_est_test
