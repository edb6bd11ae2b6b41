/*
 * Tests how the public entry points turn their arguments into one Mp2EntryArgs record, and how the
 * rules before and after the probe rewrite that record. The mapping tests install a capturing
 * handler in place of the real job, call each entry point and compare the captured record with an
 * expected one. The module test loads the built library and looks its exports up by name. The rule
 * tests call the rule functions directly on hand-filled records, with lambdas standing for the
 * decoder's side.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/job_words.h"
#include "job/arg_rules.h"
#include "job/entry_args.h"
#include "job/entry_points.h"
#include "job/job_settings.h"

namespace {

// Holds a copy, so the words can still be compared after the entry point has returned.
Mp2EntryArgs gSeen;
int gCalls = 0;
int32_t Capture(const Mp2EntryArgs& args) {
  gSeen = args;
  ++gCalls;
  return 1;
}

// Serves as a recognisable callback address: Capture stores it and does not call it.
int32_t Host(int32_t, void*, void*, void*) { return 1; }

// Puts Capture in place for each test and takes it out again, so that no later test in this
// process runs into it.
class EntryMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMp2ExtHandler(Capture);
    gCalls = 0;
  }
  void TearDown() override { SetMp2ExtHandler(nullptr); }
};

const char* kSource = "/media/in.m2t";
const char* kOutput = "/media/out.mpg";
const char* kStill = "/media/still.bmp";
int kContext = 0;

// One entry point call and the words it should produce. expect receives a default record in which
// source, output path, callback and context are already set, so it names only the words that
// differ.
struct MappingCase {
  const char* name;
  std::function<int32_t()> call;
  std::function<void(Mp2EntryArgs&)> expect;  // changes from a base of zeros
};

TEST_F(EntryMappingTest, ShorterFormsFillTheirWords) {
  const MappingCase cases[] = {
      {"HdToMp2", [] { return HdToMp2(kSource, kOutput, 2, 8000000, 99, 3, 224, Host, &kContext); },
       [](Mp2EntryArgs& e) {
         // This form has no preset argument, and preset 1 and audio mode 1 are expected. The
         // argument 99 appears in none of the expected words.
         e.outputPreset = 1;
         e.audioMode = 1;
         e.rateControl = 2;
         e.videoBitRate = 8000000;
         e.audioKbps = 224;
         // For these two words -1 stands for "not given": the post-probe test below shows an
         // anchor distance of -1 leaving the settings' 3 in place.
         e.anchorDistance = e.encoderPreset = -1;
         e.targetFieldMode = 3;
       }},
      {"Mp2ToMp2 PIDs default",
       [] {
         return Mp2ToMp2(kSource, kOutput, 2, 77, 1, 6000000, 192, 4, 1, 7, 3, kStill, 1, 1, 0, 55,
                         66, 0, 0, 0, 0, Host, &kContext);
       },
       [](Mp2EntryArgs& e) {
         e.outputPreset = 2;
         e.audioMode = 1;
         e.rateControl = 1;
         e.videoBitRate = 6000000;
         e.audioKbps = 192;
         e.anchorDistance = e.encoderPreset = -1;
         e.sourcePictureFormat = 4;
         e.sourceFieldMode = 1;
         e.targetPictureFormat = 7;
         e.targetFieldMode = 3;
         e.stillPath = kStill;
         // Two separate flag arguments are packed into one word, the first as bit 0 and the second
         // as bit 1: 1 and 1 give 3 here, 0 and 1 give 2 in the next case.
         e.stillFlags = 3;
         // All four PIDs are passed as 0 and come out as these defaults. The arguments 77, 55 and
         // 66 leave no trace in the record.
         e.pmtPid = 63;
         e.pcrPid = 48;
         e.videoPid = 48;
         e.audioPid = 49;
         e.decodeWorkers = e.encodeWorkers = e.runsFactor = 256;
       }},
      {"Mp2ToMp2 PCR follows video PID, split audio",
       [] {
         return Mp2ToMp2(kSource, kOutput, 1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 1, 1, 0, 0, 0x100,
                         0, 0x1E0, 0x1C0, Host, &kContext);
       },
       [](Mp2EntryArgs& e) {
         e.outputPreset = 1;
         // Comes from the split argument of 1; the first Mp2ToMp2 case passes 0 there and gets
         // mode 1.
         e.audioMode = 5;
         e.anchorDistance = e.encoderPreset = -1;
         e.stillFlags = 2;
         e.pmtPid = 0x100;
         // The PCR PID was passed as 0 and takes the given video PID, not the default 48.
         e.pcrPid = 0x1E0;
         e.videoPid = 0x1E0;
         e.audioPid = 0x1C0;
         e.decodeWorkers = e.encodeWorkers = e.runsFactor = 256;
       }},
      {"HdToMp2Ex",
       [] {
         return HdToMp2Ex(kSource, kOutput, 0x41, 2, 3, 4, 1, 9000000, 384, 2, 10, 15, 3, 1, 5, 2,
                          9, 1, kStill, 1, 4, 0x20, 0x21, 0x22, 0x23, 2, 3, 5, Host, &kContext);
       },
       [](Mp2EntryArgs& e) {
         // Every argument of this form lands unchanged in a word of its own; resizeMode is not
         // among them and keeps its default.
         e.optionWord = 0x41;
         e.outputPreset = 2;
         e.audioMode = 3;
         e.level = 4;
         e.rateControl = 1;
         e.videoBitRate = 9000000;
         e.audioKbps = 384;
         e.pulldownMode = 2;
         e.intraDcPrecision = 10;
         e.gopLength = 15;
         e.anchorDistance = 3;
         e.encoderPreset = 1;
         e.sourcePictureFormat = 5;
         e.sourceFieldMode = 2;
         e.targetPictureFormat = 9;
         e.targetFieldMode = 1;
         e.stillPath = kStill;
         e.stillFlags = 1;
         e.muxFactor = 4;
         e.pmtPid = 0x20;
         e.pcrPid = 0x21;
         e.videoPid = 0x22;
         e.audioPid = 0x23;
         e.decodeWorkers = 2;
         e.encodeWorkers = 3;
         e.runsFactor = 5;
       }},
      {"HdToMp2Ext passes every word",
       [] {
         return HdToMp2Ext(kSource, kOutput, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, kStill, 22, 23, 24, 25, 26, 27, 28, 29, 30, Host,
                           &kContext);
       },
       [](Mp2EntryArgs& e) {
         // Walks the members as an array, so it depends on the 20 int32_t words from optionWord on
         // lying together in argument order. The first gets 1 and the last 20, the same numbers
         // the call passes. The still path then takes the place of 21, and the second run starts
         // at stillFlags with 22 and ends with 30. Reordering the struct's members breaks this
         // case.
         int32_t* w = &e.optionWord;
         for (int i = 0; i < 20; ++i) w[i] = i + 1;  // words 2 to 21
         e.stillPath = kStill;
         int32_t* v = &e.stillFlags;
         for (int i = 0; i < 9; ++i) v[i] = 22 + i;  // words 23 to 31
       }},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not for each case, so the count is reset here.
    gCalls = 0;
    EXPECT_EQ(c.call(), 1);
    // Stops the test when the handler was not reached exactly once; gSeen could otherwise still
    // hold the previous case's words.
    ASSERT_EQ(gCalls, 1);
    Mp2EntryArgs want;
    want.source = kSource;
    want.outputPath = kOutput;
    want.callback = Host;
    want.context = &kContext;
    c.expect(want);
    EXPECT_TRUE(gSeen == want);
    // The comparison above covers the whole record but reports only true or false; these lines
    // print the actual values of the words that are derived rather than copied.
    EXPECT_EQ(gSeen.pmtPid, want.pmtPid);
    EXPECT_EQ(gSeen.pcrPid, want.pcrPid);
    EXPECT_EQ(gSeen.audioMode, want.audioMode);
    EXPECT_EQ(gSeen.stillFlags, want.stillFlags);
  }
}

TEST(EntryModuleTest, ExportsTheSixEntryPoints) {
  void* module = dlopen(MP2_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  for (const char* name :
       {"Mp2ToMp2Ext", "HdToMp2Ext", "Mp2ToMp2Ex", "HdToMp2Ex", "HdToMp2", "Mp2ToMp2"}) {
    // The lookup uses the plain name, so it succeeds only for a function exported with C linkage.
    EXPECT_NE(dlsym(module, name), nullptr) << name;
  }
  EXPECT_EQ(dlsym(module, "RunMp2Job"), nullptr);  // nothing else is exported

  // A source the job cannot take ends the call with -3 before anything runs,
  // call after call.
  using HdToMp2Fn = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t,
                                int32_t, HostCallback, void*);
  // The cast is unchecked: HdToMp2Fn has to match the exported signature exactly.
  auto hdToMp2 = reinterpret_cast<HdToMp2Fn>(dlsym(module, "HdToMp2"));
  ASSERT_NE(hdToMp2, nullptr);
  alignas(8) unsigned char emptyGroup[8] = {};  // a group of no files
  EXPECT_EQ(hdToMp2(emptyGroup, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr), -3);
  // The repeat shows that a refused call leaves the module able to take the next one.
  EXPECT_EQ(hdToMp2(emptyGroup, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr), -3);
  dlclose(module);
}

struct PresetCase {
  int32_t preset, audioMode;
  int32_t wantPreset, wantAudioMode, wantPcmSplit, wantRequested;
  bool cleared;
};

TEST(PreProbeRulesTest, PresetsAndAudioModes) {
  // Presets 0 to 2 keep the other words, and their audio mode is adjusted: 0 becomes 1, 4 becomes
  // 2 although 4 is what gets requested, and 5 becomes 1 with the split flag set. Presets 3 to 5
  // force audio mode 1. Presets 6 to 8 become 3 to 5 with audio mode 3, so preset 7 with mode 5
  // ends as preset 4, mode 3 and no split.
  const PresetCase cases[] = {
      {0, 0, 0, 1, 0, 1, false}, {1, 2, 1, 2, 0, 2, false}, {2, 4, 2, 2, 0, 4, false},
      {1, 5, 1, 1, 1, 1, false}, {3, 2, 3, 1, 0, 1, true},  {4, 9, 4, 1, 0, 1, true},
      {5, 0, 5, 1, 0, 1, true},  {6, 1, 3, 3, 0, 3, true},  {7, 5, 4, 3, 0, 3, true},
      {8, 2, 5, 3, 0, 3, true},
  };
  for (const PresetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "preset " << c.preset << " audio " << c.audioMode);
    Mp2EntryArgs a;
    a.outputPreset = c.preset;
    a.audioMode = c.audioMode;
    // Fills 13 neighbouring words through one pointer, which again relies on the member order from
    // level on.
    int32_t* w = &a.level;
    for (int i = 0; i <= 12; ++i) w[i] = 3;  // words 5 to 17
    a.pmtPid = a.pcrPid = a.videoPid = a.audioPid = 0x77;
    a.stillFlags = 1;
    a.muxFactor = 2;
    // Both start at values that no case expects, so a result that is never written, or a request
    // that is never made, fails the test.
    int32_t pcmSplit = -1, requested = 0;
    ApplyPreProbeRules(a, &pcmSplit, [&](int32_t mode) { requested = mode; });
    EXPECT_EQ(a.outputPreset, c.wantPreset);
    EXPECT_EQ(a.audioMode, c.wantAudioMode);
    EXPECT_EQ(pcmSplit, c.wantPcmSplit);
    EXPECT_EQ(requested, c.wantRequested);
    EXPECT_EQ(a.level, c.cleared ? 0 : 3);
    // Clearing gives these two words -1 rather than 0, the value the short entry forms use for
    // them.
    EXPECT_EQ(a.anchorDistance, c.cleared ? -1 : 3);
    EXPECT_EQ(a.encoderPreset, c.cleared ? -1 : 3);
    EXPECT_EQ(a.targetFieldMode, c.cleared ? 0 : 3);
    EXPECT_EQ(a.videoPid, c.cleared ? 0 : 0x77);
    EXPECT_EQ(a.stillFlags, 1);  // outside the cleared words
    EXPECT_EQ(a.muxFactor, 2);
  }
}

TEST(PreProbeRulesTest, ResizeModeIndex) {
  // 0 to 7 map to themselves and 10 to 17 to the same index less 10, so 13 gives 3. Anything else
  // tried here, such as 8, 18 or -1, falls back to 0.
  const int32_t cases[][2] = {{0, 0},  {3, 3},  {7, 7},  {8, 0},  {9, 0},
                              {-1, 0}, {10, 0}, {13, 3}, {17, 7}, {18, 0}};
  for (auto c : cases) EXPECT_EQ(ResizeModeIndex(c[0]), c[1]) << c[0];
}

TEST(PostProbeRulesTest, AudioModePidsAndEncoderWords) {
  struct Case {
    int32_t audioMode, channels, wantAudioMode, wantLayer;
    bool wantCleared;
  };
  const Case cases[] = {
      {3, 2, 1, 2, false}, {3, 6, 3, 2, false}, {9, 2, 9, 2, true},
      {6, 2, 1, 3, false}, {7, 2, 1, 1, false}, {2, 6, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audioMode);
    Mp2EntryArgs a;
    a.audioMode = c.audioMode;
    a.pmtPid = 0x30;  // others 0: taken from the settings
    a.muxFactor = 7;
    a.gopLength = 18;
    a.anchorDistance = -1;
    a.encoderPreset = 4;
    Mp2JobSettings s;
    s[Mp2JobSettings::kAudioLayer] = 2;
    s[Mp2JobSettings::kContainer] = kContainerTransportStream;
    s[Mp2JobSettings::kPmtPid] = 0x100;
    s[Mp2JobSettings::kPcrPid] = 0x1001;
    s[Mp2JobSettings::kVideoPid] = 0x1011;
    s[Mp2JobSettings::kAudioPid] = 0x1100;
    s[Mp2JobSettings::kGopLength] = 15;
    s[Mp2JobSettings::kAnchorDistance] = 3;
    s[Mp2JobSettings::kEncoderPreset] = 2;
    bool cleared = false;
    ApplyPostProbeRules(a, s, {[&] { return c.channels; }, [&] { cleared = true; }});
    EXPECT_EQ(a.audioMode, c.wantAudioMode);
    EXPECT_EQ(s[Mp2JobSettings::kAudioLayer], c.wantLayer);
    EXPECT_EQ(cleared, c.wantCleared);
    EXPECT_EQ(a.pmtPid, 0x30);
    // A PID given in the entry words wins and is written into the settings; one left at 0 is
    // filled from the settings, so both records agree afterwards.
    EXPECT_EQ(s[Mp2JobSettings::kPmtPid], 0x30);
    EXPECT_EQ(a.pcrPid, 0x1001);
    EXPECT_EQ(a.audioPid, 0x1100);
    // The PCR PID 0x1001 differs from the video PID 0x1011 in this setup.
    EXPECT_EQ(s[Mp2JobSettings::kSeparatePcr], 1);
    EXPECT_EQ(s[Mp2JobSettings::kMuxFactor], 7);
    // The entry's 18 replaces the settings' 15, just as encoder preset 4 replaces 2, while the
    // anchor distance of -1 lets the 3 stand.
    EXPECT_EQ(s[Mp2JobSettings::kGopLength], 18);
    EXPECT_EQ(s[Mp2JobSettings::kAnchorDistance], 3);
    EXPECT_EQ(s[Mp2JobSettings::kEncoderPreset], 4);
    // The entry preset was left at its default and follows the transport stream container word set
    // above.
    EXPECT_EQ(a.outputPreset, kPresetTransportStream);
  }
}

}  // namespace
