#include "plat/named_mapping.h"

#include <signal.h>

#include <cstring>
#include <string>

#include "helper_protocol.h"
#include "plat/process.h"
#include "test_support.h"

namespace {

class NamedMappingTest : public RuntimeFolderTest {
 protected:
  plat::Process run(const std::vector<std::string>& args) {
    plat::Process p;
    EXPECT_TRUE(p.start(helper(), args)) << p.error();
    EXPECT_EQ(p.wait(10000), plat::WaitResult::Signaled);
    return p;
  }
};

bool allZero(const plat::NamedMapping& m) {
  auto* b = static_cast<const unsigned char*>(m.data());
  for (size_t i = 0; i < m.size(); ++i)
    if (b[i]) return false;
  return true;
}

}  // namespace

TEST_F(NamedMappingTest, TwoProcessesShareTheBytes) {
  const std::string n = name("HDTOSHM0");
  const size_t size = 0xA80000;
  const char text[] = "written by the creator";
  {
    plat::NamedMapping m;
    ASSERT_TRUE(m.open(n, size)) << m.error();
    EXPECT_FALSE(m.alreadyExisted());
    EXPECT_TRUE(allZero(m));
    std::memcpy(m.data(), text, sizeof text);
    // The helper finds it existing, sees the text and answers.
    EXPECT_EQ(run({"map", n, std::to_string(size), text}).exitCode(), 1);
    EXPECT_STREQ(static_cast<char*>(m.data()) + kReplyOffset, kReply);
  }
  // Closed by all: the next opener creates it afresh.
  EXPECT_EQ(run({"map", n, std::to_string(size), text}).exitCode(), 0);
}

TEST_F(NamedMappingTest, LeftoversOfAKilledProcessDoNotCarryOver) {
  // The killed creator leaves its memory (small and filled) and its lock
  // file; the next run asks for more and must get fresh zeros throughout.
  const std::string n = name("HDTOKELVO_mapping");
  plat::Process crashed = run({"map-crash", n, "4096"});
  EXPECT_EQ(crashed.signal(), SIGKILL);
  plat::NamedMapping m;
  ASSERT_TRUE(m.open(n, 1 << 20)) << m.error();
  EXPECT_FALSE(m.alreadyExisted());
  EXPECT_TRUE(allZero(m));

  // Asking again with the old, smaller size keeps working too.
  plat::NamedMapping small;
  ASSERT_TRUE(small.open(n, 4096));
  EXPECT_TRUE(small.alreadyExisted());
}

TEST_F(NamedMappingTest, LaterOpenerMayAskForMore) {
  const std::string n = name("grow");
  plat::NamedMapping a, b;
  ASSERT_TRUE(a.open(n, 128));
  static_cast<char*>(a.data())[5] = 42;
  ASSERT_TRUE(b.open(n, 1 << 16));
  EXPECT_TRUE(b.alreadyExisted());
  auto* bb = static_cast<char*>(b.data());
  EXPECT_EQ(bb[5], 42);
  bb[(1 << 16) - 1] = 1;  // inside the grown part: must not fault
}

TEST_F(NamedMappingTest, RefusesEmptyNameAndZeroSize) {
  plat::NamedMapping m;
  EXPECT_FALSE(m.open("", 128));
  EXPECT_FALSE(m.open(name("zero"), 0));
  EXPECT_FALSE(m.isOpen());
  EXPECT_FALSE(m.error().empty());
}
