/*
 * Starts a helper program as a child process and checks what the parent learns about it: exit
 * code, killing signal, time-outs and failed starts. Other tests cover how a command line is split
 * into words, how a moved handle takes the child along, and that a child whose handle was dropped
 * does not stay behind as a zombie.
 */
#include "plat/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "helper_protocol.h"
#include "plat/clock.h"
#include "plat/system.h"

namespace {

std::string helperPath() { return plat::programFolder() + "/plat_test_helper"; }

// The codes -1000 and -1001 lie outside 0 to 255, so a failed start or a hang cannot pass for an
// exit code. A hanging helper is killed and waited for before returning.
int runHelper(const std::vector<std::string>& args) {
  plat::Process p;
  if (!p.start(helperPath(), args)) return -1000;
  if (p.wait(10000) != plat::WaitResult::Signaled) {
    p.terminate();
    p.wait();
    return -1001;
  }
  return p.exitCode();
}

}  // namespace

TEST(Process, ReportsTheExitCode) {
  for (int code : {0, 7, 255}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(runHelper({"exit", std::to_string(code)}), code);
  }
}

TEST(Process, WaitTimesOutThenTerminateEndsIt) {
  plat::Process p;
  ASSERT_TRUE(p.start(helperPath(), {"sleep", "30000"})) << p.error();
  uint64_t t0 = plat::monotonicMs();
  EXPECT_EQ(p.wait(100), plat::WaitResult::TimedOut);
  EXPECT_GE(plat::monotonicMs() - t0, 95u);
  EXPECT_FALSE(p.ended());
  EXPECT_TRUE(p.terminate());
  EXPECT_EQ(p.wait(5000), plat::WaitResult::Signaled);
  EXPECT_EQ(p.signal(), SIGKILL);
  // A killed child has no exit code, so -1 is reported next to the signal.
  EXPECT_EQ(p.exitCode(), -1);
  EXPECT_EQ(p.wait(0), plat::WaitResult::Signaled);  // an ended process stays ended
}

TEST(Process, ArgumentsReachTheProgramUntouched) {
  EXPECT_EQ(runHelper({"argcheck", kShellText}), 0);
  // Shows that the helper does notice a difference, so the 0 above means something.
  EXPECT_EQ(runHelper({"argcheck", "something else"}), 1);
}

TEST(Process, MissingProgramFailsToStart) {
  for (const char* program : {"no-such-program-here", "/no/such/folder/program", ""}) {
    SCOPED_TRACE(program);
    plat::Process p;
    EXPECT_FALSE(p.start(program));
    EXPECT_FALSE(p.error().empty());
    EXPECT_FALSE(p.started());
  }
}

TEST(Process, BareNameIsFoundInTheProgramFolderIgnoringCase) {
  // The system starts its child programs by lower-case bare names.
  plat::Process p;
  ASSERT_TRUE(p.startCommandLine("PLAT_TEST_HELPER exit 3")) << p.error();
  ASSERT_EQ(p.wait(10000), plat::WaitResult::Signaled);
  EXPECT_EQ(p.exitCode(), 3);

  plat::Process q;
  ASSERT_TRUE(q.startCommandLine("\"" + helperPath() + "\" \"exit\" 4")) << q.error();
  ASSERT_EQ(q.wait(10000), plat::WaitResult::Signaled);
  EXPECT_EQ(q.exitCode(), 4);
}

TEST(Process, SplitsCommandLines) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // A doubled quote inside quotes yields one quote. Backslashes matter only in front of a quote:
  // two become one and the quote still opens a section, so a\\"b c" gives a\b c, while a single
  // one makes the quote literal.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"hdtoshmc \"/v/a b.m2t\" -ab16 -f0 -ch3",
       {"hdtoshmc", "/v/a b.m2t", "-ab16", "-f0", "-ch3"}},
      {"hdtoshmc -z \"/v/one.m2t\" \"/v/two.m2t\" -z -f3 -ch4",
       {"hdtoshmc", "-z", "/v/one.m2t", "/v/two.m2t", "-z", "-f3", "-ch4"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"\" x", {"", "x"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"C:\\dir\\file.m2t", {"C:\\dir\\file.m2t"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"\"unterminated quote", {"unterminated quote"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(plat::splitCommandLine(c.line), c.words);
  }
}

TEST(Process, MovedHandleKeepsTheChild) {
  plat::Process a;
  ASSERT_TRUE(a.start(helperPath(), {"exit", "5"}));
  plat::Process b = std::move(a);
  EXPECT_FALSE(a.started());
  ASSERT_EQ(b.wait(10000), plat::WaitResult::Signaled);
  EXPECT_EQ(b.exitCode(), 5);
}

TEST(Process, DroppedRunningChildIsReapedLater) {
  pid_t pid;
  {
    plat::Process p;
    ASSERT_TRUE(p.start(helperPath(), {"sleep", "50"}));
    pid = p.id();
  }  // dropped while it runs, as the launchers do
  plat::sleepMs(300);
  // Starts another process before looking, so the test allows the child to be collected as late as
  // the next start.
  EXPECT_EQ(runHelper({"exit", "0"}), 0);
  // A zombie would still answer to its id.
  EXPECT_NE(kill(pid, 0), 0);
}
