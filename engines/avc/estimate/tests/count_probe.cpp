/*
 * Checks one macroblock in two calls around its write. The call with `after` 0 takes the count,
 * keeps its bits, range and contexts in count_probe and restores the state; the other compares
 * them with what the write really added. count_probe must be set before either call.
 */
#include "count_probe.h"

#include <cstring>

#include "decision/coder_state.h"
#include "estimate/cost_writers.h"
#include "picture/picture_encoder.h"

namespace avce_est_test {

CountProbe* count_probe = nullptr;

void count_check(avce_picture_encoder* pe, int32_t after) {
  CountProbe& p = *count_probe;
  if (!after) {
    p.state.save(pe);
    const int32_t p0 = position(pe);
    est_macroblock(pe);
    p.counted = position(pe) - p0;
    p.range = pe->slice_writer.range;
    std::memcpy(p.ctx, pe->cabac_ctx, sizeof(p.ctx));
    p.state.restore(pe);
    p.before = position(pe);
    // The decision's own measurement leaves the state as it found it.
    const int32_t bits = md_count_macroblock(pe);
    // The increment sits last in the condition, so it runs only on a real mismatch, and only the
    // first one stores its text.
    if (!pe->preset.word6_24[0] && bits != p.counted && !p.mismatches++)
      p.first = "md_count_macroblock " + std::to_string(bits);
    const bool moved = position(pe) != p.before || pe->slice.skip_run != p.state.skip_run ||
                       (pe->pps.entropy_coding_mode_flag &&
                        (std::memcmp(pe->cabac_ctx, p.state.ctx, sizeof(p.ctx)) ||
                         std::memcmp(&pe->slice_writer, &p.state.coder, sizeof(avce_cabac))));
    if (moved && !p.mismatches++) p.first = "md_count_macroblock moved the coder state";
    return;
  }
  const int32_t written = position(pe) - p.before;
  // If the previous write went over the limit, this one must be the same address again, now as
  // I_PCM.
  if (p.taken_back >= 0 && (pe->mb_addr != p.taken_back || pe->mb.mb_shape != avce_shape_pcm) &&
      !p.mismatches++)
    p.first = "a macroblock over the limit was not sent as I_PCM";
  p.taken_back = -1;
  // Skip runs and field flags come on top of the macroblock layer.
  if (pe->mb.mb_shape != avce_shape_pcm && written > 128 + pe->raw_mb_bits) {
    ++p.fallbacks;
    p.taken_back = pe->mb_addr;
  }
  ++p.macroblocks;
  p.shapes.insert(pe->mb.mb_shape & ~0x20);
  p.pcm += pe->mb.mb_shape == avce_shape_pcm;
  p.skipped += pe->mb.skip_flag;
  std::string fault;
  if (written != p.counted)
    fault = "counted " + std::to_string(p.counted) + " wrote " + std::to_string(written);
  else if (pe->pps.entropy_coding_mode_flag && pe->slice_writer.range != p.range)
    fault = "range";
  else if (pe->pps.entropy_coding_mode_flag && std::memcmp(p.ctx, pe->cabac_ctx, sizeof(p.ctx)))
    fault = "contexts";
  // The checks form one chain, so a macroblock adds at most one mismatch here, a wrong bit count
  // hiding a wrong range or context.
  if (fault.empty()) return;
  if (!p.mismatches++)
    p.first = fault + " at picture " + std::to_string(pe->coding_count) + " macroblock " +
              std::to_string(pe->mb_addr) + " shape " + std::to_string(pe->mb.mb_shape);
}

}  // namespace avce_est_test
