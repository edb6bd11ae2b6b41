// The slice layer: size limits, output buffers and partitions, the slice
// header, the end-of-macroblock checks and the slice's output record.
#include <algorithm>
#include <cstring>

#include "avce_encoder.h"
#include "cabac/cabac.h"
#include "cabac/cabac_contexts.h"
#include "input/planes.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "picture/slice_output.h"
#include "picture/stages.h"
#include "picture/weights.h"
#include "ratecontrol/rate_control.h"
#include "setup/levels.h"

namespace {

// Bits a slice header can take beyond its fixed fields: the weight table
// of two full lists, modification commands and marking.
constexpr int64_t kHeaderBits = 16384;

bool high_intra_profiles(const avce_sps& s) {
  switch (s.profile_idc) {
    case 110:
    case 122:
    case 244:
    case 44:
      return true;
    default:
      return false;
  }
}

// Must run before slice_alloc_writers, which sizes the buffers from these limits.
void set_limits(avce_picture_encoder* pe) {
  avce_slice& s = pe->slice;
  slice_limits(pe, pe->slice_index, pe->slice_count, &s.slice_max_mbs, &s.slice_max_bits);
}

int32_t ref_id_of(const avce_ref_picture* r) { return r ? dpb_store_id(r) : -1; }

// Chroma offsets for field references of the other parity, and the
// identifiers of every list entry.
void set_list_tables(avce_picture_encoder* pe) {
  avce_slice& s = pe->slice;
  std::memset(s.chroma_field_offset, 0, sizeof(s.chroma_field_offset));
  // -1 marks an entry without a reference, so indices beyond the active count cannot match a real
  // store.
  for (auto& set : s.ref_ids)
    for (auto& l : set)
      for (int32_t& id : l) id = -1;
  for (int32_t l = 0; l < 2; ++l) {
    for (int32_t i = 0; i < pe->ref_count[l] && i < avce_list_refs; ++i) {
      const avce_ref_picture* r = pe->ref_list[l][i];
      s.ref_ids[0][l][i] = ref_id_of(r);
      if (pe->picture_structure == 1 && r && r->structure != 1) s.chroma_field_offset[0][l][i] = -2;
      if (pe->picture_structure == 2 && r && r->structure != 2) s.chroma_field_offset[0][l][i] = 2;
    }
    // Sets 1 and 2 belong to the field macroblocks of an MBAFF frame; in other pictures they keep
    // the -1 and 0 written above.
    if (!pe->mbaff) continue;
    for (int32_t p = 0; p < 2; ++p) {
      const avce_ref_lists& f = pe->field_lists[p];
      for (int32_t i = 0; i < f.ref_count[l] && i < avce_list_refs; ++i) {
        const avce_ref_picture* r = f.ref_list[l][i];
        s.ref_ids[1 + p][l][i] = ref_id_of(r);
        if (p == 0 && r && r->structure == 2) s.chroma_field_offset[1][l][i] = -2;
        if (p == 1 && r && r->structure == 1) s.chroma_field_offset[2][l][i] = 2;
      }
    }
  }
  // The offsets where inter prediction reads them, in the list blocks; the
  // offset moves 4:2:0 chroma only.
  avce_ref_lists* blocks[avce_list_sets] = {&pe->frame_lists, &pe->field_lists[0],
                                            &pe->field_lists[1]};
  // Every entry of every block is rewritten, unused ones with 0, so no offset of an earlier slice
  // survives.
  for (int32_t set = 0; set < avce_list_sets; ++set)
    for (int32_t l = 0; l < 2; ++l)
      for (int32_t i = 0; i < avce_list_refs; ++i)
        blocks[set]->chroma_field_offset[l][i] =
            pe->chroma_format_idc == 1 ? s.chroma_field_offset[set][l][i] : 0;
}

void set_colocated(avce_picture_encoder* pe) {
  avce_slice& s = pe->slice;
  // Cleared first, so each early return below leaves a defined state: no co-located picture, or
  // one without a chosen field.
  s.colocated = s.colocated_field = nullptr;
  s.colocated_field_bottom = 0;
  if (pe->slice_type != 1 || pe->ref_count[1] < 1) return;
  avce_ref_picture* r = pe->ref_list[1][0];
  s.colocated = r;
  if (pe->sps.frame_mbs_only_flag || !r) return;
  if (pe->field_pic) {
    // A reference stored as a frame is narrowed to its field of the current parity; one that is
    // already a field is used as it is.
    if (r->structure == 0) s.colocated = pe->bottom_field ? r->bottom_store : r->top_store;
    return;
  }
  avce_ref_picture* top = r->structure == 0 ? r->top_store : r;
  avce_ref_picture* bottom = r->structure == 0 ? r->bottom_store : r;
  if (!top || !bottom) return;
  // The field nearer in output order wins, and a tie goes to the bottom field. For a current count
  // of 10, fields at 14 and 15 give distances 4 and 5, so the top field is taken.
  const int32_t dt = std::abs(top->poc - pe->poc), db = std::abs(bottom->poc - pe->poc);
  s.colocated_field_bottom = dt < db ? 0 : 1;
  s.colocated_field = s.colocated_field_bottom ? bottom : top;
}

// Moves writer k to a buffer at least twice as large, or of `need` bytes if that is more: capacity
// 1000 becomes 2000 for a need of 1500, and 2500 for a need of 2500. Returns 1 on failure with the
// old buffer still in place and owned by the slice.
int32_t grow(avce_picture_encoder* pe, int32_t k, int64_t need) {
  avce_slice& s = pe->slice;
  avce_bit_writer& w = *(k == 0 ? s.slice_writer : &s.partition_writers[k].bw);
  int64_t size = std::max<int64_t>(int64_t(s.capacity[k]) * 2, need);
  if (size > INT32_MAX / 2) return 1;
  const int32_t bytes = int32_t(bs_buffer_bytes(size));
  auto* b = static_cast<uint8_t*>(avce_block_alloc(size_t(bytes)));
  if (!b) return 1;
  // Whole bytes are enough here: bits not yet flushed stay in the writer's accumulator, which the
  // move doesn't touch.
  std::memcpy(b, w.buffer, size_t(w.byte_pos));
  avce_block_free(w.buffer);
  w.buffer = b;
  w.buffer_bytes = bytes;
  // The arithmetic coder writes through its own record: the partition's
  // writer, which a failed slice frees, must own the new buffer too.
  s.partition_writers[k].bw.buffer = b;
  s.partition_writers[k].bw.buffer_bytes = bytes;
  // The capacity leaves out the padding bs_buffer_bytes adds, so the room checks in slice_reserve
  // keep that margin.
  s.capacity[k] = int32_t(size);
  if (pe->pps.entropy_coding_mode_flag) pe->slice_writer.capacity = int32_t(size);
  return 0;
}

// Without commands only a 0 flag is written. Otherwise each command is an idc and a value, and idc
// 3 closes the list: a subtraction of 3 goes out as 0, 2 and long-term number 3 as 2, 3.
void put_ref_modification(avce_bit_writer* w, const avce_picture_encoder* pe, int32_t l) {
  const int32_t n = pe->mod_count[l];
  bs_put_bit(w, n > 0);
  if (!n) return;
  for (int32_t i = 0; i < n; ++i) {
    // A picture number difference goes out less one, a long-term number
    // as it is.
    const uint32_t idc = pe->mod_idc[l][i];
    bs_put_ue(w, idc);
    bs_put_ue(w, uint32_t(pe->mod_value[l][i] - (idc < 2 ? 1 : 0)));
  }
  bs_put_ue(w, 3);
}

}  // namespace

