#pragma once
// The channel layouts of AAC's channel configurations, and the decoded
// layout chosen for an AAC source.
#include <cstdint>

// The layout text of configurations 0 to 7 ("0/0" ... "3/4.1"); "2/0" for
// any other (configuration 10 among them, a stereo pair).
const char* AacChannelLayoutName(int32_t configuration);

// Narrows the job's requested decoded layout to what the source carries,
// as the AC-3 probe does: configuration 10 counts as 2/0, and the source
// has LFE in configurations 6 and 7.
void ChooseAacDecodeLayout(int32_t configuration);
