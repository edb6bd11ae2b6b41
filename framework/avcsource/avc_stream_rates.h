#pragma once
// The rates the stream report derives from the probe run: the picture steps
// of the first collected stamps, the frame-rate corrections they imply, and
// the video bit rate the SPS states.
#include <cstdint>

#include "avcsource/avc_sps.h"

// The two smallest steps between the sorted stamps: the first in the low
// word, the second in the high word; 0 with fewer than 3 stamps.
uint64_t PtsStepsOf(const int64_t* stamps, int32_t count);

// Stops the audio collection, waits for the probe run's 15 stamps (or the
// end of the input) and measures their steps as PtsStepsOf does.
uint64_t MeasurePtsSteps();

// A progressive stream whose pictures come every second period is at half
// the rate; steps of 300 and 450 hundreds of a tick carry 3:2 pulldown
// (24000 over the same denominator). Only the numerator and the floating
// rate change; false when nothing was corrected.
bool CorrectAvcFrameRate(uint64_t steps, int32_t* num, int32_t den, double* rate);

// The frame rate the SPS's timing states (time_scale over two ticks),
// reduced; false when it states none or one outside 1 to 240 frames per
// second.
bool AvcSpsFrameRate(const AvcSpsInfo& sps, int32_t* num, int32_t* den);

// The largest NAL HRD bit rate of the SPS (the first of equal ones), 0 when
// the SPS has none or states less than 100,000 bit/s; *constant tells
// whether that entry is constant-rate.
uint32_t AvcHrdBitRate(const AvcSpsInfo& sps, bool* constant);