int32_t slice_mb_reserve_bytes(const avce_picture_encoder* pe) {
  // At most 16 levels of 38 bits and 47 bits of token, signs, zeros and
  // runs per block; the blocks of the format; vectors, indices and types.
  const int64_t blocks = 17 + 2 + 2 * int64_t(pe->chroma_4x4_count);
  const int64_t bits = blocks * (16 * 38 + 16 + 3 + 9 + 15 * 11) + 32 * 2 * 33 + 512;
  // With 8 chroma blocks there are 35 blocks of 801 bits, 30659 bits with vectors and types, which
  // gives 3848 bytes. A raw macroblock sets the size instead when its bits plus 256 are more.
  return int32_t(std::max<int64_t>(bits, pe->raw_mb_bits + 256) / 8 + 16);
}

// Estimates the slice's size, allocates one buffer per partition and points slice_writer, writer_b
// and writer_c at them. The estimate needn't be a bound, as slice_reserve grows a buffer that runs
// short.
int32_t slice_alloc_writers(avce_picture_encoder* pe) {
  avce_slice& s = pe->slice;
  const avce_encoder* e = pe->encoder;
  // Partitions are used only with CAVLC and outside IDR pictures; every other slice has a single
  // writer.
  s.partition_count =
      e->param.data_partitioning && !pe->is_idr && !pe->pps.entropy_coding_mode_flag ? 3 : 1;
  const int64_t per_mb = 128 + int64_t(pe->raw_mb_bits) + 64;  // with skip runs and field flags
  int64_t bits;
  // A bit limit is tested only after a macroblock has been written, so the buffer needs room
  // beyond the limit itself.
  if (s.slice_max_bits)
    bits = s.slice_max_bits + 6 * per_mb;
  else
    bits = (int64_t(s.slice_max_mbs ? s.slice_max_mbs : pe->frame_mb_count) + 3) * per_mb;
  bits += kHeaderBits;
  s.mb_reserve_bytes = slice_mb_reserve_bytes(pe);
  const int64_t bytes = std::max<int64_t>(bits / 8, int64_t(s.mb_reserve_bytes) * 2);
  if (bytes > INT32_MAX / 2) return 1;
  std::memset(s.partition_writers, 0, sizeof(s.partition_writers));
  for (int32_t k = 0; k < s.partition_count; ++k) {
    auto* b = static_cast<uint8_t*>(avce_block_alloc(size_t(bs_buffer_bytes(bytes))));
    if (!b) {
      // Buffers already obtained are released and the slots cleared, so a failed call leaves
      // nothing for a caller to free.
      for (int32_t j = 0; j < k; ++j) avce_block_free(s.partition_writers[j].bw.buffer);
      std::memset(s.partition_writers, 0, sizeof(s.partition_writers));
      return 1;
    }
    bs_init(&s.partition_writers[k].bw, b, int32_t(bs_buffer_bytes(bytes)));
    s.capacity[k] = int32_t(bytes);
  }
  s.slice_writer = &s.partition_writers[0].bw;
  if (pe->pps.entropy_coding_mode_flag) {
    // The arithmetic coder writes through the picture encoder's record,
    // which the header is written with first.
    cabac_attach(&pe->slice_writer, s.partition_writers[0].bw.buffer, s.capacity[0]);
    // Nothing of the slice is written yet, so its bit count is 0 until the
    // engine starts: rate control reads it at the slice's first checkpoint,
    // which must not see the last slice this encoder coded.
    pe->slice_writer.outstanding = 0;
    pe->slice_writer.bits_left = 16;
    s.slice_writer = &pe->slice_writer.bw;
  }
  // Without partitions all three pointers name the same writer, so code that writes to B or C
  // needs no case of its own.
  s.writer_b = s.partition_count == 3 ? &s.partition_writers[1].bw : s.slice_writer;
  s.writer_c = s.partition_count == 3 ? &s.partition_writers[2].bw : s.slice_writer;
  return 0;
}

