// The polyphase synthesis filterbank shared by the three layers: 32 subband
// samples of one channel to 32 PCM samples, in double precision.
#include <cmath>
#include <cstring>

#include "audio/mad.h"
#include "audio/windows.h"

namespace {

struct Matrix {
  double n[64][32];
  Matrix() {
    for (int i = 0; i < 64; ++i)
      for (int k = 0; k < 32; ++k) n[i][k] = std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0);
  }
};
const Matrix kMatrix;

}  // namespace

int16_t mad_to_pcm(double sum, uint32_t* clipped) {
  double x = sum * 32768.0;
  long v = x > 0 ? static_cast<long>(x + 0.5) : static_cast<long>(x - 0.5);
  if (v > 32767) {
    ++*clipped;
    return 32767;
  }
  if (v < -32768) {
    ++*clipped;
    return -32768;
  }
  return static_cast<int16_t>(v);
}

void mad_synth(mad_instance* m, int ch, const double* sb, int16_t* out) {
  double* v = m->v[ch];
  const int pos = m->vpos[ch] = (m->vpos[ch] - 64) & 1023;
  double* nv = v + pos;  // pos is a multiple of 64, so the block never wraps
  for (int i = 0; i < 64; ++i) {
    const double* row = kMatrix.n[i];
    double s = 0;
    for (int k = 0; k < 32; ++k) s += row[k] * sb[k];
    nv[i] = s;
  }
  const double* d = mad_synth_window;
  for (int j = 0; j < 32; ++j) {
    double sum = 0;
    for (int i = 0; i < 8; ++i) {
      sum += v[(pos + 128 * i + j) & 1023] * d[64 * i + j];
      sum += v[(pos + 128 * i + 96 + j) & 1023] * d[64 * i + 32 + j];
    }
    out[j] = mad_to_pcm(sum, &m->clipped);
  }
}

void mad_synth_clear(mad_instance* m) {
  std::memset(m->v, 0, sizeof m->v);
  std::memset(m->sb, 0, sizeof m->sb);
  std::memset(m->l3.overlap, 0, sizeof m->l3.overlap);
  m->vpos[0] = m->vpos[1] = 0;
}
