/*
 * Exercises the job driver from end to end with a scripted pipeline in place of real decoding,
 * encoding and multiplexing. The fixture makes a temporary directory with a small source file, and
 * tests hand RunMp2Job the callbacks from Pipeline::Stages, which log their calls, start
 * short-lived threads and fail on request. Those threads and the driver meet through process-wide
 * job state (gJobState, gCancelFlag, gDecodersDone and the recorded result), while Host plays the
 * caller that receives texts and progress and may cancel. A test sets the scripts first, runs the
 * job, then compares the result code, the call log and the files on disk.
 */
#include "job/job_driver.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/job_words.h"
#include "job/entry_args.h"
#include "job/settings_stages.h"
#include "probecommon/job_error.h"
#include "probecommon/segmented_file.h"

namespace {

// Linux lists one directory per thread of the process under /proc/self/task, so the entries whose
// names don't start with a dot are the live threads. Tests compare the count before and after a
// run to show that the job left no thread behind.
int ThreadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// What the host saw.
struct Host {
  int progressCalls = 0;
  // The default 0 never matches, because progressCalls is already at least 1 when the two are
  // compared, so the host then lets the job go on.
  int cancelAtCall = 0;  // 1: answer 0 to the first progress call
  uint32_t lastKilobytes = 0, lastSizeKilobytes = 0;
  std::vector<std::string> texts;
  std::mutex m;
  static int32_t Callback(int32_t kind, void* value, void* info, void* context) {
    Host* h = static_cast<Host*>(context);
    // The lock covers callbacks that arrive on different threads. Tests read the fields without
    // it, so they must do so only after the run has returned.
    std::lock_guard<std::mutex> lock(h->m);
    if (kind == kHostProgress) {
      ++h->progressCalls;
      h->lastKilobytes = *static_cast<uint32_t*>(value);
      h->lastSizeKilobytes = *static_cast<uint32_t*>(info);
      return h->progressCalls == h->cancelAtCall ? 0 : 1;
    }
    // A text with a null info is a C string. With a non-null info the value is the settings record
    // that the probe passes, which must not be read as characters, so a marker goes into the list
    // instead.
    if (kind == kHostText && info == nullptr) h->texts.push_back(static_cast<const char*>(value));
    if (kind == kHostText && info != nullptr) h->texts.push_back("<stream info>");
    return 1;
  }
};

// Stand-ins for the decode side and the multiplexer: threads that behave
// as the real ones do at their ends.
struct Pipeline {
  std::thread decoder, mux;
  int muxMs = 30;
  // Indexed by runs; a run past the end of the list succeeds. So {-32} fails the first attempt and
  // lets the rerun finish, while {-32, -32} fails both.
  std::vector<int32_t> muxFailures;  // one per run: recorded while running
  int runs = 0;
  std::vector<int32_t> decodeWorkersSeen, encodeWorkersSeen;
  std::vector<std::string> calls;
  int32_t failAt = 0;  // which stage fails: see Stages()
  int32_t failCode = 0;
  // True records the failure through SetJobError as well as returning it; false only returns the
  // code, so the driver has to take the result from the return value.
  bool recordFailure = true;
  int32_t stopFailure = 0;
  int machineQueries = 0;
  int32_t channels = 2;
  bool audioPresentSeen = false;
  bool pcmSplitSeen = false;
  // The name the stages write to, as the multiplexer would, and where the
  // stand-in multiplexer wrote its bytes.
  const char* outputName = nullptr;
  std::string writtenTo;
  MachineInfo machine{16ull << 30, 16};

  // Each scripted stage passes its own number, 1 to 6, and gets 1 for success unless failAt names
  // it. The default failAt of 0 matches no stage.
  int32_t Fail(int32_t stage) {
    if (failAt != stage) return 1;
    return recordFailure ? SetJobError(failCode) : failCode;
  }