// Configured sizes are used in rotation by `count`: with three entries, the slice after four
// others takes entry 1. The slice at index avce_max_slices - 1 gets no configured limit, so it can
// take whatever is left of the picture.
void slice_limits(const avce_picture_encoder* pe, int32_t index, int32_t count, int32_t* max_mbs,
                  int32_t* max_bits) {
  const avce_encoder* e = pe->encoder;
  *max_mbs = *max_bits = 0;
  const int32_t n = e->param.slice_count;
  if (index < avce_max_slices - 1 && n > 0 && e->slice_sizes) {
    const int32_t entry = e->slice_sizes[count % n];
    // Macroblock entries are counted for a frame, so a field takes half, 120 becoming 60, unless
    // picture flag 4 says to use them unchanged.
    if (pe->slice_bit_limits)
      *max_bits = entry;
    else
      *max_mbs = pe->field_pic && !(e->param.picture_flags & 4) ? entry >> 1 : entry;
  }
  if (high_intra_profiles(pe->sps) && pe->frame_mb_count > 1620) {
    const avce_level_row* row = avce_find_level(pe->sps.level_idc);
    if (row) {
      // A quarter of the level's frame size caps the slice, for instance 900 for a max_fs of 3600.
      // A limit of 0 means none, so it must be replaced too and not compared as the smaller
      // number.
      const int32_t cap = row->max_fs / 4;
      if (*max_mbs == 0 || *max_mbs > cap) *max_mbs = cap;
    }
  }
}

