/*
 * Fills in what the caller left at zero and writes the outcome into the second record, with the
 * first record describing the source. CompletePictureSettings settles formats, field modes and
 * frame rate. CompleteRateAndLevel has to follow it, because it reads the new size and frame-rate
 * code from the second record and the halving and doubling flags from the decision. A refused call
 * may already have changed the arguments or the second record, so the result has to be checked
 * before either is used.
 */
#include "settings/settings_completion.h"

#include "settings/mpeg2_level.h"
#include "settings/mpeg_audio_table.h"

namespace mp2 {
namespace {

// Rounds a wanted rate up to a table entry, which relies on the rates rising with the index. Index
// 14 is the answer if no entry is high enough.
int32_t FirstIndexAtLeast(int32_t layerCode, int32_t kbps) {
  for (int32_t i = 1; i <= 14; ++i)
    if (MpegAudioTableRate(layerCode, i) >= kbps) return i;
  return 14;
}

// A caller's 525-line format for a source of the 50-Hz family.
int32_t Into625Family(int32_t format) {
  // The fixed offsets keep the aspect class: 8 becomes 26, both class 3. The 486-line formats 15
  // to 17 land on 21 to 23, the same as 1 to 3, and other numbers pass unchanged.
  if (format >= 1 && format <= 3) return format + 20;
  if (format >= 6 && format <= 14) return format + 18;
  if (format >= 15 && format <= 17) return format + 6;
  return format;
}

int32_t FormatOfSourceSize(int32_t width, int32_t height) {
  struct Size {
    int32_t w, h, format;
  };
  // Each number is the first of a group of three, so the caller can add 2 for a wide source: 704
  // by 576 gives 24, or 26 if wide.
  static constexpr Size kSizes[] = {
      {720, 480, 1},  {704, 480, 6},  {352, 480, 9},  {352, 240, 12}, {720, 486, 15},
      {720, 576, 21}, {704, 576, 24}, {352, 576, 27}, {352, 288, 30},
  };
  for (const Size& s : kSizes)
    if (s.w == width && s.h == height) return s.format;
  return 0;
}

int32_t HighDefinitionFormatOfSize(int32_t width, int32_t height) {
  if (width == 1920 && height == 1080) return 4;
  if (width == 1440 && height == 1080) return 5;
  if (width == 1280 && height == 1080) return 20;
  if (width == 1280 && height == 720) return 18;
  if (width == 960 && height == 720) return 19;
  return 0;
}

// Level codes by level index 1 low, 2 main, 3 high-1440, 4 high.
constexpr int32_t kLevelCode[5] = {0, 10, 8, 6, 4};

int32_t GopLengthOfCode(int32_t code) {
  return (code == 1 || code == 2 || code == 3 || code == 6) ? 12 : 15;
}

}  // namespace

void CompleteAudioSettings(CompletionArgs& args, CompletionRecords records,
                           const DecodedAudioFormat& audio) {
  int32_t* w = records.second.words;
  const int32_t layer = w[Mp2JobSettings::kAudioLayer];
  // Worked out before audioKbps is filled in, because the last step still has to know where the
  // rate came from. Only a rate taken from the table is rewritten to match the final index; one
  // from the caller or the source stays as it was.
  const bool fromTable =
      args.audioKbps == 0 && (args.audioMode == 1 || args.audioMode == 3 || args.audioMode == 6 ||
                              args.audioMode == 7 || audio.sourceBitRate > 640000);
  if (args.audioKbps == 0) {
    if (fromTable) {
      int32_t kbps = MpegAudioTableRate(layer, w[Mp2JobSettings::kAudioBitRateIndex]);
      if (audio.pcmSplit) kbps /= 2;
      args.audioKbps = kbps;
    } else {
      args.audioKbps = audio.sourceBitRate / 1000;
    }
  }
  int32_t index = FirstIndexAtLeast(layer, args.audioKbps);
  // Mode 3 is the MPEG code for a single channel. It has to be in place before the Layer 2 check
  // reads it.
  if (audio.pcmSplit) w[Mp2JobSettings::kAudioChannelMode] = 3;
  if (layer == 2) {
    const bool single = w[Mp2JobSettings::kAudioChannelMode] == 3;
    if (!Layer2IndexAllowsMode(index, single)) {
      // Layer 2 does not permit every rate with every channel mode. The search climbs first, so
      // the rate is lowered only if no index up to 14 fits, and the way down ends at 0 at the
      // latest.
      int32_t up = index;
      while (up < 15 && !Layer2IndexAllowsMode(up, single)) ++up;
      if (up < 15) {
        index = up;
      } else {
        int32_t down = index;
        while (down > 0 && !Layer2IndexAllowsMode(down, single)) --down;
        index = down;
      }
    }
  }
  w[Mp2JobSettings::kAudioBitRateIndex] = index;
  if (fromTable) args.audioKbps = MpegAudioTableRate(layer, index);
}

void CompleteContainerWords(const CompletionArgs& args, Mp2JobSettings& second) {
  second.words[Mp2JobSettings::kVideoKind] = 2;
  second.words[Mp2JobSettings::kContainer] = args.outputPreset == 1 ? 5 : 6;
}

// True where the target frame shows bars: classes 1 to 3 into a letterbox target, and class 1 into
// class 3. Class 0 on either side gives false.
bool NeedsBackgroundPicture(int32_t sourceFormat, int32_t targetFormat) {
  const uint8_t s = FormatAspectClass(sourceFormat);
  const uint8_t t = FormatAspectClass(targetFormat);
  return (s == 1 && t == 2) || (s == 1 && t == 3) || (s == 2 && t == 2) || (s == 3 && t == 2);
}

int32_t CompletePictureSettings(CompletionArgs& a, CompletionRecords records,
                                PictureFormatTable& formats, PicturePlan& plan,
                                PictureDecision& decision) {
  const int32_t* first = records.first.words;
  int32_t* second = records.second.words;
  const int32_t srcW = first[Mp2JobSettings::kWidth];
  const int32_t srcH = first[Mp2JobSettings::kHeight];
  const bool wideSource = first[Mp2JobSettings::kAspectCode] == 3;
  const int32_t code = first[Mp2JobSettings::kFrameRateCode];

  plan.mappedFlag = 0;
  plan.pictureStageMode = 0;
  decision = {};
  decision.halvingFlag = 1;
  decision.doublingFlag = 1;
  // Judged on the caller's own zeros, so it has to come before the defaults below replace them. A
  // 720 by 486 source always counts as needing conversion, since 486-line targets are refused
  // further down.
  decision.conversionNeeded =
      !(a.sourceFormat == 0 && a.sourceField == 0 && a.targetFormat == 0 && a.targetField == 0) ||
      a.outputPreset >= 3 || (srcW == 720 && srcH == 486);
  const bool fiftyHz = code == 3 || code == 6;

  if (a.sourceFormat == 0) {
    const int32_t format = FormatOfSourceSize(srcW, srcH);
    if (format != 0) a.sourceFormat = format + (wideSource ? 2 : 0);
  } else if (fiftyHz) {
    a.sourceFormat = Into625Family(a.sourceFormat);
  }
  // The measured size overrules the number found so far: a high-definition size sets the format
  // outright, and 720 by 486 turns 1 to 3 into 15 to 17.
  if (const int32_t hd = HighDefinitionFormatOfSize(srcW, srcH); hd != 0)
    a.sourceFormat = hd;
  else if (srcW == 720 && srcH == 486 && a.sourceFormat >= 1 && a.sourceFormat <= 3)
    a.sourceFormat += 14;
  if (a.sourceFormat == 0) a.sourceFormat = wideSource ? kFreeFormatSq : kFreeFormatEc;
  // Has to happen before the target height and entry are read below, because a free target copied
  // from the source takes its size from the same row.
  if (IsFreeFormat(a.sourceFormat)) formats.setFreeSize(a.sourceFormat, srcW, srcH);

  if (a.sourceField == 0) {
    if (first[Mp2JobSettings::kVideoKind] == 1 || first[Mp2JobSettings::kProgressive] != 0)
      a.sourceField = kFieldProgressive;
    else if (first[Mp2JobSettings::kPictureStructure] == 3)
      a.sourceField = first[Mp2JobSettings::kTopFieldFirst] ? kFieldTopFirst : kFieldBottomFirst;
    else
      a.sourceField =
          first[Mp2JobSettings::kPictureStructure] == 2 ? kFieldBottomFirst : kFieldTopFirst;
  }

  // Depends on the source field mode settled just above, as code 4 qualifies only with a
  // progressive source.
  if (a.outputPreset == 3 && (a.optionWord & 1) &&
      (code == 1 || (code == 4 && a.sourceField == kFieldProgressive)))
    a.outputPreset = 4;
  bool copied = false;
  switch (a.outputPreset) {
    case 3:
      a.targetFormat = (fiftyHz ? 21 : 1) + (wideSource ? 2 : 0);
      a.targetField = kFieldProgressive;
      break;
    case 4:
      a.targetFormat = 18;
      a.targetField = kFieldProgressive;
      break;
    case 5:
      a.targetFormat = 5;
      a.targetField =
          (a.sourceField == kFieldProgressive && code < 6) ? kFieldProgressive : kFieldTopFirst;
      break;
    default:
      if (a.targetFormat == 0) {
        a.targetFormat =
            a.sourceFormat >= 15 && a.sourceFormat <= 17 ? a.sourceFormat - 14 : a.sourceFormat;
        copied = true;
      }
      break;
  }
  // A copied target already matches its source and must not be moved. A 720 by 480 source at code
  // 3 with no format given becomes 1, and so does its target; turning the target into 21 would
  // make a 525 to 625 pair, which the picture planning refuses.
  if (!copied && fiftyHz) a.targetFormat = Into625Family(a.targetFormat);

  if (a.targetFormat < 1 || (a.targetFormat >= 15 && a.targetFormat <= 17) || a.targetFormat > 35)
    return RecordInvalidParameter();

  const int32_t targetH = formats.height(a.targetFormat);
  if (a.targetField == 0) {
    if (a.targetFormat == a.sourceFormat)
      a.targetField = a.sourceField;
    else if (a.sourceField == kFieldProgressive || targetH <= 288 || targetH == 720)
      a.targetField = kFieldProgressive;
    else if (targetH == 1080)
      a.targetField = kFieldTopFirst;
    else
      a.targetField = a.sourceField;
  }
  if (a.sourceFormat != a.targetFormat || a.sourceField != a.targetField)
    decision.conversionNeeded = true;

  // Frame-rate change between progressive and interlaced pictures.
  const int32_t codeBefore = second[Mp2JobSettings::kFrameRateCode];
  if (a.sourceField == kFieldProgressive && a.targetField != kFieldProgressive &&
      formats.height(a.sourceFormat) > 288) {
    if (code == 1 || code == 2) return RecordInvalidParameter();
    // Two progressive pictures become the two fields of one frame, so 50 frames per second (code
    // 6) turns into 25 (code 3). Codes 1 and 2, 23.976 and 24 frames, are refused for interlaced
    // output.
    if (code >= 6 && code <= 8) {
      second[Mp2JobSettings::kFrameRateCode] = code - 3;
      decision.halvingFlag = 2;
      if (srcH <= 576 && (second[Mp2JobSettings::kProfileLevel] & 15) == 6)
        second[Mp2JobSettings::kProfileLevel] = 0x48;
    }
  } else if (a.sourceField != kFieldProgressive && a.targetField == kFieldProgressive &&
             targetH > 288 && code >= 3 && code <= 5) {
    // The opposite case makes a picture of each field: code 4, 29.97 frames per second, becomes
    // code 7, 59.94.
    second[Mp2JobSettings::kFrameRateCode] = code + 3;
    decision.doublingFlag = 2;
  }
  if (second[Mp2JobSettings::kFrameRateCode] != codeBefore && a.gopLength == 0)
    second[Mp2JobSettings::kGopLength] = GopLengthOfCode(second[Mp2JobSettings::kFrameRateCode]);

  const PictureFormatEntry& target = formats.entry(a.targetFormat);
  second[Mp2JobSettings::kWidth] = target.width;
  second[Mp2JobSettings::kHeight] = target.height;
  // Turns frameAspect 1 and 2 into the MPEG-2 codes 2 for 4:3 and 3 for 16:9. Standard-definition
  // letterbox formats are written as 4:3, because that is the shape of their frame.
  second[Mp2JobSettings::kAspectCode] = target.frameAspect + 1;
  second[Mp2JobSettings::kPictureStructure] = 3;
  second[Mp2JobSettings::kProgressive] = a.targetField == kFieldProgressive ? 1 : 0;
  second[Mp2JobSettings::kTopFieldFirst] = a.targetField == kFieldTopFirst ? 1 : 0;
  return kResultOk;
}

int32_t CompleteRateAndLevel(CompletionArgs& a, CompletionRecords records,
                             const PictureDecision& decision, const SourceRate& source) {
  const int32_t* first = records.first.words;
  int32_t* second = records.second.words;
  if (a.rateControl == 0) a.rateControl = 1;

  const int32_t srcW = first[Mp2JobSettings::kWidth];
  const int32_t srcH = first[Mp2JobSettings::kHeight];
  const int32_t dstW = second[Mp2JobSettings::kWidth];
  const int32_t dstH = second[Mp2JobSettings::kHeight];
  const bool sameSize = srcW == dstW && srcH == dstH;
  const int32_t code = second[Mp2JobSettings::kFrameRateCode];

  int64_t rate;
  if (a.videoBitRate <= 100000) {
    rate = static_cast<int64_t>(first[Mp2JobSettings::kBitRate400]) * 400;
    // The source rate is scaled by picture area and rounded to 100000. From 720 by 576 at 6000000
    // to 352 by 288 this gives 1466666, then 1500000, which the lower bound for small pictures
    // raises to 2000000 at up to 30 frames per second.
    if (!sameSize && srcW > 0 && srcH > 0) {
      rate = static_cast<int64_t>(static_cast<double>(rate) * (static_cast<double>(dstW) * dstH) /
                                  (static_cast<double>(srcW) * srcH));
      rate = (rate + 50000) / 100000 * 100000;
    }
    if (decision.doublingFlag == 2) rate *= 2;
    if (decision.halvingFlag == 2) rate /= 2;
    const bool above30 = code > 5;
    int64_t low;
    int64_t high = -1;
    if (dstW > 1440) {
      low = above30 ? 11000000 : 10000000;
      high = 80000000;
    } else if (dstW <= 720 && dstH <= 576) {
      low = above30 ? 8000000 : 2000000;
    } else {
      low = above30 ? 9000000 : 8000000;
    }
    if (rate < low) rate = low;
    if (high > 0 && rate > high) rate = high;
    // A rate measured rather than read from the header stays within the
    // level the output is coded at: the caller's, else the highest. For
    // variable bit rate the level bounds the peak.
    if (source.headerUnknown) {
      int64_t ceiling = a.level >= 1 && a.level <= 4 ? LevelMaxRate(kLevelCode[a.level])
                                                     : LevelMaxRate(kLevelCode[4]);
      // The variable-rate word below is rate * 15 / 4000, one and a half times rate / 400. Two
      // thirds of the ceiling therefore brings the peak back to the level's limit: 15000000
      // becomes 10000000, and 10000000 * 15 / 4000 = 37500, which is 15000000 / 400.
      if (a.rateControl == 2) ceiling = ceiling * 2 / 3;
      if (rate > ceiling) rate = ceiling;
    }
  } else {
    rate = a.videoBitRate;
  }

  if (a.rateControl == 2) {
    second[Mp2JobSettings::kBitRate400] = static_cast<int32_t>(rate * 15 / 4000);
    second[Mp2JobSettings::kVariableRate] = kVariableRateMarker;
  } else {
    second[Mp2JobSettings::kBitRate400] = static_cast<int32_t>(rate / 400);
  }

  if (a.level < 0 || a.level > 4) return RecordInvalidParameter();
  int32_t index = a.level;
  if (index == 0) {
    const int32_t bySize = dstW > 1440 ? 4 : dstH > 576 ? 3 : 2;
    if (sameSize) {
      switch (second[Mp2JobSettings::kProfileLevel] & 15) {
        case 10:
          index = 1;
          break;
        case 4:
          index = 4;
          break;
        case 6:
          index = 3;
          break;
        case 8:
          index = 2;
          break;
        // A level this encoder does not code (4:2:2 profile levels, none in
        // an MPEG-1 header) says nothing about the size: main level would
        // be too low for a high-definition picture.
        default:
          index = bySize;
          break;
      }
    } else {
      index = bySize;
    }
    // Only a level chosen here is raised; one given by the caller stays. The tests run upwards so
    // that one pass can climb several steps: index 1 with a word of 40000 goes to 2 and then to 3.
    // In units of 400 bits per second the limits are 4000000, 15000000 and 60000000.
    if ((index == 1 || index == 2) && code > 5) index = 3;
    const int32_t word = second[Mp2JobSettings::kBitRate400];
    if (index == 1 && word > 10000) index = 2;
    if (index == 2 && word > 37500) index = 3;
    if (index == 3 && word > 150000) index = 4;
  }
  // The high digit is the main profile and the low digit the level code, so index 2 gives 0x48.
  // Index 0 has been replaced by now, so the unused first entry of kLevelCode is not reached.
  second[Mp2JobSettings::kProfileLevel] = 0x40 + kLevelCode[index];
  return kResultOk;
}

}  // namespace mp2