  // The callbacks capture this, so the Pipeline must outlive the stages and stay at the same
  // address. Assigning a fresh Pipeline{} to the same object resets the script and keeps callbacks
  // made earlier usable, but both threads must be joined by then: assigning over a joinable
  // std::thread ends the process.
  Mp2JobStages Stages() {
    Mp2JobStages st;
    st.timing = Mp2JobTiming{20, 10};
    st.reportStreamInfo = [this](const void*, Mp2JobSettings& s) {
      calls.push_back("probe");
      int32_t one = 1;
      if (gHostHook.function) gHostHook.function(kHostText, &s, &one, gHostHook.context);
      // At the frame rate code 3 set in buildOutputSettings, 25 frames a second, this makes a
      // 10-second clip, long enough not to be planned as a short one.
      s[Mp2JobSettings::kDurationFrames] = 250;
      return Fail(1);
    };
    st.decodedChannelCount = [this] { return channels; };
    st.clearDecodedChannels = [this] { channels = 0; };
    st.completeSettings = [this](Mp2EntryArgs&, const Mp2JobSettings&, Mp2JobSettings&,
                                 PictureNeeds&) { return Fail(2); };
    st.planPictureConversion = [](const Mp2EntryArgs&, const PictureNeeds&) { return 1; };
    st.completeRates = [](Mp2EntryArgs&, const Mp2JobSettings&, Mp2JobSettings&) { return 1; };
    st.buildOutputSettings = [this](const Mp2EntryArgs&, Mp2JobSettings&, const char* name,
                                    bool audioPresent, bool pcmSplit, OutputSummary& out) {
      outputName = name;
      audioPresentSeen = audioPresent;
      pcmSplitSeen = pcmSplit;
      out.frameRateCode = 3;
      out.gopLength = 12;
      out.targetWidth = 720;
      out.targetHeight = 576;
      return Fail(3);
    };
    st.startDecoding = [this](const void*, int64_t, int32_t workers) {
      calls.push_back("startDecoding");
      decodeWorkersSeen.push_back(workers);
      // The shared state is reset at the start of each attempt, before the decoder thread exists,
      // so that a rerun doesn't see the flags left by the attempt before it.
      gJobState = kJobStarting;
      gCancelFlag = 0;
      gDecodersDone = 0;
      if (int32_t r = Fail(4); r != 1) {
        // No thread will run to report the end of decoding, so the refusal sets the flag itself.
        gDecodersDone = 1;
        return r;
      }
      // Plays a decoder that has work for as long as the job lasts: it polls every 2 ms and
      // reports itself done only once the job stops running.
      decoder = std::thread([] {
        while (JobKeepsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        gDecodersDone = 1;
      });
      return 1;
    };
    st.startAc3Encoder = [this](int32_t, AudioEncoderStart&) {
      calls.push_back("startAc3");
      return Fail(5);
    };
    st.startVideoEncode = [this](int32_t workers, int32_t, const EncodeInputDescriptor& d) {
      calls.push_back("startVideoEncode");
      encodeWorkersSeen.push_back(workers);
      // The encode side must watch the very flag that the decode side sets, so the address is
      // compared and not the value.
      EXPECT_EQ(d.decodersDone, &gDecodersDone);
      if (int32_t r = Fail(6); r != 1) return r;
      // The bytes are written before the multiplexer thread starts, so a job that later fails or
      // is cancelled already has a partial output for the driver to remove.
      if (outputName != nullptr) {
        writtenTo = outputName;
        std::ofstream(writtenTo) << "muxed bytes";
      }
      // Picked before runs is incremented and captured by value, so the thread keeps the failure
      // meant for its own attempt.
      int32_t failure = runs < int(muxFailures.size()) ? muxFailures[runs] : 0;
      ++runs;
      // Set before the thread starts; set afterwards, it could overwrite the final state that a
      // quick thread had already stored.
      gJobState = kJobRunning;
      mux = std::thread([this, failure] {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(muxMs);
        while (JobKeepsRunning() && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The failure has to be recorded before the final state is chosen, since the choice reads
        // the job result. Any recorded error, including one from elsewhere, gives
        // kJobStoppedByError and takes precedence over a cancel.
        if (failure != 0) SetJobError(failure);
        if (GetJobResult() != 1) {
          gJobState = kJobStoppedByError;
        } else {
          gJobState = gCancelFlag ? kJobCancelled : kJobFinished;
        }
      });
      return 1;
    };
    st.stopVideoEncode = [this] {
      calls.push_back("stopVideoEncode");
      // The stop sequence also runs when this side never started, for example after a refusal in
      // stage 4, 5 or 6, and joining a thread that isn't joinable would throw.
      if (mux.joinable()) mux.join();
    };
    st.stopDecoding = [this] {
      calls.push_back("stopDecoding");
      // The join returns only once JobKeepsRunning() is false, so the job must have ended, failed
      // or been cancelled before decoding is stopped. The scripted stop failure comes after it and
      // is therefore a late error.
      if (decoder.joinable()) decoder.join();
      if (stopFailure != 0) SetJobError(stopFailure);
    };
    st.stopAc3Encoder = [this] { calls.push_back("stopAc3"); };
    st.startMpegAudioEncoder = [this](int32_t bitRate, AudioEncoderStart&) {
      calls.push_back("startMpegAudio " + std::to_string(bitRate));
      return 1;
    };
    st.stopMpegAudioEncoder = [this] { calls.push_back("stopMpegAudio"); };
    st.machine = [this] {
      ++machineQueries;
      return machine;
    };
    return st;
  }
};

// Gives each test its own directory, source file, host and pipeline. The args hold bare pointers
// into the strings source and output, so those strings must not be changed while a run uses them.
// Tests that loop over cases assign a new Pipeline{}, but reset Host field by field because its
// mutex makes it unassignable.
class JobDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the name has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mp2jobXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    source = dir + "/source.m2t";
    std::ofstream(source) << "source bytes";
    output = dir + "/out.mpg";
    args.source = source.c_str();
    args.outputPath = output.c_str();
    args.callback = Host::Callback;
    args.context = &host;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  int32_t Run() { return RunMp2Job(args, pipeline.Stages()); }
  std::vector<std::string> FilesInDir() {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    // readdir returns names in no particular order, so they are sorted to compare equal with a
    // fixed list.
    std::sort(names.begin(), names.end());
    closedir(d);
    return names;
  }

  std::string dir, source, output;
  Mp2EntryArgs args;
  Host host;
  Pipeline pipeline;
};

TEST_F(JobDriverTest, SucceedsAndStopsInOrder) {
  int threads = ThreadCount();
  Mp2JobStages stages = pipeline.Stages();
  // The host is told whole kilobytes, rounded down: 5 * 1024 + 1023 = 6143 bytes is reported as 5.
  // The size, 6 << 30 bytes, doesn't fit in 32 bits, but its kilobyte count of 6 << 20 does, so
  // the division must come before the narrowing.
  stages.sourceBytesRead = [] { return uint64_t(5 * 1024 + 1023); };
  stages.sourceSize = [] { return uint64_t(6) << 30; };
  EXPECT_EQ(RunMp2Job(args, stages), 1);
  EXPECT_GE(host.progressCalls, 1);
  EXPECT_EQ(host.lastKilobytes, 5u);
  EXPECT_EQ(host.lastSizeKilobytes, 6u << 20);
  EXPECT_EQ(ThreadCount(), threads);
  const std::vector<std::string> want = {"probe", "startDecoding", "startVideoEncode",
                                         "stopVideoEncode", "stopDecoding"};
  EXPECT_EQ(pipeline.calls, want);
  ASSERT_FALSE(host.texts.empty());
  EXPECT_EQ(host.texts[0], "<stream info>");
  // What the stages wrote, under a temporary name beside the output, has
  // taken the output's name; nothing else is left.
  EXPECT_NE(pipeline.writtenTo, output);
  // rfind with position 0 can match only at the start, so this checks that the temporary file lies
  // in the output's own directory.
  EXPECT_EQ(pipeline.writtenTo.rfind(dir + "/", 0), 0u) << pipeline.writtenTo;
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"out.mpg", "source.m2t"}));
  std::ifstream in(output);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "muxed bytes");
}

