// The layer III frame: set-up of the instance's layer III state, the
// filterbank over the granules, and the granule loop (analysis, MDCT,
// allowed distortion, scale-factor sharing, quantisation, reservoir).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/l3enc/mae_l3.h"
#include "support/cpu_level.h"
#include "support/dbg.h"

// The layer work area of a layer III instance holds the pointer to its
// state; layers I and II never run on such an instance.
mae_l3_state* mae_l3_of(mae_instance* e) {
  mae_l3_state* st;
  std::memcpy(&st, &e->work, sizeof st);
  return st;
}

static void set_state(mae_instance* e, mae_l3_state* st) { std::memcpy(&e->work, &st, sizeof st); }

int mae_l3_side_bits(int mpeg1, int channels) {
  if (mpeg1) return channels == 1 ? 136 : 256;
  return channels == 1 ? 72 : 136;
}

bool mae_l3_setup(mae_instance* e) {
  e->bits_per_slot = 8;
  e->samples_per_frame = e->version ? 1152 : 576;
  e->joint_bound = 32;
  set_state(e, nullptr);
  if (e->requested_mode == 1) {
    dbg_printf("Sorry, joint stereo not yet available for layer3\n");
    e->finished = 1;
    return true;
  }
  mae_l3_state* st = new (std::nothrow) mae_l3_state();
  if (!st) return false;
  st->mpeg1 = e->version ? 1 : 0;
  st->granules = e->version ? 2 : 1;
  st->bands = mae_l3_bands_of(st->mpeg1, e->sampling_index);
  set_state(e, st);
  return true;
}

void mae_l3_release(mae_instance* e) {
  delete mae_l3_of(e);
  set_state(e, nullptr);
}

