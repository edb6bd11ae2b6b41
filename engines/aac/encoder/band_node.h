#pragma once
// One band of one channel and group, quantised at scale factors on demand.
// Nodes live in the encoder's frame arenas and are kept for the whole block,
// so a scale factor of a band is quantised at most once whatever the number
// of rate-control evaluations.
#include <cstdint>

#include "dsp/frame_arena.h"

constexpr int32_t kAacScalefactorMin = -100;
constexpr int32_t kAacScalefactorMax = 155;
constexpr int32_t kAacEscapeLimit = 8191;

struct AacBandNode {
  int32_t* values;     // window after window
  AacBandNode* lower;  // bisection children: the midpoints of the lower
  AacBandNode* upper;  // and the upper half of this node's interval
  AacBandNode* next;   // every node of the band
  float nmr;
  int32_t scalefactor;
  int32_t cls;       // 0 zero band; 1 to 6 as the codebook pairs
  int32_t bits[12];  // per codebook, -1 until counted
};

struct AacBandRecord {
  const float* lines;    // the band's first line in the group's first window
  const float* weights;  // the band's inverse threshold in the first window
  int32_t windowLength;  // 1024 or 128
  int32_t weightStride;  // floats from one window's thresholds to the next
  int32_t width;
  int32_t windows;
  int32_t sLo, sHi;
  float peak;
  float zeroNmr;
  float* x34;  // signed |x|^(3/4), window after window
  AacBandNode* zero;
  AacBandNode* loNode;
  AacBandNode* root;  // the first bisection midpoint
  AacBandNode* nodes;
};

struct AacQuantArenas {
  FrameArena* nodes;   // node records
  FrameArena* values;  // quantised values and |x|^(3/4) lines
};

float aac_pow_minus_three_sixteenths(int32_t s);  // 2^(-3s/16), s in range
int32_t aac_band_class(int32_t magnitude);

// Fills the record of a band whose lines and thresholds are given; returns
// the record with only its zero choice when the band cannot be coded.
void band_choices_setup(AacBandRecord* r, const AacQuantArenas& a, const float* lines,
                        const float* weights, int32_t windowLength, int32_t weightStride,
                        int32_t width, int32_t windows);
// The node of the band at s (made when missing); the zero node at s_hi and up.
AacBandNode* band_node_at(AacBandRecord* r, const AacQuantArenas& a, int32_t s);
AacBandNode* quantise_band_node(AacBandRecord* r, const AacQuantArenas& a, int32_t s);
// The coarsest scale factor whose NMR does not exceed x (s_hi: zero band).
int32_t band_scalefactor_for(AacBandRecord* r, const AacQuantArenas& a, float x);
// The estimate of the band's NMR at s_lo.
float band_nmr_at_finest(const AacBandRecord& r);