TEST_F(JobDriverTest, AProgressStageReplacesTheByteCounts) {
  Mp2JobStages stages = pipeline.Stages();
  stages.sourceBytesRead = [] { return uint64_t(5 * 1024); };
  stages.sourceSize = [] { return uint64_t(6 * 1024); };
  // Samples of an MP4 clip, say.
  stages.progress = [](uint32_t* value, uint32_t* total) {
    *value = 120;
    *total = 750;
  };
  // The stage's figures reach the host unscaled as 120 and 750; the byte counts above would have
  // given 5 and 6.
  EXPECT_EQ(RunMp2Job(args, stages), 1);
  EXPECT_GE(host.progressCalls, 1);
  EXPECT_EQ(host.lastKilobytes, 120u);
  EXPECT_EQ(host.lastSizeKilobytes, 750u);
}

TEST_F(JobDriverTest, AFailedOrCancelledJobLeavesNoOutputUnderAnyName) {
  // An old output under the final name stays as it was: only a finished
  // output replaces it.
  std::ofstream(output) << "an earlier output";
  struct Case {
    const char* what;
    int32_t failAt, failCode, muxFailure, cancelAtCall;
    int32_t result;
  } cases[] = {
      {"decode side refused", 4, -10, 0, 0, -10},
      {"encode side refused", 6, -24, 0, 0, -24},
      {"failure while running", 0, 0, -30, 0, -30},
      {"cancelled", 0, 0, 0, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pipeline = Pipeline{};
    pipeline.failAt = c.failAt;
    pipeline.failCode = c.failCode;
    pipeline.muxFailures = {c.muxFailure};
    // A cancel is given at the first progress call, so the multiplexer has to be still busy then.
    // With 30 ms it might finish first and the job would succeed; 10 seconds leaves ample time.
    pipeline.muxMs = c.cancelAtCall != 0 ? 10000 : 30;
    host.cancelAtCall = c.cancelAtCall;
    // The host cancels when its call count equals cancelAtCall, so the count must start from zero
    // in each case.
    host.progressCalls = 0;
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"out.mpg", "source.m2t"}));
    std::ifstream in(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier output");
  }
}

TEST_F(JobDriverTest, TheFirstFailureOfAnyStageWins) {
  struct Case {
    int32_t stage, code;
    bool recorded;
    bool threadsStarted;
  };
  // The table mixes recorded failures with codes that are only returned, such as -15 from the
  // probe. Both kinds must come back unchanged as the job's result.
  const Case cases[] = {
      {1, -8, true, false},   {1, -15, false, false}, {2, -10, true, false},
      {3, -10, false, false}, {4, -8, true, false},   {6, -24, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << c.stage << " code " << c.code);
    pipeline = Pipeline{};
    pipeline.failAt = c.stage;
    pipeline.failCode = c.code;
    pipeline.recordFailure = c.recorded;
    EXPECT_EQ(Run(), c.code);
    bool stopped = std::find(pipeline.calls.begin(), pipeline.calls.end(), "stopDecoding") !=
                   pipeline.calls.end();
    // Stage 4 counts as started even when it refuses, so its failure goes through the stop
    // sequence too. Stages 1 to 3 fail before there is anything to stop.
    EXPECT_EQ(stopped, c.stage >= 4);  // the stop sequence runs once anything started
  }
}

TEST_F(JobDriverTest, AFailureWhileRunningStopsTheJobAndALaterOneIsDropped) {
  pipeline.muxFailures = {-30};
  // Raised in stopDecoding, after the multiplexer has recorded -30. The first recorded error is
  // kept, so -8 must not replace it.
  pipeline.stopFailure = -8;
  pipeline.muxMs = 1000;
  EXPECT_EQ(Run(), -30);
}

