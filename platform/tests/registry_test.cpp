/*
 * Runs the registry against real files in a temporary folder and checks that keys and values
 * survive storage, naming rules, deletion, damage and competing writers. Each test gets an empty
 * folder through HDTK_REGISTRY_DIR, where a root has its own text file closed by a checksum line.
 * Calls go through RegKey handles, and the results are judged by reading back through the same or
 * another handle or by looking at the files. The last two tests fork children that write to the
 * file the parent reads, so a handle has to see changes made by another process.
 */
#include "plat/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "../src/registry_tree.h"

namespace fs = std::filesystem;
using plat::RegKey;
using plat::RegStatus;
using plat::RegType;
using plat::RegValue;

namespace {

constexpr const char* kSettings = "Software\\Tarnwick\\HDTOKELVO";

// Binary mode keeps the bytes as they are, so damaged text can be compared exactly. A missing file
// reads as an empty string.
std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeAll(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

std::vector<fs::path> filesWith(const fs::path& dir, const std::string& part) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path());
  return out;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "hdtk-registry-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    setenv("HDTK_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HDTK_REGISTRY_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Makes the key on first use and opens it afterwards, so tests call it again for a second handle
  // or after the file was lost.
  RegKey settings() {
    RegKey key;
    EXPECT_EQ(RegKey::create(plat::HKCU, kSettings, key), RegStatus::Ok);
    return key;
  }
  fs::path dir_;
};

TEST_F(Registry, ValuesOfEveryTypeRoundTripThroughTheFile) {
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  // Data is a std::string with a given length because some cases contain NUL bytes. ShortDword
  // must come back with its 2 bytes, not padded to 4. The name with controls is split after \x01
  // since the following c is a hex digit and would be taken into the escape.
  struct Case {
    const char* name;
    RegType type;
    std::string data;
  } cases[] = {
      {"", RegType::String, "default value"},
      {"Empty", RegType::String, ""},
      {"Quotes \"and\\ slashes", RegType::String, "C:\\Video\\\"x\"\n\r\t end"},
      {"Utf8", RegType::String, "Vid\xc3\xa9os \xe2\x82\xac"},
      {"WithNul", RegType::String, std::string("a\0b", 3)},
      {"Expand", RegType::ExpandString, "%HOME%/Videos"},
      {"DwordZero", RegType::Dword, std::string(4, '\0')},
      {"DwordMax", RegType::Dword, std::string(4, '\xff')},
      {"ShortDword", RegType::Dword, "\x01\x02"},
      {"Binary", RegType::Binary, allBytes},
      {"EmptyBinary", RegType::Binary, ""},
      {"MultiSz", static_cast<RegType>(7), std::string("a\0b\0\0", 5)},
      {"Name\nwith\x01"
       "controls",
       RegType::Binary, "x"},
  };
  RegKey key = settings();
  for (const Case& c : cases)
    ASSERT_EQ(key.setValue(c.name, c.type, c.data.data(), c.data.size()), RegStatus::Ok) << c.name;
  for (const Case& c : cases) {
    RegValue v;
    ASSERT_EQ(key.getValue(c.name, v), RegStatus::Ok) << c.name;
    EXPECT_EQ(v.type, c.type) << c.name;
    EXPECT_EQ(std::string(v.data.begin(), v.data.end()), c.data) << c.name;
    EXPECT_EQ(v.name, c.name);
  }
  // The text form holds one line per value and no stray control bytes.
  std::string text = readAll(plat::regFilePath(plat::HKCU));
  // Line breaks inside names and data must therefore be stored in another form. Bytes from 0x80
  // up, as in UTF-8, pass, which needs the unsigned type: as negative chars they would fail the
  // comparison.
  for (unsigned char ch : text) EXPECT_TRUE(ch == '\n' || ch >= 0x20) << int(ch);

  uint32_t d = 0;
  ASSERT_EQ(key.setDword("Width", 0x12345678u), RegStatus::Ok);
  ASSERT_EQ(key.getDword("Width", d), RegStatus::Ok);
  EXPECT_EQ(d, 0x12345678u);
  std::string s;
  ASSERT_EQ(key.getString("Expand", s), RegStatus::Ok);
  EXPECT_EQ(s, "%HOME%/Videos");
  std::vector<uint8_t> b;
  ASSERT_EQ(key.getBinary("Binary", b), RegStatus::Ok);
  EXPECT_EQ(b.size(), 256u);
  // Overwriting may change the type.
  ASSERT_EQ(key.setString("Width", "wide"), RegStatus::Ok);
  EXPECT_EQ(key.getDword("Width", d), RegStatus::WrongType);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheCaseTheyWereMadeWith) {
  RegKey key = settings();
  ASSERT_EQ(key.setDword("TargetMode", 3), RegStatus::Ok);
  RegKey again;
  ASSERT_EQ(RegKey::open(plat::HKCU, "SOFTWARE\\tarnwick\\hdtokelvo", again), RegStatus::Ok);
  // The path comes back as first created, not as spelled in this open.
  EXPECT_EQ(again.path(), kSettings);
  uint32_t d = 0;
  ASSERT_EQ(again.getDword("targetmode", d), RegStatus::Ok);
  EXPECT_EQ(d, 3u);
  ASSERT_EQ(again.setDword("TARGETMODE", 4), RegStatus::Ok);  // same value, not a second one
  std::vector<RegValue> values;
  ASSERT_EQ(key.values(values), RegStatus::Ok);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "TargetMode");
  RegKey sw;
  ASSERT_EQ(RegKey::open(plat::HKCU, "software", sw), RegStatus::Ok);
  std::vector<std::string> names;
  ASSERT_EQ(sw.subkeys(names), RegStatus::Ok);
  EXPECT_EQ(names, std::vector<std::string>{"Tarnwick"});
}