// Growth asks for twice the need, so the following call seldom grows again. With a need of 3848,
// capacity 10000 and 7000 bytes written, 3000 are free, so the buffer grows to 20000.
int32_t slice_reserve(avce_picture_encoder* pe, int32_t mbs) {
  avce_slice& s = pe->slice;
  const int32_t need = mbs * s.mb_reserve_bytes;
  // The usual case, one CAVLC writer, on its own.
  if (s.partition_count == 1 && !pe->pps.entropy_coding_mode_flag) {
    const avce_bit_writer& w = *s.slice_writer;
    return int64_t(s.capacity[0]) - w.byte_pos < need &&
                   grow(pe, 0, int64_t(w.byte_pos) + 2 * int64_t(need))
               ? 1
               : 0;
  }
  for (int32_t k = 0; k < s.partition_count; ++k) {
    const avce_bit_writer& w = k == 0 ? *s.slice_writer : s.partition_writers[k].bw;
    // The arithmetic coder's outstanding words are bytes still to come.
    const int64_t pending = k == 0 && pe->pps.entropy_coding_mode_flag
                                ? 2 * int64_t(pe->slice_writer.outstanding) + 4
                                : 0;
    if (s.capacity[k] - w.byte_pos - pending < need &&
        grow(pe, k, int64_t(w.byte_pos) + pending + 2 * need))
      return 1;
  }
  return 0;
}

