/*
 * Codes the picture from first_mb to its end as one slice of raw samples. The slice header is
 * followed by each macroblock's type, alignment bits and samples, and the same pass copies the
 * samples to the reconstruction. The bits gather in a local writer, which is copied into a slice
 * output of the encoder once its length is known.
 */
#include "support/pcm_slice_stage.h"

#include <cstring>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "picture/slice_output.h"
#include "picture/weights.h"
#include "support/h264_test_writer.h"
#include "support/slice_header.h"

namespace avce_test {

int32_t pcm_slice_stage(avce_picture_encoder* pe, int32_t first_mb) {
  RbspWriter w;
  // The weights have to be set up before the header is written, since the header may carry their
  // table.
  if (pe->slice_type != 2) wp_setup(pe);
  write_slice_header(w, pe, first_mb);
  // I_PCM is intra type 25. Inter slices number the intra types after their own, 5 in P (25 + 5 =
  // 30) and 23 in B (25 + 23 = 48).
  const int32_t pcm_type = pe->slice_type == 2 ? 25 : pe->slice_type == 0 ? 30 : 48;
  const int32_t wmbs = pe->width_mbs;
  const int32_t cw = pe->mb_width_c, ch = pe->mb_height_c;
  for (int32_t addr = first_mb; addr < pe->mb_count; ++addr) {
    if (pe->slice_type != 2) w.ue(0);           // mb_skip_run
    if (pe->mbaff && addr % 2 == 0) w.flag(0);  // mb_field_decoding_flag: frame pairs
    w.ue(uint32_t(pcm_type));
    while (!w.aligned()) w.u(0, 1);  // pcm_alignment_zero_bit
    // In an MBAFF frame the two macroblocks of a pair sit one above the other.
    const int32_t mx = pe->mbaff ? (addr / 2) % wmbs : addr % wmbs;
    // With 4 macroblocks per row, MBAFF address 11 is the bottom of pair 5, so mx = 1 and my = 1 *
    // 2 + 1 = 3.
    const int32_t my = pe->mbaff ? (addr / 2) / wmbs * 2 + addr % 2 : addr / wmbs;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const uint8_t v = pe->src_planes[0][(my * 16 + y) * pe->src_strides[0] + mx * 16 + x];
        w.u(v, 8);
        pe->rec_planes[0][(my * 16 + y) * pe->rec_strides[0] + mx * 16 + x] = v;
      }
    for (int c = 1; c < 3 && cw; ++c)
      for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x) {
          const uint8_t v = pe->src_planes[c][(my * ch + y) * pe->src_strides[c] + mx * cw + x];
          w.u(v, 8);
          pe->rec_planes[c][(my * ch + y) * pe->rec_strides[c] + mx * cw + x] = v;
        }
    avce_mb_info& m = pe->mb_info[addr];
    std::memset(&m, 0, sizeof(m));
    m.mb_type = 0xC0;  // intra; PCM filters with QP 0, which changes nothing
    m.disable_idc = uint8_t(pe->deblock_ctl[0]);
  }
  w.trailing_bits();
  const auto& bytes = w.bytes();
  avce_slice_output* out = avce_slice_output_add(pe, int32_t(bytes.size()));
  if (!out) return -2;
  std::memcpy(out->part[0].bw.buffer, bytes.data(), bytes.size());
  out->part[0].bw.byte_pos = int32_t(bytes.size());
  pe->mbs_coded = pe->mb_count;
  return -1;
}

}  // namespace avce_test