TEST_F(Registry, EnumeratesDirectSubkeysSortedAndValuesInOrderSet) {
  const char* clsids[] = {"{5A7438BD-3CFA-4A62-840C-B10B4FD08470}", "{0aaa}", "{Zed}", "{b b}"};
  for (const char* c : clsids) {
    RegKey k;
    ASSERT_EQ(RegKey::create(plat::HKCR, std::string("CLSID\\") + c + "\\InprocServer32", k),
              RegStatus::Ok);
    ASSERT_EQ(k.setString("", "/opt/x.so"), RegStatus::Ok);
  }
  RegKey root, clsid;
  ASSERT_EQ(RegKey::open(plat::HKCR, "", root), RegStatus::Ok);
  ASSERT_EQ(RegKey::open(plat::HKCR, "CLSID", clsid), RegStatus::Ok);
  std::vector<std::string> names;
  ASSERT_EQ(root.subkeys(names), RegStatus::Ok);
  EXPECT_EQ(names, std::vector<std::string>{"CLSID"});
  // The order ignores case: by plain bytes Z (0x5A) would come before b (0x62). Since names still
  // holds CLSID, the call must also replace the old content.
  ASSERT_EQ(clsid.subkeys(names), RegStatus::Ok);
  EXPECT_EQ(names, (std::vector<std::string>{"{0aaa}", "{5A7438BD-3CFA-4A62-840C-B10B4FD08470}",
                                             "{b b}", "{Zed}"}));

  RegKey key = settings();
  for (const char* n : {"Zeta", "alpha", "Mid"}) ASSERT_EQ(key.setDword(n, 1), RegStatus::Ok);
  ASSERT_EQ(key.setDword("alpha", 2), RegStatus::Ok);  // rewriting keeps its place
  std::vector<RegValue> values;
  ASSERT_EQ(key.values(values), RegStatus::Ok);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "Zeta");
  EXPECT_EQ(values[1].name, "alpha");
  EXPECT_EQ(values[1].data[0], 2);
  EXPECT_EQ(values[2].name, "Mid");
}

