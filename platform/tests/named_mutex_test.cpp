/*
 * Checks that a named mutex excludes other threads, handles and processes, and that its name
 * exists just as long as someone has it open. Helper processes hold the mutex or probe the name,
 * while the tests lock from this side and kill the holder. The last test opens mutexes under
 * awkward names and checks where their files land below root_.
 */
#include "plat/named_mutex.h"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <string>

#include "plat/clock.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "test_support.h"

namespace {

// Waits until someone else owns the mutex (the helper takes it after it
// has started).
bool heldElsewhere(plat::NamedMutex& m) {
  // A successful lock means the helper has not got there yet, so it is given back at once and
  // tried again; keeping it would shut the helper out.
  for (uint64_t t0 = plat::monotonicMs(); plat::monotonicMs() - t0 < 10000;) {
    if (m.lock(0) == plat::LockResult::TimedOut) return true;
    m.unlock();
    plat::sleepMs(5);
  }
  return false;
}

class NamedMutexTest : public RuntimeFolderTest {
 protected:
  // Asks a fresh process, which answers 1 for an existing name and 0 for a new one; -1 means that
  // no answer came.
  int exists(const std::string& n) {
    plat::Process p;
    if (!p.start(helper(), {"exists", n}) || p.wait(10000) != plat::WaitResult::Signaled) return -1;
    return p.exitCode();
  }
};

}  // namespace

TEST_F(NamedMutexTest, KilledHolderReleasesTheMutex) {
  // With a grandchild, the killed holder leaves a process behind that must
  // not have inherited its hold on the mutex.
  for (bool grandchild : {false, true}) {
    SCOPED_TRACE(grandchild);
    const std::string n = name(grandchild ? "HDTOSHM" : "HDTOKELVO");
    const std::string pidFile = root_ + "/grandchild.pid";
    plat::NamedMutex m;
    ASSERT_TRUE(m.open(n)) << m.error();
    plat::Process holder;
    std::vector<std::string> args = {"hold", n};
    if (grandchild) args.push_back(pidFile);
    ASSERT_TRUE(holder.start(helper(), args)) << holder.error();
    ASSERT_TRUE(heldElsewhere(m));

    uint64_t t0 = plat::monotonicMs();
    EXPECT_EQ(m.lock(100), plat::LockResult::TimedOut);
    EXPECT_GE(plat::monotonicMs() - t0, 95u);

    pid_t grandchildPid = 0;
    if (grandchild) {
      std::ifstream(pidFile) >> grandchildPid;
      EXPECT_GT(grandchildPid, 0);
    }
    ASSERT_TRUE(holder.terminate());
    ASSERT_EQ(holder.wait(5000), plat::WaitResult::Signaled);
    EXPECT_EQ(m.lock(2000), plat::LockResult::Acquired);
    EXPECT_TRUE(m.unlock());
    // This handle keeps the name alive too, so it must go before the probe, which would otherwise
    // answer 1.
    m.close();
    // Nobody has the name open any more: the next opener creates it.
    EXPECT_EQ(exists(n), 0);
    // The pid stays 0 in the round without a grandchild, and kill with pid 0 would hit the test's
    // own process group.
    if (grandchildPid > 0) kill(grandchildPid, SIGKILL);
  }
}

TEST_F(NamedMutexTest, OpenReportsAnExistingNameAcrossProcesses) {
  // The output-name check and the single settings dialog rest on this.
  const std::string n = name("/videos/out.m2t");
  EXPECT_EQ(exists(n), 0);
  {
    plat::NamedMutex m;
    ASSERT_TRUE(m.open(n));
    EXPECT_FALSE(m.alreadyExisted());
    EXPECT_EQ(exists(n), 1);
    plat::NamedMutex again;
    ASSERT_TRUE(again.open(n));
    EXPECT_TRUE(again.alreadyExisted());
  }
  EXPECT_EQ(exists(n), 0);
}

