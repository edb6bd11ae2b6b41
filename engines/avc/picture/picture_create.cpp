// Creation and release of picture encoders.
#include <cstdlib>
#include <cstring>

#include "avce_api.h"
#include "cabac/cabac_contexts.h"
#include "input/planes.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "picture/slice_lending.h"
#include "picture/slice_output.h"
#include "support/aligned_alloc.h"
#include "support/avce_routines.h"
#include "support/sys.h"

namespace {

// Picks the block routines by chroma block size. The mode cost is SAD for method 0 and SATD for
// method 2, and stays null for other methods and for 4:4:4. Monochrome keeps all four pointers
// null, so a caller must check the format before using them.
avce_kernels chroma_kernels(int32_t chroma_format_idc, int32_t chroma_method) {
  const avce_block_kernels& b = avce_rt().block;
  avce_kernels k{};
  switch (chroma_format_idc) {
    case 1:
      k = {b.copy_blk_8x8, b.diff_blk_8x8, b.ssd_blk_8x8, nullptr};
      if (chroma_method == 0) k.chroma_mode_cost = b.sad_blk_8x8;
      if (chroma_method == 2) k.chroma_mode_cost = b.satd_blk_8x8;
      break;
    case 2:
      k = {b.copy_blk_8x16, b.diff_blk_8x16, b.ssd_blk_8x16, nullptr};
      if (chroma_method == 0) k.chroma_mode_cost = b.sad_blk_8x16;
      if (chroma_method == 2) k.chroma_mode_cost = b.satd_blk_8x16;
      break;
    case 3:
      k = {b.copy_blk_16x16, b.diff_blk_16x16, b.ssd_blk_16x16, nullptr};
      break;
    default:
      break;
  }
  return k;
}

// Derives the stream constants from pe->sps, pe->preset and the encoder's parameters, so those
// must be set before the call. The buffer sizes of the creation depend on frame_mb_count from
// here.
void set_constants(avce_picture_encoder* pe) {
  const avce_encoder* e = pe->encoder;
  const avce_sps& s = pe->sps;
  pe->width_mbs = s.pic_width_in_mbs;
  // Map units cover two macroblock rows when field coding is allowed: 34 units with the flag 0
  // give 68 rows, as do 68 units with the flag 1. The flag must be exactly 0 or 1.
  pe->frame_height_mbs = s.pic_height_in_map_units * (2 - s.frame_mbs_only_flag);
  pe->frame_mb_count = pe->width_mbs * pe->frame_height_mbs;
  pe->map_units = s.pic_width_in_mbs * s.pic_height_in_map_units;
  pe->block_cols = 4 * pe->width_mbs;
  const int32_t cf = s.chroma_format_idc;
  pe->chroma_format_idc = cf;
  static const int32_t kWidthC[4] = {0, 8, 8, 16}, kHeightC[4] = {0, 8, 16, 16};
  // Shifts from a quarter-sample luma vector to whole chroma samples: 3 where chroma is halved in
  // that direction, 2 where it is not. In 4:2:0 a vector of 16, four luma samples, moves chroma by
  // two.
  static const int32_t kShiftX[4] = {0, 3, 3, 2}, kShiftY[4] = {0, 3, 2, 2};
  pe->mb_width_c = kWidthC[cf & 3];
  pe->mb_height_c = kHeightC[cf & 3];
  pe->chroma_mv_shift_x = kShiftX[cf & 3];
  pe->chroma_mv_shift_y = kShiftY[cf & 3];
  cabac_select_chroma_dc_table(pe);
  pe->max_sample = (1 << s.bit_depth_luma) - 1;
  // Each bit of depth above 8 extends the QP range by 6, so 10-bit video gives 12.
  pe->qp_bd_offset_y = 6 * (s.bit_depth_luma - 8);
  pe->qp_bd_offset_c = cf ? 6 * (s.bit_depth_chroma - 8) : 0;
  pe->luma_mid = 1 << (s.bit_depth_luma - 1);
  pe->chroma_mid = 1 << (s.bit_depth_chroma - 1);
  // Blocks per chroma plane: 1, 2 or 4 of 8x8 and 4, 8 or 16 of 4x4 for formats 1 to 3. The test
  // for 0 avoids a shift by -1.
  pe->chroma_8x8_count = cf ? 1 << (cf - 1) : 0;
  pe->chroma_4x4_count = cf ? 4 << (cf - 1) : 0;
  pe->mb_record_size = 1292 + 136 * pe->chroma_4x4_count;
  // Sample bits of one uncompressed macroblock; the factor 2 covers both chroma planes and the two
  // halves of 256 luma samples. 8-bit 4:2:0 gives 2 * (512 + 1024) = 3072.
  pe->raw_mb_bits =
      2 * (s.bit_depth_chroma * pe->mb_width_c * pe->mb_height_c + 128 * s.bit_depth_luma);
  const int32_t il = e->param.interlace;
  pe->interlace_order = il == 0 ? 0 : il == 1 ? 1 : -1;
  pe->small_blocks_allowed = e->param.transform_8x8 != 1;
  // One row per preset level, with columns in the order of intra_effort. The low four bits of
  // column 3 are the chroma method: SAD at levels 0 and 3, SATD at levels 1 and 2.
  static const uint8_t kEffort[4][5] = {{0x40, 0x40, 0x40, 0x40, 0x40},
                                        {0x42, 0x44, 0x42, 0x42, 0x42},
                                        {0x45, 0x42, 0x42, 0x42, 0x42},
                                        {0x40, 0x40, 0x40, 0x40, 0x40}};
  std::memcpy(pe->intra_effort, kEffort[pe->preset.level & 3], 5);
  pe->kernels = chroma_kernels(cf, pe->intra_effort[3] & 15);
}

}  // namespace