TEST_F(JobDriverTest, AudioPresenceAndAudioEncoders) {
  struct Case {
    int32_t preset, audioMode, channels;
    bool present, split;
    int32_t sampleRate;
    std::vector<std::string> audioCalls;
  };
  // AudioMode 5 asks for the split pair. Mode 9 ends without audio although six channels were
  // decoded. Mode 3 starts the MPEG audio encoder with 384 kbit/s, passed on as 384000 bit/s, and
  // mode 2 starts the AC-3 encoder. An encoder that is started must also be stopped, hence the
  // pairs of calls.
  const Case cases[] = {
      {1, 1, 2, true, false, 0, {}},
      {1, 5, 2, true, true, 0, {}},
      {2, 9, 6, false, false, 0, {}},  // AudioMode 9 clears the decoded channels
      {1, 1, 0, false, false, 0, {}},
      {4, 1, 0, true, false, 0, {}},  // HDV presets always carry audio
      // The preset clears the caller's audio rate; the settings completion
      // (a stand-in here) would take it from the source.
      {6, 1, 6, true, false, 48000, {"startMpegAudio 0", "stopMpegAudio"}},
      {2, 3, 6, true, false, 0, {"startMpegAudio 384000", "stopMpegAudio"}},
      {7, 1, 2, true, false, 0, {}},  // four channels wanted, two decoded
      {1, 2, 2, true, false, 0, {"startAc3", "stopAc3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "preset " << c.preset << " audio " << c.audioMode);
    pipeline = Pipeline{};
    pipeline.channels = c.channels;
    args.outputPreset = c.preset;
    args.audioMode = c.audioMode;
    args.audioKbps = 384;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(pipeline.audioPresentSeen, c.present);
    EXPECT_EQ(pipeline.pcmSplitSeen, c.split);
    EXPECT_EQ(gPcmSplit, c.split ? 1 : 0);
    EXPECT_EQ(gEncodeSampleRate, c.sampleRate);
    std::vector<std::string> audioCalls;
    for (const std::string& call : pipeline.calls) {
      if (call.find("Mpeg") != std::string::npos || call.find("Ac3") != std::string::npos) {
        audioCalls.push_back(call);
      }
    }
    EXPECT_EQ(audioCalls, c.audioCalls);
  }
}

// A probe that finds no stereo pair to split (a mono source) clears the
// split, and the output settings are built without it.
TEST_F(JobDriverTest, ProbeThatClearsTheSplitPairIsFollowed) {
  args.audioMode = 5;
  Mp2JobStages stages = pipeline.Stages();
  // A copy of the original probe is kept because the wrapper replaces the member; calling through
  // the member would call the wrapper again.
  auto report = stages.reportStreamInfo;
  stages.reportStreamInfo = [report](const void* source, Mp2JobSettings& s) {
    // The driver has set the split from AudioMode 5 by the time the probe runs, and must read it
    // again afterwards to notice that the probe cleared it.
    EXPECT_EQ(gPcmSplit, 1);
    gPcmSplit = 0;
    return report(source, s);
  };
  EXPECT_EQ(RunMp2Job(args, stages), 1);
  EXPECT_FALSE(pipeline.pcmSplitSeen);
}

TEST_F(JobDriverTest, AudioEncoderStartFailureStopsBeforeTheEncodeSide) {
  args.audioMode = kAudioAc3Stereo;
  args.audioKbps = 192;
  pipeline.failAt = 5;
  pipeline.failCode = -23;
  EXPECT_EQ(Run(), -23);
  // Audio encoders start between the decode and the encode side, so startVideoEncode is never
  // reached. The stop sequence still runs in full, including the stops for the encode side and for
  // the encoder that refused.
  const std::vector<std::string> want = {"probe",           "startDecoding", "startAc3",
                                         "stopVideoEncode", "stopDecoding",  "stopAc3"};
  EXPECT_EQ(pipeline.calls, want);
}

TEST_F(JobDriverTest, CancelOnTheFirstProgressCall) {
  host.cancelAtCall = 1;
  pipeline.muxMs = 10000;
  pipeline.stopFailure = -8;  // fails after the multiplexer has ended: no effect
  int threads = ThreadCount();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(), -1);
  // The multiplexer alone would take 10 seconds, so ending within 5 shows that the cancel cut the
  // run short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_GE(host.progressCalls, 1);
  EXPECT_EQ(ThreadCount(), threads);
}

TEST_F(JobDriverTest, GopTooLongRerunsOnceDecodingSequentially) {
  Mp2JobStages stages = pipeline.Stages();
  stages.parallelDecode = stages.parallelEncode = true;
  args.decodeWorkers = 2;
  args.encodeWorkers = 3;

  // The first attempt ends with -32 and the second finds no entry, so it succeeds. Only the decode
  // workers drop to 0 for the rerun; the encode side keeps its 3.
  pipeline.muxFailures = {-32};
  EXPECT_EQ(RunMp2Job(args, stages), 1);
  EXPECT_EQ(pipeline.decodeWorkersSeen, (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(pipeline.encodeWorkersSeen, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(std::count(host.texts.begin(), host.texts.end(), "\nRetrying...\n"), 1);

  // A second "GOP is too long" is the result.
  pipeline.runs = 0;
  pipeline.muxFailures = {-32, -32};
  pipeline.decodeWorkersSeen.clear();
  host.texts.clear();
  EXPECT_EQ(RunMp2Job(args, stages), -32);
  EXPECT_EQ(pipeline.decodeWorkersSeen, (std::vector<int32_t>{2, 0}));

  // Without parallel decoding there is nothing to retry.
  pipeline.runs = 0;
  pipeline.muxFailures = {-32};
  pipeline.decodeWorkersSeen.clear();
  host.texts.clear();
  args.decodeWorkers = 0;
  EXPECT_EQ(RunMp2Job(args, stages), -32);
  EXPECT_EQ(pipeline.decodeWorkersSeen, (std::vector<int32_t>{0}));
  EXPECT_TRUE(std::find(host.texts.begin(), host.texts.end(), "\nRetrying...\n") ==
              host.texts.end());
}

TEST_F(JobDriverTest, ARerunWritesTheOutputAgainFromItsStart) {
  // The first attempt leaves more bytes than the rerun writes, and the
  // rerun's writer appends: only the rerun's bytes may remain.
  Mp2JobStages stages = pipeline.Stages();
  stages.parallelDecode = stages.parallelEncode = true;
  auto encode = stages.startVideoEncode;
  int attempt = 0;
  std::string name;
  // Opens the file in append mode and clears outputName, so that the wrapped stage doesn't write
  // its own bytes with a truncating open and hide what was left over. If the driver didn't empty
  // the file between attempts, the content would be "a long first attemptrerun".
  stages.startVideoEncode = [&](int32_t w, int32_t y, const EncodeInputDescriptor& d) {
    // The name is remembered because outputName was cleared during the first attempt and may still
    // be null in the rerun.
    if (pipeline.outputName != nullptr) name = pipeline.outputName;
    pipeline.outputName = nullptr;
    std::ofstream(name, std::ios::app) << (attempt++ == 0 ? "a long first attempt" : "rerun");
    return encode(w, y, d);
  };
  args.decodeWorkers = 2;
  pipeline.muxFailures = {-32};
  EXPECT_EQ(RunMp2Job(args, stages), 1);
  std::ifstream in(output);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "rerun");
}

TEST_F(JobDriverTest, TheStagesDecideThePlanAndTheRerun) {
  Mp2JobStages stages = pipeline.Stages();
  stages.parallelDecode = stages.parallelEncode = true;
  stages.planWorkers = [](const WorkerSizingInput& in) {
    WorkerPlan plan;
    // The probed clip of 10 seconds isn't short, so the plan asks for 5 decode workers.
    plan.decodeWorkers = in.shortClip ? 0 : 5;
    plan.encodeWorkers = 1;
    return plan;
  };
  std::vector<int32_t> resultsSeen;
  stages.rerun = [&](int32_t result, WorkerPlan& plan) {
    resultsSeen.push_back(result);
    if (result != -8) return false;
    // The callback edits the plan in place and the driver must use it as it stands: 5 becomes -5
    // and reaches startDecoding with its sign, and the encode count goes from 1 to 0.
    plan.decodeWorkers = -plan.decodeWorkers;
    plan.encodeWorkers = 0;
    return true;
  };
  pipeline.muxFailures = {-8, -8};
  EXPECT_EQ(RunMp2Job(args, stages), -8);
  EXPECT_EQ(pipeline.decodeWorkersSeen, (std::vector<int32_t>{5, -5}));
  EXPECT_EQ(pipeline.encodeWorkersSeen, (std::vector<int32_t>{1, 0}));
  // Asked once only: the rerun's failure is the job's result.
  EXPECT_EQ(resultsSeen, std::vector<int32_t>{-8});

  // A cancelled job is never run again.
  pipeline = Pipeline{};
  resultsSeen.clear();
  stages = pipeline.Stages();
  stages.parallelDecode = stages.parallelEncode = true;
  // This callback would accept a rerun for any result, so a single run can only come from the
  // driver not asking it after a cancel.
  stages.rerun = [&](int32_t result, WorkerPlan&) {
    resultsSeen.push_back(result);
    return true;
  };
  host.progressCalls = 0;
  host.cancelAtCall = 1;
  pipeline.muxMs = 10000;
  EXPECT_EQ(RunMp2Job(args, stages), -1);
  EXPECT_TRUE(resultsSeen.empty());
  EXPECT_EQ(pipeline.runs, 1);
}

TEST_F(JobDriverTest, WorkersWhileTheParallelPathsAreMissing) {
  // Automatic sizing falls back to the sequential paths.
  args.decodeWorkers = args.encodeWorkers = args.runsFactor = kAutomaticWorkers;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(pipeline.decodeWorkersSeen, std::vector<int32_t>{0});
  EXPECT_EQ(pipeline.encodeWorkersSeen, std::vector<int32_t>{0});

  // An explicit count is refused before anything starts.
  pipeline = Pipeline{};
  args.decodeWorkers = 0;
  args.encodeWorkers = 2;
  args.runsFactor = 0;
  // The refusal covers explicit encode workers as well, even with sequential decoding, and comes
  // before startDecoding is called.
  EXPECT_EQ(Run(), -10);
  EXPECT_TRUE(pipeline.decodeWorkersSeen.empty());
}

TEST_F(JobDriverTest, AShortSourceRunsSequentially) {
  Mp2JobStages stages = pipeline.Stages();
  stages.parallelDecode = stages.parallelEncode = true;
  auto probe = stages.reportStreamInfo;
  stages.reportStreamInfo = [probe](const void* s, Mp2JobSettings& settings) {
    int32_t r = probe(s, settings);
    // Written after the wrapped probe, which stores 250 itself. The short clip then overrides even
    // the explicit worker counts of 4.
    settings[Mp2JobSettings::kDurationFrames] = 25;  // one second at 25 frames
    return r;
  };
  args.decodeWorkers = 4;
  args.encodeWorkers = 4;
  EXPECT_EQ(RunMp2Job(args, stages), 1);
  EXPECT_EQ(pipeline.decodeWorkersSeen, std::vector<int32_t>{0});
  EXPECT_EQ(pipeline.encodeWorkersSeen, std::vector<int32_t>{0});
}

TEST_F(JobDriverTest, OutputInAMissingFolderFailsAfterTheProbe) {
  std::string missing = dir + "/no/such/folder/out.mpg";
  args.outputPath = missing.c_str();
  // The output is created only after the probe has succeeded, so the host still gets the stream
  // info although the job ends with -4 and no worker stage is called.
  EXPECT_EQ(Run(), -4);
  EXPECT_EQ(pipeline.calls, std::vector<std::string>{"probe"});
  ASSERT_FALSE(host.texts.empty());
  EXPECT_EQ(host.texts[0], "<stream info>");
}

TEST_F(JobDriverTest, ProbeOnlyCreatesNoFileAndSizesNoWorkers) {
  args.outputPath = nullptr;
  // A null output path makes the job a probe: it succeeds after the first stage, without sizing
  // workers or touching the directory.
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(pipeline.calls, std::vector<std::string>{"probe"});
  EXPECT_EQ(pipeline.machineQueries, 0);
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"source.m2t"});
}

TEST_F(JobDriverTest, AnOutputThatIsTheSourceIsRefusedAndTheSourceKept) {
  std::string link = dir + "/link.m2t";
  std::string hard = dir + "/hard.m2t";
  std::string dotted = dir + "/./sub/../source.m2t";
  // The directory has to exist, since the system resolves "sub/.." only through a real folder.
  mkdir((dir + "/sub").c_str(), 0755);
  ASSERT_EQ(symlink(source.c_str(), link.c_str()), 0);
  // The local string link hides the library function, hence the global qualifier.
  ASSERT_EQ(::link(source.c_str(), hard.c_str()), 0);
  // The same file is reached by its own path, a symbolic link, a hard link and an unnormalised
  // path. Comparing the strings would catch only the first, and resolving paths would still pass
  // the hard link, which is a name of equal standing.
  for (const std::string& out : {source, link, hard, dotted}) {
    SCOPED_TRACE(out);
    pipeline = Pipeline{};
    args.outputPath = out.c_str();
    EXPECT_EQ(Run(), -4);
    std::ifstream in(source);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "source bytes");
  }
}