TEST_F(Registry, DeletesValuesAndKeysWithoutSubkeys) {
  const std::string cls = "CLSID\\{5A7438BD-3CFA-4A62-840C-B10B4FD08470}";
  RegKey server, keep;
  ASSERT_EQ(RegKey::create(plat::HKCR, cls + "\\InprocServer32", server), RegStatus::Ok);
  ASSERT_EQ(server.setString("ThreadingModel", "Both"), RegStatus::Ok);
  ASSERT_EQ(RegKey::create(plat::HKCR, "CLSID\\{other}", keep), RegStatus::Ok);

  // Deleting ignores case as well, so the second call finds nothing even with the original
  // spelling.
  EXPECT_EQ(server.deleteValue("threadingmodel"), RegStatus::Ok);
  EXPECT_EQ(server.deleteValue("ThreadingModel"), RegStatus::NotFound);
  // A key goes only after its subkeys, so the order here is refuse, delete the child, delete the
  // key, find nothing.
  EXPECT_EQ(plat::regDeleteKey(plat::HKCR, cls), RegStatus::HasSubkeys);
  EXPECT_EQ(plat::regDeleteKey(plat::HKCR, cls + "\\InprocServer32"), RegStatus::Ok);
  EXPECT_EQ(plat::regDeleteKey(plat::HKCR, cls), RegStatus::Ok);
  EXPECT_EQ(plat::regDeleteKey(plat::HKCR, cls), RegStatus::NotFound);

  // A handle on a deleted key neither reads nor brings the key back.
  EXPECT_EQ(server.setDword("x", 1), RegStatus::NotFound);
  uint32_t d;
  EXPECT_EQ(server.getDword("x", d), RegStatus::NotFound);
  RegKey probe;
  EXPECT_EQ(RegKey::open(plat::HKCR, cls, probe), RegStatus::NotFound);
  EXPECT_FALSE(probe.isOpen());
  std::vector<std::string> names;
  RegKey clsid;
  ASSERT_EQ(RegKey::open(plat::HKCR, "CLSID", clsid), RegStatus::Ok);
  ASSERT_EQ(clsid.subkeys(names), RegStatus::Ok);
  EXPECT_EQ(names, std::vector<std::string>{"{other}"});
}

TEST_F(Registry, ReportsMissingWrongTypeAndMalformedNames) {
  RegKey key = settings();
  ASSERT_EQ(key.setString("TargetFolder", "/videos"), RegStatus::Ok);
  uint32_t d;
  std::string s;
  std::vector<uint8_t> b;
  EXPECT_EQ(key.getDword("Missing", d), RegStatus::NotFound);
  EXPECT_EQ(key.getDword("TargetFolder", d), RegStatus::WrongType);
  EXPECT_EQ(key.getBinary("TargetFolder", b), RegStatus::WrongType);
  ASSERT_EQ(key.setDword("Count", 1), RegStatus::Ok);
  EXPECT_EQ(key.getString("Count", s), RegStatus::WrongType);

  RegKey k;
  // A separator at the start, at the end or doubled would mean an empty key name. These must be
  // told apart from a key that is merely missing, hence InvalidArgument and not NotFound.
  for (const char* bad : {"\\Software", "Software\\", "Software\\\\Tarnwick", "a\nb"}) {
    EXPECT_EQ(RegKey::open(plat::HKCU, bad, k), RegStatus::InvalidArgument) << bad;
    EXPECT_EQ(RegKey::create(plat::HKCU, bad, k), RegStatus::InvalidArgument) << bad;
  }
  EXPECT_EQ(RegKey::create(plat::HKCU, std::string(256, 'k'), k), RegStatus::InvalidArgument);
  EXPECT_EQ(RegKey::open(plat::HKCU, "Software\\Nobody", k), RegStatus::NotFound);
  EXPECT_EQ(plat::regDeleteKey(plat::HKCU, ""), RegStatus::InvalidArgument);
  // A handle that was never opened answers InvalidArgument, unlike one whose key was deleted,
  // which answers NotFound.
  RegKey closed;
  EXPECT_EQ(closed.setDword("x", 1), RegStatus::InvalidArgument);
}

