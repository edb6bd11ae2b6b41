/*
 * Turns a channel configuration into a layout name and an LFE flag for ChooseDecodedLayout;
 * configuration 10 lies past the table and so becomes "2/0".
 */
#include "audio/aac_layout.h"

#include "audio/decoded_audio_format.h"

const char* AacChannelLayoutName(int32_t configuration) {
  static const char* const kNames[8] = {"0/0", "1/0", "2/0", "3/0", "3/1", "3/2", "3/2.1", "3/4.1"};
  return configuration >= 0 && configuration <= 7 ? kNames[configuration] : "2/0";
}

void ChooseAacDecodeLayout(int32_t configuration) {
  ChooseDecodedLayout(AacChannelLayoutName(configuration),
                      configuration == 6 || configuration == 7);
}
