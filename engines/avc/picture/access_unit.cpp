/*
 * Builds the byte stream of one coded picture. The head goes into a stack buffer first, because
 * its length is needed to size the output; the output is then allocated for the worst case, and
 * the head and each non-empty slice partition are written into it in order. Offsets, buffer, size
 * and the bit counts for rate control are left in the picture encoder, while the slice outputs are
 * used up.
 */
#include "picture/access_unit.h"

#include <cstdlib>
#include <cstring>

#include "avce_encoder.h"
#include "input/planes.h"
#include "picture/nal_unit.h"
#include "picture/param_set_write.h"
#include "picture/picture_encoder.h"
#include "picture/sei_write.h"
#include "picture/slice_output.h"

namespace {

bool repeat_now(int32_t mode, const avce_picture_encoder* pe) {
  if (pe->coding_count == 0) return true;
  switch (mode) {
    case 3:
      return true;
    case 2:
      return pe->slice_type == 2 && (pe->batch_position & 1) == 0;
    case 1:
      return pe->batch_position == 0;
    default:
      return false;
  }
}

}  // namespace

uint8_t* nal_write_access_unit_head(avce_picture_encoder* pe, uint8_t* dst, const uint8_t* base) {
  avce_encoder* e = pe->encoder;
  // Zero stands for an absent unit; the delimiter written first keeps the offsets recorded below
  // above zero.
  for (int32_t& o : pe->nal_offsets) o = 0;
  static const uint8_t kPrimaryPicType[3] = {0x30, 0x50, 0x10};  // P, B, I
  const uint8_t aud = kPrimaryPicType[pe->slice_type];
  dst = nal_write_unit(dst, &aud, 1, 4, 9, 0);
  avce_param_set_buffer payload;
  bool sps = repeat_now(e->param.sps_repeat, pe);
  if (sps) {
    pe->nal_offsets[0] = int32_t(dst - base);
    dst = nal_write_unit(dst, payload, sps_write(payload, &pe->sps), 4, 7, 3);
  }
  if (repeat_now(e->param.pps_repeat, pe)) {
    pe->nal_offsets[1] = int32_t(dst - base);
    dst = nal_write_unit(dst, payload, pps_write(payload, &pe->pps, pe->sps.high_syntax), 4, 8, 3);
  }
  if (sps && (e->param.sei_flags & 2)) {
    pe->nal_offsets[2] = int32_t(dst - base);
    dst = nal_write_unit(dst, payload, sei_buffering_period_write(payload, pe), 4, 6, 0);
    e->last_bp_count = pe->coding_count;
  }
  if (e->param.sei_flags & 4) {
    // Slot 2 marks the first SEI unit, so a buffering period written just above keeps it.
    if (!pe->nal_offsets[2]) pe->nal_offsets[2] = int32_t(dst - base);
    dst = nal_write_unit(dst, payload, sei_picture_timing_write(payload, pe), 4, 6, 0);
  }
  return dst;
}

int32_t pic_assemble_bitstream(avce_picture_encoder* pe) {
  uint8_t head[avce_au_head_max_bytes] = {};
  uint8_t* head_end = nal_write_access_unit_head(pe, head, head);
  const int64_t head_bytes = head_end - head;
  // Room for every payload escaped at worst, with its start code and header.
  int64_t total = head_bytes;
  for (int32_t i = 0; i < pe->slice_count; ++i)
    for (const auto& part : pe->slice_outputs[i]->part)
      if (part.bw.byte_pos) total += nal_unit_bound(part.bw.byte_pos);
  // Rate control may pad a short picture with zero bytes after its slices.
  total += pe->rc.pad_room;
  avce_block_free(pe->bitstream);
  // Offsets and the final size are 32-bit, so a larger total is treated like a failed allocation.
  pe->bitstream =
      total < INT32_MAX ? static_cast<uint8_t*>(avce_block_alloc(size_t(total))) : nullptr;
  if (!pe->bitstream) {
    avce_slice_outputs_free(pe);
    pe->bitstream_size = 0;
    return 1;
  }
  pe->rc.bitstream_room = total;
  std::memcpy(pe->bitstream, head, size_t(head_bytes));
  uint8_t* dst = pe->bitstream + head_bytes;
  const int32_t slice_offset = int32_t(head_bytes);
  bool first = true;
  for (int32_t i = 0; i < pe->slice_count; ++i) {
    for (int32_t k = 0; k < 3; ++k) {
      const avce_bit_writer& bw = pe->slice_outputs[i]->part[k].bw;
      if (!bw.byte_pos) continue;
      int32_t type, ref_idc;
      if (pe->is_idr) {
        type = 5;
        ref_idc = 3;
      } else {
        type = pe->encoder->param.data_partitioning ? 2 + k : 1;
        ref_idc = pe->is_reference ? 2 : 0;
      }
      // Only the first unit actually written gets the 4-byte start code, even if earlier
      // partitions were empty.
      dst = nal_write_unit(dst, bw.buffer, bw.byte_pos, first ? 4 : 3, type, ref_idc);
      first = false;
    }
  }
  avce_slice_outputs_free(pe);
  pe->nal_offsets[3] = first ? 0 : slice_offset;
  pe->bitstream_size = int32_t(dst - pe->bitstream);
  // The 4 leaves out the first slice's start code: a 40-byte head in a 1044-byte unit gives 1000
  // slice bytes, or 8000 bits.
  const int64_t slice_bytes = first ? 0 : pe->bitstream_size - slice_offset - 4;
  pe->rc.bits_written = 8 * slice_bytes;
  pe->rc.picture_bits =
      pe->encoder->param.nal_hrd ? 8 * int64_t(pe->bitstream_size) : 8 * slice_bytes;
  return 0;
}