namespace {

int log2_trunc(double v) { return v > 0 ? static_cast<int>(std::log2(v)) : 0; }

// Whether granule 1 of channel ch may share scale factors with granule 0.
void decide_scfsi(mae_l3_state* st, int ch) {
  int* scfsi = st->side.scfsi[ch];
  for (int g = 0; g < 4; ++g) scfsi[g] = 0;
  const mae_l3_gr_info& g0 = st->side.gr[0][ch];
  const mae_l3_gr_info& g1 = st->side.gr[1][ch];
  // Long blocks in both granules (a short granule 0 holds no long scale
  // factors to share) and energy in both.
  if (g0.block_type == 2 || g1.block_type == 2) return;
  if (st->xrmax[0][ch] == 0 || st->xrmax[1][ch] == 0) return;
  int total = 0;
  for (int b = 0; b < 21; ++b) total += std::abs(st->en_log[ch][0][b] - st->en_log[ch][1][b]);
  if (total >= 100) return;
  static const int group_start[5] = {0, 6, 11, 16, 21};
  for (int g = 0; g < 4; ++g) {
    int de = 0, dm = 0;
    for (int b = group_start[g]; b < group_start[g + 1]; ++b) {
      de += std::abs(st->en_log[ch][0][b] - st->en_log[ch][1][b]);
      dm += std::abs(st->xm_log[ch][0][b] - st->xm_log[ch][1][b]);
    }
    scfsi[g] = de <= 9 && dm <= 9;
  }
}

void encode_frame(mae_instance* e, mae_l3_state* st, int frame_bits) {
  const int nch = e->channels;
  const int granules = st->granules;
  for (int gr = 0; gr < granules; ++gr)
    for (int ch = 0; ch < nch; ++ch)
      for (int k = 0; k < 18; ++k)
        mae_subband_block(e->pcm_ring[ch], (e->sample_pos + 576 * gr + 32 * k) & 2047,
                          st->sb[ch][gr + 1][k]);
  const int side_bits = mae_l3_side_bits(st->mpeg1, nch);
  const int mean_bits = (frame_bits - 32 - side_bits - (e->error_protection ? 16 : 0)) / granules;
  mae_l3_reservoir_frame_start(st, frame_bits);
  for (int ch = 0; ch < 2; ++ch)
    for (int g = 0; g < 4; ++g) st->side.scfsi[ch][g] = 0;

  for (int gr = 0; gr < granules; ++gr)
    for (int ch = 0; ch < nch; ++ch) {
      mae_l3_analysis a;
      mae_l3_psy_call(st, e, e->pcm_ring[ch], (e->sample_pos - 768 + 576 * gr) & 2047, ch, &a);
      mae_l3_gr_info* gi = &st->side.gr[gr][ch];
      std::memset(gi, 0, sizeof *gi);
      std::memset(&st->sf[gr][ch], 0, sizeof st->sf[gr][ch]);
      gi->block_type = a.block_type;
      gi->window_switching_flag = a.block_type != 0;
      double* xr = st->xr[gr][ch];
      mae_l3_mdct(st, gr, ch, a.block_type, xr);
      double xrmax = 0;
      for (int i = 0; i < 576; ++i) xrmax = std::fmax(xrmax, std::fabs(xr[i]));
      st->xrmax[gr][ch] = xrmax;

      double xmin_l[21] = {}, xmin_s[12][3] = {};
      const mae_l3_bands& b = st->bands;
      if (a.block_type != 2) {
        for (int j = 0; j < 21; ++j) {
          double en = 0;
          for (int i = b.l[j]; i < b.l[j + 1]; ++i) en += xr[i] * xr[i];
          xmin_l[j] = a.ratio_l[j] * en / (b.l[j + 1] - b.l[j]);
          if (st->mpeg1) {
            st->en_log[ch][gr][j] = log2_trunc(en);
            st->xm_log[ch][gr][j] = log2_trunc(xmin_l[j]);
          }
        }
      } else {
        for (int j = 0; j < 12; ++j) {
          const int w = b.s[j + 1] - b.s[j];
          for (int win = 0; win < 3; ++win) {
            double en = 0;
            for (int i = 3 * b.s[j] + win * w; i < 3 * b.s[j] + (win + 1) * w; ++i)
              en += xr[i] * xr[i];
            xmin_s[j][win] = a.ratio_s[j][win] * en / w;
          }
        }
      }
      if (st->mpeg1 && gr == 1) decide_scfsi(st, ch);
      const int max_bits = mae_l3_max_bits(st, a.pe, mean_bits, nch);
      int* ix = st->ix[gr][ch];
      if (xrmax != 0) {
        mae_l3_outer_loop(st, xr, max_bits, xmin_l, xmin_s, gr, ch);
        for (int i = 0; i < 576; ++i)
          if (xr[i] < 0) ix[i] = -ix[i];
      } else {
        std::memset(ix, 0, sizeof st->ix[gr][ch]);
        // Nothing to share with a silent granule, nor from one.
        if (gr == 1)
          for (int g = 0; g < 4; ++g) st->side.scfsi[ch][g] = 0;
      }
      mae_l3_reservoir_adjust(st, gi->part2_3_length, mean_bits, nch);
      gi->global_gain = gi->step + 210;
    }
  mae_l3_reservoir_frame_end(st, mean_bits, nch);
  for (int ch = 0; ch < nch; ++ch)
    std::memcpy(st->sb[ch][0], st->sb[ch][granules], sizeof st->sb[ch][0]);
  mae_l3_format_frame(e, frame_bits);
}

}  // namespace

bool mae_l3_frame(mae_instance* e, int frame_bits) {
  mae_l3_state* st = mae_l3_of(e);
  if (!st || st->failed) return false;
  try {
    encode_frame(e, st, frame_bits);
  } catch (const std::bad_alloc&) {
    // The frame is dropped; the frames before it are completed by the flush.
    dbg_printf("cannot allocate MY_SI\n");
    st->failed = 1;
  }
  return !st->failed;
}

// The windows, transform matrices and the quantiser's power table are built
// when the library loads, with the encoder's other tables.
static engine_load_hook l3_tables_hook([](cpu_level) {
  mae_l3_mdct_tables();
  mae_l3_quant_tables();
});

void mae_l3_flush(mae_instance* e) {
  if (mae_l3_of(e)) mae_l3_format_flush(e);
}