TEST_F(JobDriverTest, AnOutputThatIsNotARegularFileIsRefusedAndKept) {
  std::string fifo = dir + "/pipe.m2t";
  std::string folder = dir + "/folder.m2t";
  std::string dangling = dir + "/dangling.m2t";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), dangling.c_str()), 0);
  for (const std::string& out : {fifo, folder, dangling}) {
    SCOPED_TRACE(out);
    pipeline = Pipeline{};
    args.outputPath = out.c_str();
    EXPECT_EQ(Run(), -4);
    struct stat st;
    // lstat looks at the entry itself, so the dangling link counts as present, where stat would
    // follow it and fail. The check after the loop shows that nothing was created at the link's
    // target either.
    EXPECT_EQ(lstat(out.c_str(), &st), 0);
  }
  EXPECT_NE(access((dir + "/nowhere").c_str(), F_OK), 0);
}

TEST_F(JobDriverTest, AnOutputThatIsASegmentOfAGroupSourceIsRefused) {
  std::string second = dir + "/source2.m2t";
  std::ofstream(second) << "second segment";
  // Raw storage for a group record with two names: 8 bytes before the items, then one pointer for
  // each, aligned for the pointers.
  alignas(8) unsigned char record[8 + 2 * sizeof(char*)] = {};
  auto* group = reinterpret_cast<SourceFileGroup*>(record);
  group->count = 2;
  group->items[0] = source.c_str();
  group->items[1] = second.c_str();
  args.source = group;
  // The output is the second segment, so comparing it with the first file of the group alone would
  // let it through and overwrite a source.
  args.outputPath = second.c_str();
  EXPECT_EQ(Run(), -4);
  std::ifstream in(second);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "second segment");
}

