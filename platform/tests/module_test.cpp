/*
 * Checks that libraries asked for by Windows names are found, loaded and unloaded on Linux, using
 * fixture libraries in the program's folder and a subfolder of it. A name is mapped to a file
 * name, the file is loaded, its attach function may refuse, and entries are then looked up by
 * name. Probes with RTLD_NOLOAD ask the dynamic linker whether a library is still mapped, so they
 * hold only if no handle to it was left open.
 */
#include "plat/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "plat/system.h"

namespace fs = std::filesystem;

namespace {

const std::string kSubfolder = "plat_module_fixtures";

// A .dll ending becomes .so whatever its case here, a bare name gains .so, and other endings stay.
// A trailing dot means "no extension" and is dropped. Only the last component counts: the dot in
// "v1.2\engine" is the folder's, so the name still gains .so. Backslashes turn into slashes, but a
// drive letter stays.
TEST(ModuleFileName, MapsWindowsNames) {
  struct {
    const char* windows;
    const char* linux;
  } cases[] = {
      {"mpegengine.dll", "mpegengine.so"},
      {"RvxCore.DLL", "RvxCore.so"},
      {"BoardProbe", "BoardProbe.so"},
      {"kelvoalpha.Dll", "kelvoalpha.so"},
      {"already.so", "already.so"},
      {"codec.ax", "codec.ax"},
      {"exact.", "exact"},
      {"v1.2\\engine", "v1.2/engine.so"},
      {"C:\\Korva\\RvxCore.DLL", "C:/Korva/RvxCore.so"},
      {"/opt/tarnwick/kvscore.dll", "/opt/tarnwick/kvscore.so"},
      {"sub/dir.d/name", "sub/dir.d/name.so"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::moduleFileName(c.windows), c.linux) << c.windows;
}

TEST(Module, LoadsByWindowsNameFromTheProgramFolderAndResolvesEntries) {
  for (const std::string& name :
       {std::string("PlatModuleFixture.dll"), std::string("PlatModuleFixture"),
        plat::programFolder() + "/PlatModuleFixture.dll"}) {
    SCOPED_TRACE(name);
    plat::Module m;
    ASSERT_TRUE(m.load(name)) << m.error();
    auto answer = m.entry<int (*)()>("fixture_answer");
    ASSERT_NE(answer, nullptr) << m.error();
    EXPECT_EQ(answer(), 42);
  }
}

TEST(Module, DecoratedEntryNamesFindThePlainExport) {
  plat::Module m("PlatModuleFixture.dll");
  ASSERT_TRUE(m.loaded()) << m.error();
  // 32-bit Windows decorates a stdcall function as _name@bytes, here 4 for one int. The lookup
  // must reduce this to fixture_scale, which triples its argument.
  auto scale = m.entry<int (*)(int)>("_fixture_scale@4");
  ASSERT_NE(scale, nullptr) << m.error();
  EXPECT_EQ(scale(5), 15);
  EXPECT_EQ(m.entry("_fixture_missing@4"), nullptr);
  EXPECT_EQ(m.entry("fixture_scale@4"), nullptr);  // not the decorated form
}

TEST(Module, MissingFileOrEntryGivesAClearError) {
  std::string error;
  EXPECT_EQ(plat::loadModule("NoSuchModule.dll", &error), nullptr);
  EXPECT_NE(error.find("NoSuchModule.dll"), std::string::npos) << error;
  EXPECT_NE(error.find("not found"), std::string::npos) << error;
  EXPECT_EQ(plat::loadModule("", &error), nullptr);

  plat::ModuleHandle h = plat::loadModule("PlatModuleFixture.dll", &error);
  ASSERT_NE(h, nullptr) << error;
  // Cleared so that the text checked next can only come from moduleEntry.
  error.clear();
  EXPECT_EQ(plat::moduleEntry(h, "HdToMp2Ext", &error), nullptr);
  EXPECT_NE(error.find("HdToMp2Ext"), std::string::npos) << error;
  // A raw handle has to be unloaded by hand; a Module releases its own when it goes out of scope.
  plat::unloadModule(h);

  plat::Module m;
  EXPECT_EQ(m.entry("fixture_answer"), nullptr);
  EXPECT_FALSE(m.error().empty());
}

TEST(Module, AFileThatIsNoLibraryFailsWithTheLoadersReason) {
  fs::path bad = fs::path(::testing::TempDir()) / "PlatNotALibrary.so";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the load reads it.
  std::ofstream(bad) << "this is not an ELF file\n";
  plat::Module m;
  EXPECT_FALSE(m.load(bad.string()));
  EXPECT_NE(m.error().find("cannot load"), std::string::npos) << m.error();
  fs::remove(bad);
}

TEST(Module, UnloadReleasesTheLibrary) {
  const std::string full = plat::programFolder() + "/" + kSubfolder + "/PlatNeighbourFixture.so";
  {
    plat::Module m(full);
    ASSERT_TRUE(m.loaded()) << m.error();
    // RTLD_NOLOAD gives a handle only for a library that is already mapped. That handle is one
    // more reference, so without the dlclose the library would outlive the block and the last
    // check would fail.
    void* probe = dlopen(full.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(probe, nullptr);
    if (probe) dlclose(probe);
    // The move hands the library over and empties m, so just one of the two objects unloads it at
    // the end of the block.
    plat::Module moved = std::move(m);
    EXPECT_FALSE(m.loaded());
    EXPECT_TRUE(moved.loaded());
  }
  EXPECT_EQ(dlopen(full.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// A library outside the program's folder finds its neighbours, but the
// program's folder still comes first.
TEST(Module, LibraryLooksInTheProgramFolderThenItsOwn) {
  plat::Module loader(plat::programFolder() + "/" + kSubfolder + "/PlatLoaderFixture.dll");
  ASSERT_TRUE(loader.loaded()) << loader.error();
  auto call = loader.entry<int (*)(const char*, const char*)>("loader_call");
  ASSERT_NE(call, nullptr);
  // The bare name is resolved for the calling library, whose own folder holds the neighbour; the
  // program's folder does not.
  EXPECT_EQ(call("PlatNeighbourFixture.dll", "neighbour_value"), 7);
  EXPECT_EQ(call("PlatModuleFixture.dll", "fixture_answer"), 42);  // not the decoy's 13
  EXPECT_EQ(call("PlatNeighbourFixture.dll", "missing_entry"), -1);

  // The program itself does not look in the loader's folder.
  plat::Module m;
  EXPECT_FALSE(m.load("PlatNeighbourFixture.dll"));
}

// A module's attach function is called once after the load; an answer of 0
// unloads it again and fails the load with a reason. Only the module's own
// attach function counts, not one of a library it links.
TEST(Module, AttachFunctionCanRefuseTheLoad) {
  {
    plat::Module m("PlatAttachingFixture.dll");
    ASSERT_TRUE(m.loaded()) << m.error();
    auto calls = m.entry<int (*)()>("fixture_attach_calls");
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls(), 1);
  }

  std::string error;
  EXPECT_EQ(plat::loadModule("PlatRefusingFixture.dll", &error), nullptr);
  EXPECT_NE(error.find("PlatRefusingFixture.so"), std::string::npos) << error;
  EXPECT_NE(error.find("refused to load"), std::string::npos) << error;
  const std::string full = plat::programFolder() + "/PlatRefusingFixture.so";
  EXPECT_EQ(dlopen(full.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

  plat::Module m;
  EXPECT_FALSE(m.load("PlatRefusingFixture"));
  EXPECT_NE(m.error().find("refused to load"), std::string::npos) << m.error();

  // dlsym on a handle also searches the libraries it depends on, so a plain lookup would find the
  // refusing attach function of the linked library and fail this load.
  plat::Module linking("PlatLinksRefusingFixture.dll");
  ASSERT_TRUE(linking.loaded()) << linking.error();
  auto answer = linking.entry<int (*)()>("fixture_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 7);
}

}  // namespace
