#include "common/job_timeline.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "." + std::to_string(getpid())))
      .string();
}

// Spans of a thread that has ended by the job's end are written under the
// thread's name, with start and end in order and the processor time spent
// in them (-1 for a span recorded without one); spans of the job before
// are not carried into the next record.
TEST(JobTimeline, WritesEachThreadsSpansOfTheJob) {
  const std::string path = TempPath("hdtk_timeline");
  setenv("HDTK_TIMELINE", path.c_str(), 1);
  job_timeline::BeginJob();
  { job_timeline::Span stale("stale"); }
  job_timeline::EndJob();
  job_timeline::BeginJob();
  std::thread worker([] {
    job_timeline::NameThread("worker");
    job_timeline::Span busy("busy");
    // Some processor time, more than the clock's step.
    const int64_t from = job_timeline::ThreadCpuUs();
    while (job_timeline::ThreadCpuUs() - from < 2000) {
    }
  });
  worker.join();
  { job_timeline::Span skipped(nullptr); }
  const int64_t now = job_timeline::NowUs();
  job_timeline::Record("wait", now, now + 5);
  job_timeline::EndJob();
  unsetenv("HDTK_TIMELINE");

  const std::vector<std::string> lines = Lines(path);
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), 2u);
  std::string thread, what;
  long long start = -1, end = -1, cpu = 0;
  std::istringstream(lines[0]) >> thread >> what >> start >> end >> cpu;
  EXPECT_EQ(thread.rfind("worker.", 0), 0u) << lines[0];
  EXPECT_EQ(what, "busy");
  EXPECT_GE(start, 0);
  EXPECT_LE(start, end);
  EXPECT_GE(cpu, 2000) << lines[0];
  EXPECT_LE(cpu, end - start + 1000) << lines[0];
  std::istringstream(lines[1]) >> thread >> what >> start >> end >> cpu;
  EXPECT_EQ(thread.rfind("thread.", 0), 0u) << lines[1];
  EXPECT_EQ(what, "wait");
  EXPECT_EQ(end - start, 5);
  EXPECT_EQ(cpu, -1);
}

TEST(JobTimeline, RecordsNothingWithoutTheVariable) {
  unsetenv("HDTK_TIMELINE");
  job_timeline::BeginJob();
  EXPECT_FALSE(job_timeline::On());
  { job_timeline::Span busy("busy"); }
  job_timeline::EndJob();
  EXPECT_FALSE(job_timeline::On());
}

}  // namespace
