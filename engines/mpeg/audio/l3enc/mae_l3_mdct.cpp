// The layer III MDCT over the 32 subbands of a granule: long blocks of 36
// samples (normal, start and stop windows) or three short blocks of 12, then
// the alias reduction across the subband borders of long blocks.
#include <cmath>

#include "audio/l3enc/mae_l3.h"

namespace {

struct MdctTables {
  double win[4][36];  // by block type; type 2 unused here
  double short_win[12];
  double long_m[4][18][36];  // window of the block type times the cosine; type 2 unused
  double short_m[6][12];     // short window times the cosine
  double cs[8], ca[8];
  MdctTables() {
    for (int n = 0; n < 36; ++n) win[0][n] = std::sin((n + 0.5) * M_PI / 36);
    for (int n = 0; n < 18; ++n) win[1][n] = win[0][n];
    for (int n = 18; n < 24; ++n) win[1][n] = 1.0;
    for (int n = 24; n < 30; ++n) win[1][n] = std::sin((n - 17.5) * M_PI / 12);
    for (int n = 30; n < 36; ++n) win[1][n] = 0.0;
    for (int n = 0; n < 6; ++n) win[3][n] = 0.0;
    for (int n = 6; n < 12; ++n) win[3][n] = std::sin((n - 5.5) * M_PI / 12);
    for (int n = 12; n < 18; ++n) win[3][n] = 1.0;
    for (int n = 18; n < 36; ++n) win[3][n] = win[0][n];
    for (int n = 0; n < 36; ++n) win[2][n] = 0.0;
    for (int n = 0; n < 12; ++n) short_win[n] = std::sin((n + 0.5) * M_PI / 12);
    for (int t = 0; t < 4; ++t)
      for (int k = 0; k < 18; ++k)
        for (int n = 0; n < 36; ++n)
          long_m[t][k][n] = win[t][n] * std::cos((2 * k + 1) * (2 * n + 19) * M_PI / 72) / 9;
    for (int k = 0; k < 6; ++k)
      for (int n = 0; n < 12; ++n)
        short_m[k][n] = short_win[n] * std::cos((2 * k + 1) * (2 * n + 7) * M_PI / 24) / 3;
    static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
      const double sq = std::sqrt(1 + c[i] * c[i]);
      cs[i] = 1 / sq;
      ca[i] = c[i] / sq;
    }
  }
};

const MdctTables& tables() {
  static const MdctTables t;
  return t;
}

}  // namespace

void mae_l3_mdct_tables() { tables(); }

void mae_l3_mdct(mae_l3_state* st, int gr, int ch, int block_type, double* out) {
  const MdctTables& t = tables();
  float(*prev)[32] = st->sb[ch][gr];  // slot gr is the granule before slot gr + 1
  float(*cur)[32] = st->sb[ch][gr + 1];
  // Frequency inversion of the filterbank output: odd samples of odd
  // subbands change sign.
  for (int k = 1; k < 18; k += 2)
    for (int sb = 1; sb < 32; sb += 2) cur[k][sb] = -cur[k][sb];
  double raw[576];
  for (int sb = 0; sb < 32; ++sb) {
    double in[36];
    for (int k = 0; k < 18; ++k) {
      in[k] = prev[k][sb];
      in[k + 18] = cur[k][sb];
    }
    double* o = raw + 18 * sb;
    if (block_type == 2) {
      for (int w = 0; w < 3; ++w)
        for (int k = 0; k < 6; ++k) {
          double s = 0;
          for (int n = 0; n < 12; ++n) s += in[6 + 6 * w + n] * t.short_m[k][n];
          o[3 * k + w] = s;
        }
    } else {
      for (int k = 0; k < 18; ++k) {
        const double* m = t.long_m[block_type][k];
        double s = 0;
        for (int n = 0; n < 36; ++n) s += in[n] * m[n];
        o[k] = s;
      }
    }
  }
  if (block_type != 2) {
    for (int sb = 1; sb < 32; ++sb)
      for (int i = 0; i < 8; ++i) {
        const double lo = raw[18 * sb - 1 - i], up = raw[18 * sb + i];
        raw[18 * sb - 1 - i] = lo * t.cs[i] + up * t.ca[i];
        raw[18 * sb + i] = up * t.cs[i] - lo * t.ca[i];
      }
    for (int i = 0; i < 576; ++i) out[i] = raw[i];
    return;
  }
  // Short blocks: line f of window w is raw[18 (f / 6) + 3 (f % 6) + w]; the
  // bitstream orders them by band, then window, then line.
  const int16_t* s = st->bands.s;
  for (int b = 0; b < 13; ++b) {
    const int width = s[b + 1] - s[b];
    for (int w = 0; w < 3; ++w)
      for (int f = s[b]; f < s[b + 1]; ++f)
        out[3 * s[b] + w * width + (f - s[b])] = raw[18 * (f / 6) + 3 * (f % 6) + w];
  }
}