TEST_F(JobDriverTest, RunsWithoutAHostCallback) {
  // Texts and progress go nowhere; the retry text too.
  Mp2JobStages stages = pipeline.Stages();
  stages.parallelDecode = true;
  args.decodeWorkers = 2;
  args.callback = nullptr;
  pipeline.muxFailures = {-32};
  EXPECT_EQ(RunMp2Job(args, stages), 1);
  // The rerun must depend on the result only, so it takes place even when there is no host to tell
  // about it.
  EXPECT_EQ(pipeline.runs, 2);
}

TEST_F(JobDriverTest, AMissingSourceSpecGivesOpenInput) {
  args.source = nullptr;
  EXPECT_EQ(Run(), -3);
  // The source is checked before any stage is called, the probe included.
  EXPECT_TRUE(pipeline.calls.empty());
}

TEST_F(JobDriverTest, ConcurrentJobsTakeTurns) {
  // The second caller cancels its own job. Were the jobs to overlap, its
  // reset and its cancel would land in the first job as well.
  Host secondHost;
  secondHost.cancelAtCall = 1;
  std::string secondOutput = dir + "/second.mpg";
  Mp2EntryArgs secondArgs = args;
  secondArgs.outputPath = secondOutput.c_str();
  secondArgs.context = &secondHost;
  // The first job has to be still running when the second call arrives 50 ms later, so the
  // multiplexer is given 300 ms. Both jobs share this Pipeline; if they overlapped, the second
  // would also assign over thread objects that were still running.
  pipeline.muxMs = 300;
  ModuleJobStages() = pipeline.Stages();
  int32_t firstResult = 0, secondResult = 0;
  std::thread a([&] { firstResult = CallMp2Ext(args); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread b([&] { secondResult = CallMp2Ext(secondArgs); });
  a.join();
  b.join();
  // The module's stages outlive the test, while their callbacks point to this fixture's pipeline,
  // so they are emptied before the fixture goes away.
  ModuleJobStages() = Mp2JobStages{};
  EXPECT_EQ(firstResult, 1);
  EXPECT_EQ(secondResult, -1);
}

// Calls the entry point again from the progress callback and stores its result through the
// context. The outer job can't go on until the callback returns, so an inner call that waited for
// its turn would hang; it must be refused at once. Returning 1 keeps the outer job running.
int32_t ReenteringHost(int32_t kind, void*, void*, void* context) {
  if (kind == kHostProgress) *static_cast<int32_t*>(context) = CallMp2Ext(Mp2EntryArgs{});
  return 1;
}

TEST_F(JobDriverTest, ACallFromInsideTheJobIsRefused) {
  int32_t inner = 0;
  args.callback = ReenteringHost;
  args.context = &inner;
  ModuleJobStages() = pipeline.Stages();
  EXPECT_EQ(CallMp2Ext(args), 1);
  ModuleJobStages() = Mp2JobStages{};
  EXPECT_EQ(inner, -10);
}

// A stand-in probe that fills the first settings record as the parameter
// callback does for a source of this size, scan and rate.
struct ProbedSource {
  int32_t width, height, frameRateCode, progressive;
};

void FillFirstRecord(Mp2JobSettings& s, const ProbedSource& p) {
  s[Mp2JobSettings::kVideoKind] = 2;
  s[Mp2JobSettings::kDurationFrames] = 250;
  s[Mp2JobSettings::kWidth] = p.width;
  s[Mp2JobSettings::kHeight] = p.height;
  s[Mp2JobSettings::kAspectCode] = 3;
  s[Mp2JobSettings::kFrameRateCode] = p.frameRateCode;
  // The field counts units of 400 bits per second, so 25 Mbit/s is stored as 62500.
  s[Mp2JobSettings::kBitRate400] = 25000000 / 400;
  // The level in the low digit follows the picture size: a width above 1440 gives 0x44, otherwise
  // a height above 576 gives 0x46, and smaller pictures give 0x48.
  s[Mp2JobSettings::kProfileLevel] = 0x40 + (p.width > 1440 ? 4 : p.height > 576 ? 6 : 8);
  s[Mp2JobSettings::kProgressive] = p.progressive;
  s[Mp2JobSettings::kPictureStructure] = 3;
  s[Mp2JobSettings::kTopFieldFirst] = p.progressive ? 0 : 1;
  s[Mp2JobSettings::kAudioLayer] = 2;
  s[Mp2JobSettings::kAudioBitRateIndex] = 10;
  s[Mp2JobSettings::kAudioSamplingCode] = 1;
  s[Mp2JobSettings::kIntraDcPrecision] = 9;
  s[Mp2JobSettings::kGopLength] = p.frameRateCode == 4 ? 15 : 12;
  s[Mp2JobSettings::kAnchorDistance] = 3;
  s[Mp2JobSettings::kEncoderPreset] = 2;
  s[Mp2JobSettings::kPmtPid] = 0x100;
  s[Mp2JobSettings::kPcrPid] = 0x1001;
  s[Mp2JobSettings::kVideoPid] = 0x1011;
  s[Mp2JobSettings::kAudioPid] = 0x1100;
}

// The settings steps run in the driver's order from what the probe put in
// the first record, and the output they build is what the driver sizes and
// times the run by.
TEST_F(JobDriverTest, SettingsStepsRunInOrderFromTheProbedRecord) {
  struct Case {
    const char* name;
    ProbedSource probed;
    int32_t preset, targetFormat, targetField, pulldownMode;
    int32_t result;
    std::vector<std::string> steps;  // the settings steps reached
    int32_t width, height, frameRateCode, level, pulldownFlag, muxMode;
  };
  const std::vector<std::string> all = {"complete", "plan", "rates", "output"};
  const std::vector<std::string> noPlan = {"complete", "rates", "output"};
  // The five values after the name and the probed source are preset, target format, field mode,
  // pulldown mode and expected result. Then come the expected steps and the output's width,
  // height, frame rate code, level, pulldown flag and mux mode. The plan step is expected only
  // where the picture is converted.
  const Case cases[] = {
      // 1080i down to 720x480 4:3: the plan crops the 16:9 source's sides.
      {"hd_to_sd", {1920, 1080, 4, 0}, 1, 1, 1, 0, 1, all, 720, 480, 4, 8, 0, 0},
      // Nothing to convert: no plan, the source's geometry goes out.
      {"as_source", {1920, 1080, 4, 0}, 1, 0, 0, 0, 1, noPlan, 1920, 1080, 4, 4, 0, 0},
      // 1440x1080 HDV preset.
      {"hdv_1080", {1920, 1080, 4, 0}, 5, 0, 0, 0, 1, all, 1440, 1080, 4, 6, 0, 7},
      // 23.976p into 29.97i by pulldown.
      {"pulldown", {1920, 1080, 1, 1}, 1, 0, 0, 2, 1, noPlan, 1920, 1080, 4, 4, 1, 0},
      // A target format outside the table ends the job at the completion.
      {"bad_target", {1920, 1080, 4, 0}, 1, 36, 1, 0, -10, {"complete"}, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pipeline = Pipeline{};
    Mp2SettingsJob job;
    job.decodedAudio = [] { return mp2::DecodedAudioFormat{0, 192000, 2}; };
    Mp2JobStages stages = pipeline.Stages();
    // Replaces the scripted settings stages with the real ones, which leave their results in job.
    // The probe and the logging wrappers are put in afterwards, since installing the stages later
    // would overwrite the wrappers.
    InstallSettingsStages(stages, job);
    stages.reportStreamInfo = [&](const void*, Mp2JobSettings& first) {
      pipeline.calls.push_back("probe");
      FillFirstRecord(first, c.probed);
      return 1;
    };
    std::vector<std::string> steps;
    // The wrappers for this and the next three steps log the step's name, then pass on to a copy
    // of the installed stage taken before the member is replaced.
    auto complete = stages.completeSettings;
    stages.completeSettings = [&, complete](Mp2EntryArgs& a, const Mp2JobSettings& first,
                                            Mp2JobSettings& second, PictureNeeds& needs) {
      steps.push_back("complete");
      return complete(a, first, second, needs);
    };
    auto plan = stages.planPictureConversion;
    stages.planPictureConversion = [&, plan](const Mp2EntryArgs& a, const PictureNeeds& needs) {
      steps.push_back("plan");
      return plan(a, needs);
    };
    auto rates = stages.completeRates;
    stages.completeRates = [&, rates](Mp2EntryArgs& a, const Mp2JobSettings& first,
                                      Mp2JobSettings& second) {
      steps.push_back("rates");
      return rates(a, first, second);
    };
    auto build = stages.buildOutputSettings;
    int32_t summaryCode = 0;
    stages.buildOutputSettings = [&, build](const Mp2EntryArgs& a, Mp2JobSettings& settings,
                                            const char* path, bool audio, bool split,
                                            OutputSummary& out) {
      steps.push_back("output");
      int32_t r = build(a, settings, path, audio, split, out);
      // The driver gets only this summary, so its frame rate code is checked against the one in
      // the full output parameters.
      summaryCode = out.frameRateCode;
      return r;
    };
    args.outputPreset = c.preset;
    args.targetPictureFormat = c.targetFormat;
    args.targetFieldMode = c.targetField;
    args.pulldownMode = c.pulldownMode;
    args.audioMode = kAudioLayer2;

    EXPECT_EQ(RunMp2Job(args, stages), c.result);
    EXPECT_EQ(steps, c.steps);
    if (c.result != 1) {
      // The refusal must also be recorded as the job result, and no stage after the probe may have
      // run. The output was never built, so the remaining checks are skipped.
      EXPECT_EQ(GetJobResult(), c.result);
      EXPECT_EQ(pipeline.calls, std::vector<std::string>{"probe"});
      continue;
    }
    EXPECT_EQ(pipeline.calls.at(1), "startDecoding");
    const mp2::OutputStreamParams& out = job.output;
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.frameRateCode, c.frameRateCode);
    EXPECT_EQ(summaryCode, c.frameRateCode);
    EXPECT_EQ(out.level, c.level);
    EXPECT_EQ(out.pulldownFlag, c.pulldownFlag);
    EXPECT_EQ(out.muxMode, c.muxMode);
    EXPECT_EQ(gJob24p.load(), c.pulldownFlag);
    // The upper limit depends on the level: 15 Mbit/s for level 8, 60 for level 6, and 80
    // otherwise.
    EXPECT_LE(out.bitRate, out.level == 8 ? 15000000 : out.level == 6 ? 60000000 : 80000000);
    if (std::string(c.name) == "hd_to_sd") {
      // A 4:3 picture 1080 lines high is 1440 wide, so (1920 - 1440) / 2 = 240 columns go from
      // each side, leaving columns 240 to 1680.
      EXPECT_EQ(job.plan.sourceRect, (mp2::Rectangle{240, 0, 1680, 1080}));
      EXPECT_EQ(job.plan.targetImage.width, 720);
      EXPECT_EQ(job.plan.targetImage.format, MAP_FORMAT_YUY2);
    }
  }
}

TEST(DurationTest, SecondsFromFramesAndFrameRate) {
  EXPECT_EQ(DurationSeconds(25, 3), 1u);
  EXPECT_EQ(DurationSeconds(30, 4), 1u);  // 30 frames at 29.97: 1.001 s
  EXPECT_EQ(DurationSeconds(60, 4), 2u);
  // A frame rate code of 0 gives 0 seconds, not a division by zero.
  EXPECT_EQ(DurationSeconds(1000, 0), 0u);
  // The product with 1001 needs more than 32 bits, so it has to be formed in 64 bits; the
  // quotient, 179135927 seconds, fits in 32 again.
  EXPECT_EQ(DurationSeconds(0xFFFFFFFFu, 1), uint32_t(0xFFFFFFFFull * 1001 / 24000));
}

}  // namespace
