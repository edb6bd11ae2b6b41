/*
 * Loads two shared libraries that each contain the job error routines and checks that a failure
 * recorded in one changes neither the other's word nor the test program's own.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "probecommon/job_error.h"

namespace {

struct Image {
  void* handle = nullptr;
  int32_t (*record)(int32_t) = nullptr;
  int32_t (*result)() = nullptr;

  explicit Image(const char* path) {
    // RTLD_LOCAL keeps the library's symbols out of later lookups by other images. dlopen returns
    // the same handle for a file already loaded, so the two paths must name separate files.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    record = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(handle, "ImageRecordFailure"));
    result = reinterpret_cast<int32_t (*)()>(dlsym(handle, "ImageJobResult"));
  }
  ~Image() {
    if (handle) dlclose(handle);
  }
};

TEST(JobWordImage, FailureInOneImageLeavesTheOtherUntouched) {
  ClearJobError();
  Image a(JOB_WORD_IMAGE_A);
  Image b(JOB_WORD_IMAGE_B);
  ASSERT_NE(a.handle, nullptr) << dlerror();
  ASSERT_NE(b.handle, nullptr) << dlerror();
  ASSERT_NE(a.record, nullptr);
  ASSERT_NE(b.result, nullptr);

  // The common routines export nothing: no image can bind another's word.
  EXPECT_EQ(dlsym(a.handle, "_Z11SetJobErrori"), nullptr);

  EXPECT_EQ(a.result(), 1);
  EXPECT_EQ(b.result(), 1);
  EXPECT_EQ(a.record(-6), -6);
  EXPECT_EQ(a.result(), -6);
  EXPECT_EQ(b.result(), 1);
  EXPECT_EQ(GetJobResult(), 1);

  EXPECT_EQ(b.record(-3), -3);
  EXPECT_EQ(b.result(), -3);
  EXPECT_EQ(a.result(), -6);

  SetErrorBadStream();
  EXPECT_EQ(GetJobResult(), -8);
  EXPECT_EQ(a.result(), -6);
  EXPECT_EQ(b.result(), -3);
  ClearJobError();
}

}  // namespace
