/*
 * Runs the deblocking filter over a reconstruction whole or in pieces. deblocked_mbs is the border
 * between filtered and unfiltered macroblocks: a pass start zeroes it, each piece moves it
 * forward, and the tail continues from it. The deblock_uniform map is allocated for the first
 * piece and kept until the tail frees it.
 */
#include "picture/deblock_ahead.h"

#include <cstring>

#include "deblock/deblock.h"
#include "input/planes.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

// Without a later reference or a callback to receive it, the picture needs no filtering.
bool filtered(const avce_picture_encoder* pe) {
  return pe->is_reference || pe->preset.recon_picture;
}

}  // namespace

void avce_deblock_pass_start(avce_picture_encoder* pe) { pe->deblocked_mbs = 0; }

bool avce_deblock_ahead_left(const avce_picture_encoder* pe, int32_t end) {
  return filtered(pe) && pe->deblocked_mbs < end;
}

bool avce_deblock_ahead(avce_picture_encoder* pe, int32_t end) {
  if (!avce_deblock_ahead_left(pe, end)) return false;
  if (!pe->deblock_uniform) {
    pe->deblock_uniform = static_cast<uint8_t*>(avce_block_alloc(size_t(pe->mb_count)));
    if (!pe->deblock_uniform) return false;  // the tail filters the whole picture
  }
  // Cleared for the first piece only; later ones receive what earlier ones left in it.
  if (pe->deblocked_mbs == 0) std::memset(pe->deblock_uniform, 0, size_t(pe->mb_count));
  coded_picture view = dpb_coded_picture(pe->recon);
  deblock_picture_part(&pe->sps, &view, pe->slice_type, pe->deblocked_mbs, end,
                       pe->deblock_uniform);
  pe->deblocked_mbs = end;
  return true;
}

void avce_deblock_rest(avce_picture_encoder* pe, bool filter) {
  if (filter && filtered(pe)) {
    coded_picture view = dpb_coded_picture(pe->recon);
    // The end passed is the picture's macroblock count, such as 1920 x 1088 / 256 = 8160.
    if (pe->deblocked_mbs > 0)
      deblock_picture_part(&pe->sps, &view, pe->slice_type, pe->deblocked_mbs,
                           view.width * view.height / 256, pe->deblock_uniform);
    else
      deblock_picture(&pe->sps, &view, pe->slice_type);
  }
  pe->deblocked_mbs = 0;
  avce_block_free(pe->deblock_uniform);
  pe->deblock_uniform = nullptr;
}
