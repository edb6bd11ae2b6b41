#pragma once
// Child processes. Arguments go to the program as they are: no shell sees
// them. The child gets this process's environment and current folder and
// none of its open files except standard input, output and error.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/event.h"

namespace plat {

// Splits a command line the way the system's programs build them: blanks
// separate arguments, double quotes group them ("" inside quotes is one
// quote), and backslashes are literal unless they precede a quote.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// Where a program name leads: a name with a '/' is a path; a bare name is
// looked for in the program's own folder (also ignoring case, as the
// system's names are written in mixed case), then along PATH. Empty when
// not found.
std::string findProgram(const std::string& name);

class Process {
 public:
  Process() = default;
  // A child still running is left to run (it is reaped later, when this
  // process starts or lets go of another child).
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` (see findProgram) with args after it; the child's
  // first argument is `program` as given. False with error() set.
  bool start(const std::string& program, const std::vector<std::string>& args = {});
  // Starts the command line's first word with the rest as its arguments.
  bool startCommandLine(std::string_view commandLine);

  bool started() const { return pid_ > 0; }
  pid_t id() const { return pid_; }

  // Signaled once the process has ended (at once when it already has).
  WaitResult wait(uint32_t timeoutMs = kInfinite);
  bool ended();  // without waiting
  // After the end: the exit status (0..255), or -1 when a signal ended it.
  int exitCode() const { return exitCode_; }
  int signal() const { return signal_; }  // the signal that ended it, or 0

  // Kills the process (it cannot refuse); true when it is gone or going.
  bool terminate();

  const std::string& error() const { return error_; }

 private:
  bool reap(bool block);
  void release();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
  int signal_ = 0;
  std::string error_;
};

}  // namespace plat
