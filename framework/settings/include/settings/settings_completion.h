#pragma once
// Completion of what the caller left automatic, in the job driver's order:
// audio rate and header fields, container words, picture formats and field
// modes with the frame-rate change, then video rate and level.
#include <cstdint>

#include "settings/job_records.h"
#include "settings/picture_format.h"
#include "settings/picture_plan.h"
#include "settings/source_rate.h"

namespace mp2 {

// The entry words the completion reads and completes (entry word numbers in
// the comments), with OutputPreset and AudioMode as the driver left them.
struct CompletionArgs {
  int32_t optionWord;    // w2
  int32_t outputPreset;  // w3 after the driver's reduction; 3 may become 4
  int32_t audioMode;     // w4 after the after-probe rules
  int32_t level;         // w5
  int32_t rateControl;   // w6
  int32_t videoBitRate;  // w7
  int32_t audioKbps;     // w8
  int32_t gopLength;     // w11
  int32_t sourceFormat;  // w14
  int32_t sourceField;   // w15
  int32_t targetFormat;  // w16
  int32_t targetField;   // w17
};

struct PictureDecision {
  bool conversionNeeded;
  int32_t halvingFlag;   // 2 when the frame rate is halved
  int32_t doublingFlag;  // 2 when the frame rate is doubled
};

// The job's records: the first as the parameter callback filled it, the
// second the copy being completed.
struct CompletionRecords {
  const Mp2JobSettings& first;
  Mp2JobSettings& second;
};

void CompleteAudioSettings(CompletionArgs& args, CompletionRecords records,
                           const DecodedAudioFormat& audio);
void CompleteContainerWords(const CompletionArgs& args, Mp2JobSettings& second);
// 1, or -10 (recorded in the job result word) for a refused target format or frame-rate change.
int32_t CompletePictureSettings(CompletionArgs& args, CompletionRecords records,
                                PictureFormatTable& formats, PicturePlan& plan,
                                PictureDecision& decision);
// Whether a conversion between the two formats shows a background picture.
bool NeedsBackgroundPicture(int32_t sourceFormat, int32_t targetFormat);
// 1, or -10 (recorded) for a level word outside 0 to 4. source tells
// whether the first record's rate was measured rather than read from the
// source's header.
int32_t CompleteRateAndLevel(CompletionArgs& args, CompletionRecords records,
                             const PictureDecision& decision, const SourceRate& source);

}  // namespace mp2