TEST_F(Registry, CreateTellsWhetherTheKeyWasNew) {
  RegKey k;
  bool created = false;
  ASSERT_EQ(RegKey::create(plat::HKCU, "Software\\Tarnwick\\Modrask\\jqxZMRT", k, &created),
            RegStatus::Ok);
  EXPECT_TRUE(created);
  // The flag is still true from the call before, so it must be written even when nothing was
  // created.
  ASSERT_EQ(RegKey::create(plat::HKCU, "software\\tarnwick\\modrask\\JQXZMRT", k, &created),
            RegStatus::Ok);
  EXPECT_FALSE(created);
  EXPECT_EQ(k.path(), "Software\\Tarnwick\\Modrask\\jqxZMRT");
  // Parents made on the way were new, but asking for one is not.
  ASSERT_EQ(RegKey::create(plat::HKCU, "Software\\Tarnwick", k, &created), RegStatus::Ok);
  EXPECT_FALSE(created);
}

TEST_F(Registry, EachRootIsItsOwnFileInTheRelocatedFolder) {
  RegKey cu, lm, cr;
  ASSERT_EQ(RegKey::create(plat::HKCU, kSettings, cu), RegStatus::Ok);
  ASSERT_EQ(RegKey::create(plat::HKLM, kSettings, lm), RegStatus::Ok);
  ASSERT_EQ(cu.setString("Module", "user"), RegStatus::Ok);
  ASSERT_EQ(lm.setString("Module", "/opt/HdToKelvoW"), RegStatus::Ok);
  std::string s;
  ASSERT_EQ(cu.getString("Module", s), RegStatus::Ok);
  EXPECT_EQ(s, "user");
  EXPECT_EQ(RegKey::open(plat::HKCR, kSettings, cr), RegStatus::NotFound);
  EXPECT_EQ(fs::path(plat::regFilePath(plat::HKCU)).parent_path(), dir_);
  EXPECT_EQ(fs::path(plat::regFilePath(plat::HKLM)).parent_path(), dir_);
  EXPECT_TRUE(fs::exists(plat::regFilePath(plat::HKCU)));
  EXPECT_TRUE(fs::exists(plat::regFilePath(plat::HKLM)));
  EXPECT_FALSE(fs::exists(plat::regFilePath(plat::HKCR)));

  // Without the relocation the user root follows XDG_CONFIG_HOME.
  unsetenv("HDTK_REGISTRY_DIR");
  const char* oldXdg = getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv; later oldXdg serves only
  // as a null test.
  std::string saved = oldXdg ? oldXdg : "";
  setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  EXPECT_EQ(plat::regFilePath(plat::HKCU), (dir_ / "tarnwick" / "hkcu.reg").string());
  // The subfolder does not exist yet, so creating the key has to make it.
  ASSERT_EQ(RegKey::create(plat::HKCU, kSettings, cu), RegStatus::Ok);
  ASSERT_EQ(cu.setDword("x", 1), RegStatus::Ok);
  EXPECT_TRUE(fs::exists(dir_ / "tarnwick" / "hkcu.reg"));
  if (oldXdg)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

// Damage of every kind is caught, reported, and the damaged bytes are kept
// aside; the other roots are left alone.
TEST_F(Registry, DamagedFileIsReportedAndKeptAside) {
  // Appends the closing line, the word end plus the CRC-32 of the body as 8 hex digits. With a
  // matching checksum the content itself has to be what gets rejected.
  auto withGoodCrc = [](std::string body) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", plat::regdetail::crc32(body));
    return body + "end " + crc + "\n";
  };
  // The function apply gets the healthy text and returns what is written in its place. Cutting 4
  // bytes takes the newline and the last 3 checksum digits.
  struct Damage {
    const char* what;
    std::function<std::string(const std::string&)> apply;
  } damages[] = {
      {"empty", [](const std::string&) { return std::string(); }},
      {"cut in the end line", [](const std::string& s) { return s.substr(0, s.size() - 4); }},
      {"cut mid-file", [](const std::string& s) { return s.substr(0, s.size() / 2); }},
      {"one digit changed",
       [](const std::string& s) {
         std::string t = s;
         // The prefix dword: has 6 characters, so offset 13 is the last of the 8 digits. The 5
         // becomes 7, which is still well-formed, so only the checksum can tell.
         t[t.find("dword:00000005") + 13] = '7';
         return t;
       }},
      {"junk after the end line", [](const std::string& s) { return s + "x\n"; }},
      {"not a registry file", [](const std::string&) { return std::string("hello\n"); }},
      {"bad line under a good checksum",
       [&](const std::string&) {
         return withGoodCrc("TARNWICK-REGISTRY 1\n[Software]\n\"a\"=dword:1\n");
       }},
      {"value twice under a good checksum",
       [&](const std::string&) {
         // The names a and A are the same value because case is ignored.
         return withGoodCrc("TARNWICK-REGISTRY 1\n[S]\n\"a\"=hex:\n\"A\"=hex:\n");
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    for (bool writeFirst : {false, true}) {
      RegKey key = settings(), machine;
      ASSERT_EQ(key.setDword("Quality", 5), RegStatus::Ok);
      ASSERT_EQ(key.setString("TargetFolder", "/videos"), RegStatus::Ok);
      ASSERT_EQ(RegKey::create(plat::HKLM, kSettings, machine), RegStatus::Ok);
      ASSERT_EQ(machine.setString("Module", "/opt/x"), RegStatus::Ok);

      const fs::path file = plat::regFilePath(plat::HKCU);
      const std::string damaged = d.apply(readAll(file));
      // The handle key was in use before this, so its next call must look at the file again and
      // not rely on what it knew.
      writeAll(file, damaged);

      if (writeFirst) {
        // The write is refused and not applied to a fresh file; the NotFound below confirms that
        // no key was made.
        EXPECT_EQ(key.setDword("Other", 1), RegStatus::Corrupt);
      } else {
        RegKey k;
        EXPECT_EQ(RegKey::open(plat::HKCU, kSettings, k), RegStatus::Corrupt);
      }
      auto aside = filesWith(dir_, "hkcu.reg.corrupt-");
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(readAll(aside[0]), damaged);
      EXPECT_FALSE(fs::exists(file));
      std::string s;
      EXPECT_EQ(machine.getString("Module", s), RegStatus::Ok);

      // Once moved aside the root starts empty and works again.
      RegKey k;
      EXPECT_EQ(RegKey::open(plat::HKCU, kSettings, k), RegStatus::NotFound);
      EXPECT_EQ(RegKey::create(plat::HKCU, kSettings, k), RegStatus::Ok);
      // Leaves no old copy behind, or the next round would count two.
      fs::remove(aside[0]);
    }
  }
}

// A child rewrites the settings in a loop and is killed at a random moment:
// the file must then hold one whole state, and the next writer must not be
// blocked by anything the child left behind.
TEST_F(Registry, SurvivesAWriterKilledMidWrite) {
  RegKey key = settings();
  // Shares the file with the settings but is never written by the children, so it shows that their
  // rewrites keep unrelated keys.
  RegKey other;
  ASSERT_EQ(RegKey::create(plat::HKCU, "Software\\Tarnwick\\Codec\\ZMRW", other), RegStatus::Ok);
  ASSERT_EQ(other.setDword("preset", 3), RegStatus::Ok);
  // The size draws out each write of the blob, which raises the chance that the kill lands inside
  // one.
  std::vector<uint8_t> blob(200000, 0);
  ASSERT_EQ(key.setDword("Counter", 0), RegStatus::Ok);
  ASSERT_EQ(key.setBinary("Blob", blob.data(), blob.size()), RegStatus::Ok);

  std::mt19937 rng(1234);
  for (int round = 0; round < 8; ++round) {
    // Through this pipe the child reports its first full round. Killed earlier, it could leave a
    // blob from the child before it, which would not fit the comparison with the counter.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      RegKey k;
      // Leaves with _exit so that the child does not run the parent's exit handlers or flush its
      // buffers; the codes 2 to 5 tell which step failed.
      if (RegKey::open(plat::HKCU, kSettings, k) != RegStatus::Ok) _exit(2);
      std::vector<uint8_t> b(200000);
      for (uint32_t i = 1;; ++i) {
        if (k.setDword("Counter", i) != RegStatus::Ok) _exit(3);
        std::fill(b.begin(), b.end(), static_cast<uint8_t>(i));
        if (k.setBinary("Blob", b.data(), b.size()) != RegStatus::Ok) _exit(4);
        if (i == 1) {
          char c = 1;
          if (write(ready[1], &c, 1) != 1) _exit(5);
        }
      }
    }
    // With the parent's write end closed, a child that dies early makes the read below return 0
    // instead of blocking for good.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "child never wrote";
    close(ready[0]);
    usleep(std::uniform_int_distribution<int>(0, 20000)(rng));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child failed with " << WEXITSTATUS(status);

    uint32_t counter = 0;
    std::vector<uint8_t> got;
    ASSERT_EQ(key.getDword("Counter", counter), RegStatus::Ok);
    ASSERT_EQ(key.getBinary("Blob", got), RegStatus::Ok);
    ASSERT_EQ(got.size(), blob.size());
    // The blob is filled with one byte value, so two values in it would mean mixed states. The
    // byte is the counter modulo 256: counter 300 goes with 44, or with 43 when the kill came
    // between the two writes.
    uint8_t first = got[0];
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [&](uint8_t x) { return x == first; }));
    // The counter is written before the blob of the same round.
    EXPECT_TRUE(first == static_cast<uint8_t>(counter) ||
                first == static_cast<uint8_t>(counter - 1))
        << counter << " " << int(first);
    uint32_t preset = 0;
    ASSERT_EQ(other.getDword("preset", preset), RegStatus::Ok);
    EXPECT_EQ(preset, 3u);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(key.setDword("Counter", counter), RegStatus::Ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_TRUE(filesWith(dir_, "corrupt").empty());
}

// Two processes writing different values into the same key at once both
// keep all of theirs.
TEST_F(Registry, ConcurrentWritersInTwoProcessesKeepBothValues) {
  // The key must exist before the fork, since the children only open it.
  settings();
  constexpr int kEach = 60;
  // A starting gate: nothing is ever written, and the read returns 0 once all write ends are
  // closed, which releases both children together.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pids[2];
  for (int w = 0; w < 2; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      // The child's own copy of the write end would keep its read waiting forever.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(2);  // wait for the parent to close it
      RegKey k;
      if (RegKey::open(plat::HKCU, kSettings, k) != RegStatus::Ok) _exit(3);
      for (int i = 0; i < kEach; ++i) {
        // The names A0 to A59 carry 0 to 59, and B0 to B59 carry 1000 to 1059.
        std::string name = std::string(w ? "B" : "A") + std::to_string(i);
        if (k.setDword(name, static_cast<uint32_t>(w * 1000 + i)) != RegStatus::Ok) _exit(4);
      }
      _exit(0);
    }
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  RegKey key = settings();
  std::vector<RegValue> values;
  ASSERT_EQ(key.values(values), RegStatus::Ok);
  // All 120 must be there. Writers that read the file, change it and store it without excluding
  // each other would drop values the other had just added.
  EXPECT_EQ(values.size(), 2u * kEach);
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kEach; ++i) {
      uint32_t d = 0;
      std::string name = std::string(w ? "B" : "A") + std::to_string(i);
      ASSERT_EQ(key.getDword(name, d), RegStatus::Ok) << name;
      EXPECT_EQ(d, static_cast<uint32_t>(w * 1000 + i));
    }
  }
}

}  // namespace
