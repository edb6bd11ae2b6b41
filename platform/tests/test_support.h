#pragma once
// Shared set-up of the platform tests: a private runtime folder for named
// objects, names no other test process uses, and the helper program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "plat/system.h"

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::string(HDTK_BINARY_DIR) + "/plat-runtime-" + std::to_string(getpid());
    std::filesystem::create_directories(root_);
    setenv("HDTK_RUNTIME_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HDTK_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string name(const char* what) const {
    return std::string(what) + "-" + std::to_string(getpid());
  }
  static std::string helper() { return plat::programFolder() + "/plat_test_helper"; }

  std::string root_;
};
