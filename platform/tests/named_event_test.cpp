/*
 * Checks named events across processes and across two handles in one process. A test opens the
 * event itself, then may start a helper that opens the same name to wait on it or set it, and
 * reads the outcome from the helper's exit code.
 */
#include "plat/named_event.h"

#include <string>

#include "plat/process.h"
#include "test_support.h"

namespace {

class NamedEventTest : public RuntimeFolderTest {
 protected:
  bool startHelper(plat::Process& p, const std::vector<std::string>& args) {
    return p.start(helper(), args);
  }
  int finish(plat::Process& p) {
    // A result of -1 covers a helper still running after 10 seconds, so a hang fails the test.
    return p.wait(10000) == plat::WaitResult::Signaled ? p.exitCode() : -1;
  }
};

}  // namespace

TEST_F(NamedEventTest, WakesAWaiterInAnotherProcess) {
  const std::string n = name("Push_0x1234_77");
  plat::NamedEvent e;
  ASSERT_TRUE(e.open(n)) << e.error();
  EXPECT_FALSE(e.alreadyExisted());

  plat::Process waiter;
  ASSERT_TRUE(startHelper(waiter, {"event-wait", n, "10000"}));
  EXPECT_EQ(waiter.wait(100), plat::WaitResult::TimedOut);  // still waiting
  e.set();
  EXPECT_EQ(finish(waiter), 0);

  // The first waiter consumed the single set, so this one must run into its time-out.
  plat::Process unset;
  ASSERT_TRUE(startHelper(unset, {"event-wait", n, "50"}));
  EXPECT_EQ(finish(unset), 1);
}

TEST_F(NamedEventTest, SetInAnotherProcessKeepsTheCreatorsKindOfReset) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual);
    const std::string n = name(manual ? "manual" : "auto");
    plat::NamedEvent e;
    ASSERT_TRUE(e.open(n, manual, false));
    plat::Process setter;
    ASSERT_TRUE(startHelper(setter, {"event-set", n}));  // opens it as auto-reset
    ASSERT_EQ(finish(setter), 0);
    EXPECT_EQ(e.wait(5000), plat::WaitResult::Signaled);
    // The wait above consumed an auto-reset event, while a manual one stays set until reset().
    EXPECT_EQ(e.wait(0), manual ? plat::WaitResult::Signaled : plat::WaitResult::TimedOut);
    e.reset();
    EXPECT_EQ(e.wait(0), plat::WaitResult::TimedOut);
  }
}

TEST_F(NamedEventTest, InitiallySetAndClosedHandles) {
  plat::NamedEvent e;
  ASSERT_TRUE(e.open(name("Pull_0x1_1"), false, true));
  plat::NamedEvent other;
  ASSERT_TRUE(other.open(name("Pull_0x1_1")));
  EXPECT_TRUE(other.alreadyExisted());
  EXPECT_EQ(other.wait(0), plat::WaitResult::Signaled);
  EXPECT_EQ(e.wait(0), plat::WaitResult::TimedOut);  // the one set was taken

  plat::NamedEvent closed;
  // An event that was never opened ignores set() and times out.
  closed.set();
  EXPECT_EQ(closed.wait(0), plat::WaitResult::TimedOut);
}