// Returns null when the slots are used up or an allocation fails; otherwise the caller owns the
// result and gives it back through avce_deinit_picture_encoder.
avce_picture_encoder* avce_init_picture_encoder(avce_encoder* e) {
  // The ring holds 32 headed pictures; a 33rd worker could overrun it.
  if (!e || e->picture_encoders >= avce_ring_slots) return nullptr;
  auto* pe = static_cast<avce_picture_encoder*>(avce_alloc_aligned16(sizeof(avce_picture_encoder)));
  if (!pe) return nullptr;
  // Zeroing makes every pointer null and every count 0, which lets the release run on a half-made
  // encoder.
  std::memset(static_cast<void*>(pe), 0, sizeof(*pe));
  pe->encoder = e;
  pe->preset = e->preset;
  // The range is half open: a limit of 512 allows -512..511.
  pe->mv_min_y = -e->max_vmv_range;
  pe->mv_max_y = e->max_vmv_range - 1;
  // The picture-level search runs every level from the first picture on.
  for (uint8_t& s : pe->search_switches) s = 1;
  const avce_event_fns& ev = e->param.events;
  // Without an event factory the encoder stays unthreaded, and the picture body then skips its
  // waits and signals.
  if (ev.create_event) {
    pe->threaded = 1;
    for (void*& h : pe->events) h = ev.create_event();
    pe->set_event = ev.set_event;
    pe->wait_event = ev.wait_event;
    // Without a board the slices are coded one after another.
    avce_slice_board_init(e);
  }
  pe->sps = e->sps;
  set_constants(pe);
  const size_t mbs = size_t(pe->frame_mb_count);
  pe->mb_info = static_cast<avce_mb_info*>(avce_alloc_aligned64(mbs * sizeof(avce_mb_info)));
  pe->mb_block = static_cast<uint8_t*>(avce_block_alloc(mbs * 128));
  if (!pe->mb_info || !pe->mb_block) {
    // The encoder has not been counted yet; the release sees that one of the two blocks is null
    // and leaves the count alone.
    avce_deinit_picture_encoder(pe);
    return nullptr;
  }
  std::memset(pe->mb_info, 0, mbs * sizeof(avce_mb_info));
  std::memset(pe->mb_block, 0, mbs * 128);
  // Four arrays of 32 bytes per macroblock share the block: with 100 macroblocks they start at 0,
  // 3200, 6400 and 9600.
  for (int i = 0; i < 4; ++i) pe->mb_maps[i] = pe->mb_block + i * 32 * mbs;
  ++e->picture_encoders;
  return pe;
}

void avce_deinit_picture_encoder(avce_picture_encoder* pe) {
  if (!pe) return;
  avce_encoder* e = pe->encoder;
  if (pe->threaded && e->param.events.close_event)
    for (void* h : pe->events)
      if (h) e->param.events.close_event(h);
  if (pe->mb_block && pe->mb_info) --e->picture_encoders;  // counted once fully made
  // The encoder must not keep a pointer to a worker that is about to be freed.
  if (e->last_threaded == pe) e->last_threaded = nullptr;
  avce_slice_outputs_free(pe);
  avce_slice_lending_free(pe);
  avce_block_free(pe->bitstream);
  // The picture body clears recon after dropping its own hold, so the hold is released here only
  // if no body has done so.
  dpb_release_store(pe->recon);
  reflist_release(pe);
  // Each block goes back through the family that made it: mb_block came from avce_block_alloc, the
  // other two from the aligned allocators. pe goes last because the calls above still read it.
  avce_block_free(pe->mb_block);
  sys_free_aligned(pe->mb_info);
  sys_free_aligned(pe);
}