// The order matters: limits size the buffers, the buffers must exist before rate control looks at
// the slice's bits, and the QP must be known before the header and the CABAC contexts, which both
// depend on it.
int32_t slice_init(avce_picture_encoder* pe, int32_t first_mb) {
  avce_slice& s = pe->slice;
  set_limits(pe);
  s.first_mb = s.current_mb = first_mb;
  s.slice_mbs = 0;
  s.skip_run = 0;
  if (pe->slice_type != 2) {
    set_list_tables(pe);
    wp_setup(pe);
    pe->wp_active =
        pe->slice_type == 0 ? pe->pps.weighted_pred_flag != 0 : pe->pps.weighted_bipred_idc != 0;
    set_colocated(pe);
    if (pe->slice_type == 1 && !pe->direct_spatial) avce_stages.direct_scale_init(pe);
  }
  if (slice_alloc_writers(pe)) return 1;
  avce_stages.rc_mb_checkpoint(pe, first_mb, 1);
  pe->rc.rc_activity = 2700;
  s.slice_qp = avce_stages.rc_mb_qp(pe, first_mb);
  pe->mb_qp_next = pe->mb_qp_prev = s.slice_qp;
  pe->mb_qp_delta = 0;
  slice_header_write(pe);
  // For partitions B and C these positions are how slice_finish recognises one that received
  // nothing after its slice_id.
  s.header_bits[0] = bs_bit_pos(s.slice_writer);
  if (s.partition_count == 3) {
    for (int32_t k = 1; k < 3; ++k) {
      avce_bit_writer* w = &s.partition_writers[k].bw;
      bs_put_ue(w, uint32_t(pe->slice_index));
      s.header_bits[k] = bs_bit_pos(w);
    }
  }
  // The arithmetic engine starts on a byte boundary after the header. The state saved here is the
  // first restore point, before any macroblock.
  if (pe->pps.entropy_coding_mode_flag) {
    cabac_init_contexts(pe, s.slice_qp);
    cabac_align_one_bits(s.slice_writer);
    cabac_init_engine(&pe->slice_writer);
    cabac_save(&pe->cabac_saved, &pe->slice_writer, pe->cabac_ctx);
  }
  pe->mb_qp_delta_prev = 0;
  // The matching restore point for CAVLC: end_check_bits goes back to it when a macroblock breaks
  // the bit limit.
  for (int32_t k = 0; k < s.partition_count; ++k) s.saved[k] = s.partition_writers[k].bw;
  return 0;
}

void slice_header_write(avce_picture_encoder* pe) {
  const avce_sps& sps = pe->sps;
  const avce_pps& pps = pe->pps;
  avce_slice& s = pe->slice;
  avce_bit_writer* w = s.slice_writer;
  const int32_t type = pe->slice_type;
  // An MBAFF frame addresses slices by macroblock pair, so macroblock 120 is sent as 60.
  bs_put_ue(w, uint32_t(pe->mbaff ? s.first_mb >> 1 : s.first_mb));
  bs_put_ue(w, uint32_t(type == 0 ? 5 : type == 1 ? 6 : 7));
  bs_put_ue(w, uint32_t(pps.pic_parameter_set_id));
  bs_put(w, uint32_t(pe->frame_num) & ((1u << sps.log2_max_frame_num) - 1), sps.log2_max_frame_num);
  if (!sps.frame_mbs_only_flag) {
    bs_put_bit(w, pe->field_pic != 0);
    if (pe->field_pic) bs_put_bit(w, pe->bottom_field != 0);
  }
  if (pe->is_idr) bs_put_ue(w, uint32_t(pe->idr_pic_id & 1));
  if (sps.pic_order_cnt_type == 0) {
    const int32_t poc =
        (pe->picture_structure == 2 ? pe->bottom_poc : pe->top_poc) - pe->idr_poc_base;
    const int32_t bits = sps.log2_max_pic_order_cnt_lsb;
    // Only the low bits of the count since the IDR base are sent. With 4 bits, 18 is sent as 2 and
    // -2 as 14.
    const uint32_t lsb = uint32_t(poc) & ((bits >= 32 ? 0u : (1u << bits)) - 1);
    if (bits > 25)
      bs_put_long(w, lsb, bits);
    else
      bs_put(w, lsb, bits);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !pe->field_pic)
      bs_put_se(w, pe->interlace_order);
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    bs_put_se(w, pe->delta_poc[0]);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !pe->field_pic)
      bs_put_se(w, pe->delta_poc[1]);
  }
  if (pps.redundant_pic_cnt_present_flag) bs_put_ue(w, 0);
  if (type == 1) bs_put_bit(w, pe->direct_spatial != 0);
  if (type != 2) {
    // The syntax sends each count less one, so an empty list is signalled as one entry. The
    // override is written only when a count differs from the parameter set's default, and for a B
    // slice it then carries both counts.
    const int32_t n0 = std::max(pe->ref_count[0], 1), n1 = std::max(pe->ref_count[1], 1);
    const bool override = n0 != pps.num_ref_idx_l0_default_active ||
                          (type == 1 && n1 != pps.num_ref_idx_l1_default_active);
    bs_put_bit(w, override);
    if (override) {
      bs_put_ue(w, uint32_t(n0 - 1));
      if (type == 1) bs_put_ue(w, uint32_t(n1 - 1));
    }
    put_ref_modification(w, pe, 0);
    if (type == 1) put_ref_modification(w, pe, 1);
  }
  if ((pps.weighted_pred_flag && type == 0) || (pps.weighted_bipred_idc == 1 && type == 1))
    wp_write_table(pe, w);
  if (pe->is_reference) {
    const avce_ref_picture* r = pe->recon;
    if (pe->is_idr) {
      bs_put_bit(w, r->no_output_of_prior_pics_flag);
      bs_put_bit(w, r->long_term_reference_flag);
    } else {
      // The engine's marking is the sliding window; an adaptive list
      // would end at once.
      bs_put_bit(w, r->adaptive_marking);
      if (r->adaptive_marking) bs_put_ue(w, 0);
    }
  }
  if (pps.entropy_coding_mode_flag && type != 2)
    bs_put_ue(w, uint32_t(std::max(pe->encoder->param.cabac_init_idc, 0)));
  // The QP is sent relative to the parameter set: 30 against an initial 26 is written as 4.
  bs_put_se(w, s.slice_qp - pps.pic_init_qp);
  if (pps.deblocking_filter_control_present_flag) {
    bs_put_ue(w, uint32_t(pe->deblock_ctl[0]));
    // Mode 1 switches the filter off and has no offsets; otherwise they are sent halved, 6 as 3.
    if (pe->deblock_ctl[0] != 1) {
      bs_put_se(w, pe->deblock_ctl[1] / 2);
      bs_put_se(w, pe->deblock_ctl[2] / 2);
    }
  }
  // The slice_id ends partition A's header, and slice_init opens B and C with the same number,
  // which lets a decoder match the three.
  if (s.partition_count == 3) bs_put_ue(w, uint32_t(pe->slice_index));
}

