// Runs the settings steps in the job driver's order over every combination
// of source, target, field order, aspect handling and preset with automatic
// rate and level words, and checks each accepted result against limits
// written here from ISO/IEC 13818-2 (Main profile), against picture bounds
// and against the display aspect of the two rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "settings/encoder_param_callback.h"
#include "settings/output_stream_params.h"
#include "settings/picture_plan.h"
#include "settings/settings_completion.h"

namespace mp2 {
namespace {

// Main profile, ISO/IEC 13818-2 Tables 8-11 to 8-13.
struct LevelLimit {
  int32_t code;
  int32_t samplesPerLine, linesPerFrame, highestFrameRateCode;
  int64_t bitRate;
  int64_t vbvBits;
};
constexpr LevelLimit kLevels[] = {
    {10, 352, 288, 5, 4000000, 475136},
    {8, 720, 576, 5, 15000000, 1835008},
    {6, 1440, 1152, 8, 60000000, 7340032},
    {4, 1920, 1152, 8, 80000000, 9781248},
};

const LevelLimit* LimitOf(int32_t level) {
  for (const LevelLimit& l : kLevels)
    if (l.code == level) return &l;
  return nullptr;
}

std::string CheckLevel(const OutputStreamParams& r) {
  char text[200];
  const LevelLimit* l = LimitOf(r.level);
  if (r.profile != 4 || l == nullptr) {
    std::snprintf(text, sizeof text, "profile %d level %d", r.profile, r.level);
    return text;
  }
  const int64_t peak = r.rateControlSwitch ? r.rateControl[1] : r.bitRate;
  if (r.width > l->samplesPerLine || r.height > l->linesPerFrame)
    std::snprintf(text, sizeof text, "%dx%d above level %d", r.width, r.height, r.level);
  else if (r.frameRateCode < 1 || r.frameRateCode > l->highestFrameRateCode)
    std::snprintf(text, sizeof text, "frame-rate code %d at level %d", r.frameRateCode, r.level);
  else if (peak > l->bitRate || r.bitRate > l->bitRate || r.bitRate <= 0)
    std::snprintf(text, sizeof text, "rate %lld at level %d", static_cast<long long>(peak),
                  r.level);
  else if (r.vbvSize != 0 && static_cast<int64_t>(r.vbvSize) * 8 > l->vbvBits)
    std::snprintf(text, sizeof text, "VBV %d bytes at level %d", r.vbvSize, r.level);
  else
    return {};
  return text;
}

// Display size of a rectangle in units of frame height: SD frames show
// their frame aspect over the 720-sample reference width (704- and
// 352-wide frames over its active 704), HD and free frames over the whole
// frame; a letterbox window shows a 16:9 picture, three quarters of the
// frame's height.
struct Display {
  double width, height;
};
Display DisplayOf(const PictureFormatTable& t, int32_t format, const Rectangle& r, bool windowed) {
  const PictureFormatEntry& e = t.entry(format);
  const double aspect = e.frameAspect == 2 ? 16.0 / 9.0 : 4.0 / 3.0;
  const double coverage = IsActiveWidthFormat(format) ? 704.0 / 720.0 : 1.0;
  Display d;
  d.width = aspect * coverage * r.width() / e.width;
  d.height = windowed ? 0.75 : static_cast<double>(r.height()) / e.height;
  return d;
}

bool IsWindow(const PictureFormatTable& t, int32_t format, const Rectangle& r) {
  // A letterbox window leaves bars above and below (a one-line field shift
  // aside).
  return FormatAspectClass(format) == kAspectLb && r.top > 2 && r.bottom < t.height(format) - 2;
}

std::string CheckPlan(const PictureFormatTable& t, int32_t sf, int32_t tf, const PicturePlan& plan,
                      bool aspect) {
  char text[200];
  const Rectangle& s = plan.sourceRect;
  const Rectangle& d = plan.targetRect;
  auto inside = [](const Rectangle& r, int32_t w, int32_t h) {
    return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && r.left < r.right &&
           r.top < r.bottom && (r.left & 1) == 0;
  };
  if (!inside(s, t.width(sf), t.height(sf)) || !inside(d, t.width(tf), t.height(tf))) {
    std::snprintf(text, sizeof text, "rectangles %d,%d,%d,%d -> %d,%d,%d,%d", s.left, s.top,
                  s.right, s.bottom, d.left, d.top, d.right, d.bottom);
    return text;
  }
  // The 486-line frames carry a 480-line picture; their rows follow the
  // 480-line convention rather than the frame aspect, so they are left out.
  if (!aspect || t.height(sf) == 486 || t.height(tf) == 486) return {};
  const Display ds = DisplayOf(t, sf, s, IsWindow(t, sf, s));
  const Display dt = DisplayOf(t, tf, d, IsWindow(t, tf, d));
  // The error is counted in the picture that was cut to fit (the source of
  // an edge crop, else the target), as the width its rectangle would need
  // for the other's display aspect; each edge may be off by one pixel.
  const double ratio = (ds.width / ds.height) / (dt.width / dt.height);
  const bool sourceCut = s.width() < t.width(sf);
  const double error = sourceCut ? std::fabs(s.width() / ratio - s.width())
                                 : std::fabs(d.width() * ratio - d.width());
  if (error > 2.0) {
    std::snprintf(text, sizeof text, "aspect off by %.2f pixels: %d,%d,%d,%d -> %d,%d,%d,%d", error,
                  s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom);
    return text;
  }
  return {};
}

struct SourceCase {
  int32_t width, height, aspect, code, scan;  // scan: 1 top first, 2 bottom first, 3 progressive
  int32_t givenFormat;
  int32_t declaredLevel;  // 0: the level its size and rate need
};

struct Combination {
  SourceCase source;
  int32_t preset, option, targetFormat, targetField, background, resize, pulldown, rateControl;
};

std::string Describe(const Combination& c) {
  char text[260];
  std::snprintf(
      text, sizeof text,
      "source %dx%d aspect %d code %d scan %d w14 %d level %d; preset %d option %d w16 %d w17 "
      "%d bg %d resize %d pulldown %d rc %d",
      c.source.width, c.source.height, c.source.aspect, c.source.code, c.source.scan,
      c.source.givenFormat, c.source.declaredLevel, c.preset, c.option, c.targetFormat,
      c.targetField, c.background, c.resize, c.pulldown, c.rateControl);
  return text;
}

int32_t LevelFor(int32_t width, int32_t height, int32_t code) {
  if (width <= 352 && height <= 288 && code <= 5) return 10;
  if (width <= 720 && height <= 576 && code <= 5) return 8;
  if (width <= 1440) return 6;
  return 4;
}

int64_t RateFor(int32_t level) {
  switch (level) {
    case 10:
      return 3000000;
    case 8:
      return 8000000;
    case 6:
      return 25000000;
    default:
      return 40000000;
  }
}

struct Outcome {
  bool accepted = false;
  bool converted = false;  // through a picture conversion plan
  std::string fault;
};

// The job driver's order of the settings steps (probe report, completion,
// plan, rate and level, output record, preset or pulldown).
Outcome RunJob(const Combination& c) {
  Outcome out;
  const SourceCase& s = c.source;
  const int32_t needed = LevelFor(s.width, s.height, s.code);
  const int32_t level = s.declaredLevel != 0 ? s.declaredLevel : needed;
  StreamProbeInfo probe{};
  probe.video_kind = 2;
  probe.duration_frames = 9000;
  probe.horizontal_size = s.width;
  probe.vertical_size = s.height;
  probe.aspect_ratio_information = s.aspect;
  probe.frame_rate_code = s.code;
  probe.bit_rate = static_cast<uint32_t>(RateFor(needed) / 400);
  probe.profile_and_level = 0x40 | level;
  probe.progressive_sequence = s.scan == 3;
  probe.picture_structure = 3;
  probe.top_field_first = s.scan == 1;

  uint32_t num = 0, den = 0;
  FrameRateOfCode(s.code, num, den);
  SourceStreamInfo info{};
  info.size = sizeof info;
  info.width = s.width;
  info.height = s.height;
  info.frameRateNum = static_cast<int32_t>(num);
  info.frameRateDen = static_cast<int32_t>(den);
  info.aspectX = s.aspect == 3 ? 16 : 4;
  info.aspectY = s.aspect == 3 ? 9 : 3;
  info.progressive = s.scan == 3;
  info.fieldOrder = s.scan == 3 ? 2 : s.scan == 1 ? 0 : 1;
  info.videoBitRate = static_cast<int32_t>(probe.bit_rate * 400);
  info.duration = 9000LL * den * 90000 / num;
  info.audioChannels = 2;
  info.audioSampleRate = 48000;
  info.audioBitRate = 192000;

  Mp2JobSettings first{};
  HostCallback hook = nullptr;
  void* hookContext = nullptr;
  EncoderParamContext context{};
  context.settings = &first;
  context.probeInfo = &probe;
  context.aspectX = info.aspectX;
  context.aspectY = info.aspectY;
  context.hookFunction = &hook;
  context.hookContext = &hookContext;
  // A source whose size matches its header's rate: where the header rate
  // is above the declared level, the measured rate is the same one.
  context.sourceBytes = static_cast<int64_t>(
      static_cast<double>(RateFor(needed) + info.audioBitRate) / 8 * info.duration / 90000 / 0.95);
  SourceRate sourceRate;
  context.sourceRate = &sourceRate;
  int32_t one = 1;
  EncoderParamCallback(1, &info, &one, &context);

  Mp2JobSettings second = first;
  second.words[Mp2JobSettings::kSeparatePcr] = 1;
  CompletionArgs args{};
  args.optionWord = c.option;
  args.outputPreset = c.preset;
  args.audioMode = 1;
  args.rateControl = c.rateControl;
  if (c.preset < 3) {
    args.sourceFormat = s.givenFormat;
    args.targetFormat = c.targetFormat;
    args.targetField = c.targetField;
  }
  ClearJobError();
  PictureFormatTable formats;
  PicturePlan plan{};
  PictureDecision decision{};
  const CompletionRecords records{first, second};
  DecodedAudioFormat audio{0, 192000, 2};
  CompleteAudioSettings(args, records, audio);
  CompleteContainerWords(args, second);
  if (CompletePictureSettings(args, records, formats, plan, decision) != 1) return out;
  if (decision.conversionNeeded) {
    const int32_t background =
        c.background && NeedsBackgroundPicture(args.sourceFormat, args.targetFormat) ? 1 : 0;
    PlanJob job{formats, plan, s.width, s.height};
    if (PlanPictureConversion(job, args.sourceFormat, args.sourceField, args.targetFormat,
                              args.targetField, background, c.resize, decision.halvingFlag,
                              decision.doublingFlag) != 1)
      return out;
    out.converted = true;
    out.fault = CheckPlan(formats, args.sourceFormat, args.targetFormat, plan, false);
    // The aspect treatment, apart from any one-line field-order shift.
    PicturePlan frames{};
    PlanJob framesJob{formats, frames, s.width, s.height};
    if (out.fault.empty() &&
        SelectPictureConversion(framesJob, args.sourceFormat, 3, args.targetFormat, 3, background,
                                c.resize) == 1)
      out.fault = CheckPlan(formats, args.sourceFormat, args.targetFormat, frames, true);
  }
  if (CompleteRateAndLevel(args, records, decision, sourceRate) != 1) return out;
  OutputStreamParams record;
  if (BuildOutputStreamParams(record, second, nullptr, 1, 1, 0) != 1) return out;
  const int32_t r = c.preset >= 3 ? ApplyHdvOutputPreset(record, c.preset == 5 ? 2 : 1)
                                  : ApplyPulldownMode(record, c.pulldown);
  if (r != 1) return out;
  out.accepted = true;
  if (out.fault.empty()) out.fault = CheckLevel(record);
  return out;
}

std::vector<SourceCase> Sources() {
  struct Size {
    int32_t w, h;
    std::vector<int32_t> codes;
    std::vector<int32_t> givenFormats;  // besides 0
  };
  const std::vector<int32_t> codes60 = {1, 4, 7};
  const std::vector<int32_t> codes50 = {3, 6};
  const std::vector<int32_t> codesHd = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<Size> sizes = {
      {720, 480, codes60, {1, 2, 3}},    {704, 480, codes60, {6, 7, 8}},
      {352, 480, codes60, {9, 10, 11}},  {352, 240, codes60, {12, 13, 14}},
      {720, 486, codes60, {1, 2, 3}},    {720, 576, codes50, {1, 2, 3}},
      {704, 576, codes50, {6, 7, 8}},    {352, 576, codes50, {9, 10, 11}},
      {352, 288, codes50, {12, 13, 14}}, {1920, 1080, codesHd, {}},
      {1440, 1080, codesHd, {}},         {1280, 1080, codesHd, {}},
      {1280, 720, codesHd, {}},          {960, 720, codesHd, {}},
      {640, 480, codes60, {33, 34, 35}}, {1280, 1088, codesHd, {33, 34, 35}},
      {544, 576, codes50, {33, 34, 35}}, {480, 270, codes60, {33, 34, 35}},
  };
  std::vector<SourceCase> out;
  for (const Size& size : sizes)
    for (int32_t code : size.codes)
      for (int32_t scan = 1; scan <= 3; ++scan)
        for (int32_t aspect = 2; aspect <= 3; ++aspect) {
          // Sources that declare their level, and sources whose header
          // claims a lower one (or none, as an MPEG-1 header would).
          for (int32_t declared : {0, 10, 8, 0x0F}) {
            out.push_back({size.w, size.h, aspect, code, scan, 0, declared});
            if (declared != 0) continue;
            for (int32_t given : size.givenFormats)
              out.push_back({size.w, size.h, aspect, code, scan, given, 0});
          }
        }
  return out;
}

TEST(SettingsOverAllCombinations, RespectLevelLimitsAndPlanGeometry) {
  int accepted = 0;
  int faults = 0;
  int presetsAccepted[6] = {};
  int conversionsAccepted = 0;
  std::string firstFaults;
  auto run = [&](const Combination& c) {
    const Outcome o = RunJob(c);
    if (o.accepted) {
      ++accepted;
      ++presetsAccepted[c.preset];
      if (o.converted) ++conversionsAccepted;
    }
    if (!o.fault.empty()) {
      if (++faults <= 20) firstFaults += Describe(c) + ": " + o.fault + "\n";
    }
  };
  for (const SourceCase& s : Sources()) {
    for (int32_t target = 0; target <= 35; ++target)
      for (int32_t field = 0; field <= 3; ++field)
        for (int32_t background = 0; background <= 1; ++background)
          for (int32_t resize : {0, 13}) run({s, 1, 0, target, field, background, resize, 0, 1});
    for (int32_t pulldown = 0; pulldown <= 2; ++pulldown)
      for (int32_t rateControl = 1; rateControl <= 2; ++rateControl)
        for (int32_t preset = 1; preset <= 2; ++preset)
          run({s, preset, 0, 0, 0, 1, 0, pulldown, rateControl});
    for (int32_t preset = 3; preset <= 5; ++preset)
      for (int32_t option = 0; option <= 1; ++option) run({s, preset, option, 0, 0, 1, 0, 0, 1});
  }
  EXPECT_EQ(faults, 0) << firstFaults;
  // The limits above see only what is accepted; a step that refuses what it
  // should take (every format change, say) shows here. The counts are those
  // of the rules as they stand: a deliberate change of a rule re-measures
  // them.
  EXPECT_EQ(accepted, 1130104);
  EXPECT_EQ(conversionsAccepted, 1112504);
  const int kPresetsAccepted[6] = {0, 1113148, 7340, 3496, 3828, 2292};
  for (int preset = 1; preset <= 5; ++preset)
    EXPECT_EQ(presetsAccepted[preset], kPresetsAccepted[preset]) << "preset " << preset;
}

}  // namespace
}  // namespace mp2