TEST_F(NamedMutexTest, OwnerMayLockAgainOtherThreadsWait) {
  plat::NamedMutex m;
  ASSERT_TRUE(m.open(name("reentry")));
  ASSERT_EQ(m.lock(), plat::LockResult::Acquired);
  // Locking again by the owner counts up, so two unlocks are needed before another thread gets in.
  ASSERT_EQ(m.lock(0), plat::LockResult::Acquired);

  std::atomic<int> phase{0};
  // These are plain variables: the thread writes them before it sets phase or ends, and the test
  // reads them only after seeing that.
  plat::LockResult whileHeld{}, afterRelease{};
  bool strangerUnlock = true;
  plat::Thread t;
  ASSERT_TRUE(t.start([&] {
    strangerUnlock = m.unlock();
    whileHeld = m.lock(50);
    phase = 1;
    while (phase != 2) plat::sleepMs(1);
    afterRelease = m.lock(5000);
    m.unlock();
  }));
  while (phase != 1) plat::sleepMs(1);
  EXPECT_FALSE(strangerUnlock);
  EXPECT_EQ(whileHeld, plat::LockResult::TimedOut);
  EXPECT_TRUE(m.unlock());  // still owned once
  phase = 2;
  // Gives the thread time to block in its second lock while one hold remains.
  plat::sleepMs(30);
  EXPECT_TRUE(m.unlock());  // now free
  EXPECT_TRUE(t.join(10000));
  EXPECT_EQ(afterRelease, plat::LockResult::Acquired);
  EXPECT_FALSE(m.unlock());
}

TEST_F(NamedMutexTest, TwoHandlesInOneProcessExcludeEachOther) {
  plat::NamedMutex a, b;
  ASSERT_TRUE(a.open(name("pair")));
  ASSERT_TRUE(b.open(name("pair")));
  ASSERT_EQ(a.lock(0), plat::LockResult::Acquired);
  plat::LockResult other{};
  plat::Thread t;
  ASSERT_TRUE(t.start([&] { other = b.lock(30); }));
  ASSERT_TRUE(t.join(10000));
  EXPECT_EQ(other, plat::LockResult::TimedOut);
  a.unlock();
  EXPECT_EQ(b.lock(0), plat::LockResult::Acquired);
  b.unlock();
}

TEST_F(NamedMutexTest, NamesStayInsideTheRuntimeFolderAndDistinct) {
  namespace fs = std::filesystem;
  // The names a/b, a_b and a%2Fb could meet under careless escaping, and the two long ones differ
  // only in character 1001, so cutting them short would merge them.
  const std::string names[] = {"../../escape",
                               "/etc/passwd",
                               "a/b",
                               "a_b",
                               "a%2Fb",
                               ".",
                               "..",
                               "C:\\out\\x.m2t",
                               std::string(1000, 'x'),
                               std::string(1000, 'x') + "y"};
  // All stay open until the end, since a closed mutex would give up its name and hide a clash.
  std::vector<std::unique_ptr<plat::NamedMutex>> open;
  for (const std::string& n : names) {
    auto m = std::make_unique<plat::NamedMutex>();
    ASSERT_TRUE(m->open(n)) << n << ": " << m->error();
    EXPECT_FALSE(m->alreadyExisted()) << n;  // no two names land on one object
    ASSERT_EQ(m->lock(0), plat::LockResult::Acquired) << n;
    open.push_back(std::move(m));
  }
  // Everything was made in the one private folder, nothing beside or above it.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    if (e.is_regular_file()) {
      ++files;
      EXPECT_EQ(e.path().parent_path().filename().string(), "hdtk-" + std::to_string(geteuid()));
    }
  }
  EXPECT_EQ(files, std::size(names));
  // Taken from a folder directly below root_, the name ../../escape would lead to this very place.
  EXPECT_FALSE(fs::exists(fs::path(root_).parent_path() / "escape"));

  plat::NamedMutex empty;
  EXPECT_FALSE(empty.open(""));
  EXPECT_EQ(empty.lock(0), plat::LockResult::Failed);
}