int32_t slice_bits(const avce_picture_encoder* pe) {
  const avce_slice& s = pe->slice;
  if (pe->pps.entropy_coding_mode_flag) return cabac_bit_count(&pe->slice_writer);
  int32_t bits = 0;
  for (int32_t k = 0; k < s.partition_count; ++k) bits += bs_bit_pos(&s.partition_writers[k].bw);
  return bits;
}

namespace {

// Copies positions and pending bits but not the buffer pointer, because grow may have moved the
// buffer since the state was saved.
void restore(avce_bit_writer* w, const avce_bit_writer& saved) {
  w->byte_pos = saved.byte_pos;
  w->bit_acc = saved.bit_acc;
  w->bit_count = saved.bit_count;
}

}  // namespace

namespace {

// slice_end_check's bit-limited slices, kept out of the usual path.
__attribute__((noinline)) int32_t end_check_bits(avce_picture_encoder* pe, int32_t last) {
  avce_slice& s = pe->slice;
  if (pe->pps.entropy_coding_mode_flag) {
    if (slice_bits(pe) > s.slice_max_bits) {
      // slice_mbs doesn't yet count the macroblock just written. At 0 it is the slice's first, and
      // dropping it would leave an empty slice and no progress, so it stays despite the limit.
      if (s.slice_mbs == 0) return 1;
      cabac_restore(&pe->cabac_saved, &pe->slice_writer, pe->cabac_ctx);
      return 2;
    }
    cabac_save(&pe->cabac_saved, &pe->slice_writer, pe->cabac_ctx);
    return last;
  }
  // A pending skip run is written on trial, so the test sees the size the slice would have if it
  // ended here.
  avce_bit_writer before = *s.slice_writer;
  const bool tentative = s.skip_run > 0;
  if (tentative) bs_put_ue(s.slice_writer, uint32_t(s.skip_run));
  if (slice_bits(pe) > s.slice_max_bits) {
    if (s.slice_mbs == 0) {
      s.skip_run = 0;  // written with the macroblock the slice keeps
      return 1;
    }
    for (int32_t k = 0; k < s.partition_count; ++k) restore(&s.partition_writers[k].bw, s.saved[k]);
    s.skip_run = 0;  // the restore point holds the run before the dropped one
    return 2;
  }
  // Saved with the trial run included, so going back to this point gives a slice that can end at
  // once. If a run of 3 fits and the fourth skipped macroblock doesn't, the restored writer
  // already holds the 3.
  for (int32_t k = 0; k < s.partition_count; ++k) s.saved[k] = s.partition_writers[k].bw;
  if (tentative) {
    // When the slice goes on, the trial run is taken back and skip_run keeps counting; a next
    // skipped macroblock turns 3 into 4.
    if (last)
      s.skip_run = 0;
    else
      restore(s.slice_writer, before);
  }
  return last;
}

}  // namespace

