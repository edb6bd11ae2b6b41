/*
 * Sets up a picture encoder with a chosen kind of scaling lists and turns coefficient lists back
 * into levels. A test makes its picture first, codes blocks with it and then reads the lists back
 * to feed a reference decoder.
 */
#include "residual_fixture.h"

#include "residual/quant_tables.h"

namespace avce_test {

PicturePtr make_picture(Lists lists, int slice_type, bool t8x8, uint32_t seed) {
  tq_init_qp_tables();
  // The flat case sets nothing further and relies on the flags starting at zero.
  PicturePtr pe(new avce_picture_encoder());
  pe->slice_type = slice_type;
  pe->pps.transform_8x8_mode_flag = t8x8 ? 1 : 0;
  std::mt19937 rng(seed);
  auto fill = [&](uint8_t* w, int n) {
    // Drawn as int because the distribution is not defined for byte types; weights of 4 and up
    // leave out zero, which would erase a coefficient.
    for (int i = 0; i < n; ++i) w[i] = uint8_t(std::uniform_int_distribution<int>(4, 255)(rng));
  };
  avce_sps& s = pe->sps;
  avce_pps& p = pe->pps;
  switch (lists) {
    case Lists::kFlat:
      break;
    case Lists::kDefaultA:
      s.seq_scaling_matrix_present_flag = 1;
      // Present but with no list sent, so the standard's default lists apply.
      break;
    case Lists::kFallbackB:
      // The sequence sends intra Y and inter Y lists; the picture sends
      // only intra Cb, so intra Y and inter Y fall back to the sequence's.
      s.seq_scaling_matrix_present_flag = 1;
      s.seq_scaling_list_present_flag[0] = s.seq_scaling_list_present_flag[3] = 1;
      s.seq_scaling_list_present_flag[6] = s.seq_scaling_list_present_flag[7] = 1;
      fill(s.scaling_list_4x4[0], 16);
      fill(s.scaling_list_4x4[3], 16);
      fill(s.scaling_list_8x8[0], 64);
      fill(s.scaling_list_8x8[1], 64);
      p.pic_scaling_matrix_present_flag = 1;
      p.pic_scaling_list_present_flag[1] = 1;
      fill(p.pic_scaling_list_4x4[1], 16);
      break;
    case Lists::kRandom:
      s.seq_scaling_matrix_present_flag = 1;
      p.pic_scaling_matrix_present_flag = 1;
      for (int i = 0; i < 8; ++i) {
        s.seq_scaling_list_present_flag[i] = 1;
        p.pic_scaling_list_present_flag[i] = 1;
      }
      for (int i = 0; i < 6; ++i) {
        fill(s.scaling_list_4x4[i], 16);
        fill(p.pic_scaling_list_4x4[i], 16);
      }
      for (int i = 0; i < 2; ++i) {
        fill(s.scaling_list_8x8[i], 64);
        fill(p.pic_scaling_list_8x8[i], 64);
      }
      break;
  }
  // Comes last, since the tables are derived from the flags and weights set above.
  tq_picture_tables(pe.get());
  return pe;
}

void read_levels(int32_t* level, const uint32_t* entries, uint32_t count, const uint8_t* scan,
                 int first, int n) {
  for (int i = 0; i < n; ++i) level[scan[i]] = 0;
  int pos = first;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t e = entries[i];
    // The run counts the zeros before a level: from first = 1, runs 0 and 1 land on positions 1
    // and 3.
    pos += int(tq_entry_run(e));
    const int32_t m = int32_t(tq_entry_magnitude(e));
    level[scan[pos]] = tq_entry_negative(e) ? -m : m;
    ++pos;
  }
}

}  // namespace avce_test
