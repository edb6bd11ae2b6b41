/*
 * Starts child programs and follows them to their end through a movable handle that owns at most
 * one child. startCommandLine() splits a line into words and hands them to start(), which resolves
 * the program, spawns it and keeps its process id and, where the kernel gives one, a pidfd.
 * ended(), wait() and release() learn of the end through reap(), which collects the exit status
 * once and records it. A child still running when its handle lets go moves to a process-wide list,
 * which later calls of release() clear out.
 */
#include "plat/process.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "plat/clock.h"
#include "plat/system.h"

extern char** environ;

namespace plat {

// Words are split at spaces and tabs outside quotes. A quote starts a word even when nothing
// follows, so "" yields an empty argument, and a quote left open runs to the end of the line.
std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      char c = line[i];
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        // Backslashes are special only right before a quote: each pair gives one backslash, and an
        // odd one left over makes the quote literal. Three and a quote give one backslash and a
        // quote character; two and a quote give one backslash, and the quote is left for the next
        // pass, where it opens or closes quoting.
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (c == '"') {
        // Inside quotes a doubled quote stands for one and quoting goes on, so "a""b" is the
        // single word a"b.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

namespace {

bool isProgramFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string findInFolder(const std::string& folder, const std::string& name, bool anyCase) {
  std::string exact = folder + "/" + name;
  if (isProgramFile(exact)) return exact;
  if (!anyCase) return {};
  DIR* d = opendir(folder.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0 && isProgramFile(folder + "/" + e->d_name)) {
      found = folder + "/" + e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

std::string findProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return isProgramFile(name) ? name : std::string();
  // The program's own folder comes first and ignores case; the PATH folders need the exact
  // spelling.
  std::string own = findInFolder(programFolder(), name, true);
  if (!own.empty()) return own;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty entry would mean the current folder; programs are not taken
    // from wherever the user happens to be.
    if (dir.empty()) continue;
    std::string hit = findInFolder(std::string(dir), name, false);
    if (!hit.empty()) return hit;
  }
  return {};
}

Process::~Process() { release(); }

Process::Process(Process&& o) noexcept { *this = std::move(o); }

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // The child held so far must be let go before its id is overwritten, or it would never be
    // reaped. The source ends up with pid_ -1, so its destructor has no child to release.
    release();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    reaped_ = std::exchange(o.reaped_, false);
    exitCode_ = std::exchange(o.exitCode_, -1);
    signal_ = std::exchange(o.signal_, 0);
    error_ = std::move(o.error_);
  }
  return *this;
}

namespace {

// Children whose handle went away while they ran. They are reaped at the
// next start or release of a handle: a waiting thread would do it sooner,
// but its code could vanish with a module that is unloaded meanwhile.
std::mutex orphanLock;
std::vector<pid_t> orphans;

void reapOrphans() {
  std::lock_guard<std::mutex> g(orphanLock);
  // waitpid() gives 0 for a child that still runs, which stays listed. ECHILD means it was
  // collected elsewhere; its id must go too, because the system may use it again.
  std::erase_if(orphans, [](pid_t pid) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

}  // namespace

void Process::release() {
  if (pid_ > 0 && !reaped_ && !reap(false)) {
    std::lock_guard<std::mutex> g(orphanLock);
    orphans.push_back(pid_);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
  reaped_ = false;
  reapOrphans();
}

bool Process::start(const std::string& program, const std::vector<std::string>& args) {
  release();
  exitCode_ = -1;
  signal_ = 0;
  error_.clear();
  std::string path = findProgram(program);
  if (path.empty()) {
    error_ = "program not found: " + program;
    return false;
  }
  std::vector<char*> argv;
  // argv[0] is the name as the caller wrote it, while the spawn uses the resolved path. The
  // pointers borrow from program and args, which outlive the spawn.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  // The child keeps only descriptors 0, 1 and 2. The empty mask set below stops it from inheriting
  // signals blocked in the calling thread.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    error_ = "cannot start " + path + ": " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // -1: waits poll instead
  return true;
}

bool Process::startCommandLine(std::string_view commandLine) {
  std::vector<std::string> words = splitCommandLine(commandLine);
  if (words.empty()) {
    error_ = "empty command line";
    return false;
  }
  std::string program = std::move(words.front());
  words.erase(words.begin());
  return start(program, words);
}

bool Process::reap(bool block) {
  if (reaped_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // Set even when waitpid() failed, so that no later call waits for or signals an id that may have
  // passed to another process. exitCode_ stays -1 unless the child exited by itself; a child ended
  // by a signal sets signal_ instead.
  reaped_ = true;
  if (r < 0) return true;  // reaped elsewhere; nothing more to learn
  if (WIFEXITED(status))
    exitCode_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    signal_ = WTERMSIG(status);
  return true;
}

bool Process::ended() { return pid_ <= 0 || reap(false); }

WaitResult Process::wait(uint32_t timeoutMs) {
  if (pid_ <= 0 || reaped_) return WaitResult::Signaled;
  if (timeoutMs == kInfinite) {
    reap(true);
    return WaitResult::Signaled;
  }
  const uint64_t start = monotonicMs();
  uint32_t step = 1;
  for (;;) {
    if (reap(false)) return WaitResult::Signaled;
    uint64_t spent = monotonicMs() - start;
    if (spent >= timeoutMs) return WaitResult::TimedOut;
    uint64_t left = timeoutMs - spent;
    // The pidfd becomes readable when the child ends, so poll() returns early and the next pass
    // reaps it. Slices of at most 1000 ms also keep the cast to int in range for long timeouts.
    // Without a pidfd the sleeps grow from 1 to 10 ms.
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<uint64_t>(left, 1000)));
    } else {
      sleepMs(static_cast<uint32_t>(std::min<uint64_t>(left, step)));
      if (step < 10) ++step;
    }
  }
}

// Only sends the signal; the ended child still has to be collected by ended(), wait() or
// release().
bool Process::terminate() {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  // The child is not reaped yet, so its id cannot belong to anyone else.
  return kill(pid_, SIGKILL) == 0 || errno == ESRCH;
}

}  // namespace plat
