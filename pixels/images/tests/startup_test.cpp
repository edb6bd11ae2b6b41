// IMG_Initialize and IMG_Terminate over a test backend that can be told to
// fail either step.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "debug_trace.h"
#include "imagefiles.h"
#include "startup_messages.h"
#include "still_backend.h"

namespace {

// Stands in for the real backend and records how it is driven. A refused start returns before the
// counter moves, so starts counts successful starts only, and running tells TearDown whether a
// stop is still due.
class TestBackend : public img::StillBackend {
 public:
  bool failStart = false;
  bool failExport = false;
  int starts = 0, stops = 0;
  bool running = false;
  bool start() override {
    if (failStart) return false;
    ++starts;
    running = true;
    return true;
  }
  void stop() override {
    ++stops;
    running = false;
  }
  bool canExport() override { return !failExport; }
};

// The trace sink is a plain function pointer without a context argument, so the text has to gather
// in a global. It lasts from test to test and must be cleared before use.
std::string traces;
void captureTrace(const char* text) { traces += text; }

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // LC_ALL and LC_MESSAGES rank above LANG, so both are removed to let LANG decide the language.
    // The environment belongs to the whole process, and resetting it here undoes what an earlier
    // test set.
    img::setStillBackend(&backend);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C.UTF-8", 1);
  }
  // The backend is a member of the fixture and dies with it. It has to be stopped while still
  // registered and then unregistered, or the library would keep a pointer to a destroyed object.
  void TearDown() override {
    while (backend.running) IMG_Terminate();
    img::setStillBackend(nullptr);
    img::setTraceSink(nullptr);
  }
  TestBackend backend;
};

const char* const kFirstText = "QuickTime initialization failed.";
const char* const kSecondText = "The QuickTime Still Image component is not installed.\n";

}  // namespace

TEST_F(Startup, SecondInitializeDoesNotCountAndFirstTerminateStops) {
  EXPECT_EQ(IMG_Initialize(), 1);
  EXPECT_EQ(IMG_Initialize(), 1);
  // The second call reports success without starting the backend again, which is why a single
  // IMG_Terminate is enough to stop it.
  EXPECT_EQ(backend.starts, 1);
  IMG_Terminate();
  EXPECT_EQ(backend.stops, 1);
  EXPECT_FALSE(backend.running);
  // A stray stop changes nothing; the next start starts again.
  IMG_Terminate();
  EXPECT_EQ(backend.stops, 1);
  EXPECT_EQ(IMG_Initialize(), 1);
  EXPECT_EQ(backend.starts, 2);
}

TEST_F(Startup, FailedStartReportsTheFirstText) {
  backend.failStart = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(IMG_Initialize(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(kFirstText), std::string::npos) << err;
  // These words occur in the second English text only, so exactly one of the two messages was
  // printed.
  EXPECT_EQ(err.find("Still Image"), std::string::npos);
  // The count stayed 0: a later start is tried again.
  backend.failStart = false;
  EXPECT_EQ(IMG_Initialize(), 1);
  EXPECT_EQ(backend.starts, 1);
}

TEST_F(Startup, MissingExporterReportsTheSecondTextAndStops) {
  // The start succeeds and the export check then refuses, so the library has to undo the start:
  // one start, one stop and a return value of 0.
  backend.failExport = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(IMG_Initialize(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(kSecondText), std::string::npos) << err;
  EXPECT_EQ(backend.starts, 1);
  EXPECT_EQ(backend.stops, 1);
  EXPECT_FALSE(backend.running);
  // Not counted as started: the next call tries again.
  backend.failExport = false;
  EXPECT_EQ(IMG_Initialize(), 1);
  EXPECT_EQ(backend.starts, 2);
}

TEST_F(Startup, JapaneseLocaleChoosesTheJapaneseTexts) {
  backend.failStart = true;
  setenv("LANG", "ja_JP.UTF-8", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(IMG_Initialize(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // The whole of stderr is compared, so nothing may be printed besides the Japanese text and one
  // line feed.
  EXPECT_EQ(err,
            std::string(img::startupText(img::StartupMessage::initializationFailed, true)) + "\n");
  EXPECT_EQ(err.find(kFirstText), std::string::npos);
  // LC_ALL comes before LANG.
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  EXPECT_FALSE(img::localeIsJapanese());
  setenv("LC_ALL", "ja_JP", 1);
  EXPECT_TRUE(img::localeIsJapanese());
  // "jam" begins with "ja" but is another language code, so a test of the first two letters alone
  // would be wrong. The plain "ja_JP" above shows that no encoding suffix is needed.
  setenv("LC_ALL", "jam", 1);
  EXPECT_FALSE(img::localeIsJapanese());
}

// The built-in backend (Qt's image I/O) starts in a program that has no Qt
// application object, as the converter modules' programs have none.
TEST_F(Startup, DefaultBackendStartsWithoutApplicationObject) {
  // Null selects the built-in backend in place of the fixture's. TearDown looks only at the
  // fixture's own running flag, so this test must call IMG_Terminate itself.
  img::setStillBackend(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(IMG_Initialize(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(img::stillBackendStarted());
  IMG_Terminate();
  EXPECT_FALSE(img::stillBackendStarted());
}

TEST_F(Startup, TerminateTracesAreSilentByDefaultAndInOrder) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(IMG_Initialize(), 1);
  IMG_Terminate();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The first start and stop ran without a sink to show that the traces don't go to stderr by
  // default. Only the second run is captured.
  traces.clear();
  img::setTraceSink(captureTrace);
  ASSERT_EQ(IMG_Initialize(), 1);
  IMG_Terminate();
  EXPECT_EQ(traces,
            "IMG_Terminate: start\n"
            "IMG_Terminate: g_nQTInitialized--;\n"
            "IMG_Terminate: ExitMovies();\n"
            "IMG_Terminate: TerminateQTML();\n"
            "IMG_Terminate: end\n");
}

// The library stops a started backend when the process ends.
TEST(StartupAtExit, StartedBackendIsStoppedAtExit) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct PipeBackend : img::StillBackend {
      int fd;
      bool start() override { return true; }
      void stop() override { (void)!write(fd, "stopped", 7); }
      bool canExport() override { return true; }
    };
    auto* backend = new PipeBackend;  // outlives the library's destructor
    backend->fd = fds[1];
    img::setStillBackend(backend);
    // std::exit runs the static destructors, which _exit would skip, and that is where the stop
    // has to come from, since the child never calls IMG_Terminate. The exit status tells the
    // parent whether the start worked.
    std::exit(IMG_Initialize() == 1 ? 0 : 1);
  }
  // The parent must give up its copy of the write end. Otherwise, if the child wrote nothing, the
  // read below would wait for ever and not see the end of the pipe.
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The zeroed buffer is longer than the message, so the seven bytes read are followed by a
  // terminator for the string comparison.
  char buf[16] = {};
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "stopped");
  close(fds[0]);
}