int32_t slice_end_check(avce_picture_encoder* pe, int32_t last) {
  avce_slice& s = pe->slice;
  if (s.slice_max_bits) return end_check_bits(pe, last);
  int32_t end = last;
  // The current macroblock, or pair in an MBAFF frame, is not in slice_mbs yet: with a limit of 10
  // and 8 counted, a pair ends the slice.
  if (s.slice_max_mbs && s.slice_mbs + (pe->mbaff ? 2 : 1) >= s.slice_max_mbs) end = 1;
  // Skipped macroblocks at the end have no coded one after them to carry their run, so it is
  // written here.
  if (end && s.skip_run > 0) {
    bs_put_ue(s.slice_writer, uint32_t(s.skip_run));
    s.skip_run = 0;
  }
  return end;
}

// Closes the bitstream and hands the buffers to the slice output. The slots are cleared before the
// handover, so the slice no longer owns the buffers; if adoption fails, they are freed here from
// `parts`.
int32_t slice_finish(avce_picture_encoder* pe) {
  avce_slice& s = pe->slice;
  avce_writer_slot parts[3] = {};
  if (pe->pps.entropy_coding_mode_flag) {
    // end_of_slice_flag 1; the flush ends with the stop bit and alignment.
    cabac_encode_end_of_slice(pe, 1);
    cabac_flush(&pe->slice_writer);
    rc_slice_end(pe, bs_bit_pos(&pe->slice_writer.bw));
    parts[0].bw = pe->slice_writer.bw;
    std::memset(s.partition_writers, 0, sizeof(s.partition_writers));
    bs_init(&pe->slice_writer.bw, nullptr, 0);
    if (avce_slice_output_adopt(pe, parts)) {
      avce_block_free(parts[0].bw.buffer);
      return 1;
    }
    return 0;
  }
  for (int32_t k = 0; k < s.partition_count; ++k) {
    avce_bit_writer& w = s.partition_writers[k].bw;
    // A partition B or C holding only its slice_id is dropped; partition A is kept even when it
    // has nothing but the header.
    if (k > 0 && bs_bit_pos(&w) == s.header_bits[k]) {
      avce_block_free(w.buffer);  // nothing after its header: not sent
      bs_init(&w, nullptr, 0);
      continue;
    }
    bs_trailing(&w);
    parts[k] = s.partition_writers[k];
  }
  // Counted after the trailing bits and before the slots are cleared, since slice_bits reads the
  // writers in them.
  rc_slice_end(pe, slice_bits(pe));
  std::memset(s.partition_writers, 0, sizeof(s.partition_writers));
  if (avce_slice_output_adopt(pe, parts)) {
    for (auto& p : parts) avce_block_free(p.bw.buffer);
    return 1;
  }
  return 0;
}
