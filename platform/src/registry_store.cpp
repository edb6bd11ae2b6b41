#include "registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace plat::regdetail {

namespace {

const char* fileName(RegRoot root) {
  switch (root) {
    case RegRoot::CurrentUser:
      return "hkcu.reg";
    case RegRoot::LocalMachine:
      return "hklm.reg";
    case RegRoot::ClassesRoot:
      return "hkcr.reg";
  }
  return "unknown.reg";
}

bool isUserRoot(RegRoot root) { return root == RegRoot::CurrentUser; }

std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return (v && v[0] == '/') ? std::string(v) : std::string();
}

std::string homeFolder() {
  std::string home = absoluteEnv("HOME");
  if (!home.empty()) return home;
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return ".";
}

std::string userFolder() {
  std::string base = absoluteEnv("XDG_CONFIG_HOME");
  if (base.empty()) base = homeFolder() + "/.config";
  return base + "/tarnwick";
}

// The machine folder is used when it exists (writing it may then need the
// rights of its owner, as on any shared machine) or can be made; a user
// without either keeps the machine roots in a folder of their own.
std::string machineFolder() {
  static const char kSystem[] = "/var/lib/tarnwick";
  struct stat st;
  if (stat(kSystem, &st) == 0 && S_ISDIR(st.st_mode)) return kSystem;
  if (access("/var/lib", W_OK) == 0) return kSystem;
  std::string base = absoluteEnv("XDG_DATA_HOME");
  if (base.empty()) base = homeFolder() + "/.local/share";
  return base + "/tarnwick/machine";
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool makeFolders(const std::string& folder, mode_t mode) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = folderOf(folder);
  if (parent != folder && !makeFolders(parent, mode | 0700)) return false;
  return mkdir(folder.c_str(), mode) == 0 || errno == EEXIST;
}

RegStatus readFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? RegStatus::NotFound : RegStatus::IoError;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return RegStatus::IoError;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return RegStatus::Ok;
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Temporary file beside the target, flushed, renamed over it, and the folder
// flushed so that the rename itself survives a power cut. Only the lock
// holder writes the temporary file, so one left by a killed writer is simply
// overwritten.
RegStatus writeAtomic(const std::string& path, const std::string& data, mode_t mode) {
  std::string tmp = path + ".tmp";
  struct stat old;
  if (stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return RegStatus::IoError;
  bool ok = fchmod(fd, mode) == 0 && writeAll(fd, data) && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return RegStatus::IoError;
  }
  int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return RegStatus::Ok;
}

// flock on "<file>.lock": released by the kernel when its holder dies, so a
// killed process never blocks the next one. The lock file is never removed
// (removing it would let two processes lock different files).
class FileLock {
 public:
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool acquire(const std::string& path, mode_t mode) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd_ < 0) return false;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
};

void keepAside(const std::string& path, const std::string& why) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tmv);
  std::string aside = path + ".corrupt-" + stamp;
  struct stat st;
  for (int n = 1; stat(aside.c_str(), &st) == 0; ++n)
    aside = path + ".corrupt-" + stamp + "-" + std::to_string(n);
  if (rename(path.c_str(), aside.c_str()) == 0)
    std::fprintf(stderr, "registry: %s is damaged (%s); kept as %s\n", path.c_str(), why.c_str(),
                 aside.c_str());
  else
    std::fprintf(stderr, "registry: %s is damaged (%s) and could not be moved aside: %s\n",
                 path.c_str(), why.c_str(), std::strerror(errno));
}

mode_t fileMode(RegRoot root) { return isUserRoot(root) ? 0600 : 0644; }
mode_t folderMode(RegRoot root) { return isUserRoot(root) ? 0700 : 0755; }

// Reads and parses the file while the caller holds the lock; a damaged file
// is moved aside.
RegStatus loadLocked(const std::string& path, Tree& tree) {
  std::string text, why;
  RegStatus st = readFile(path, text);
  if (st == RegStatus::NotFound) {
    tree = Tree();
    return RegStatus::Ok;
  }
  if (st != RegStatus::Ok) return st;
  if (parse(text, tree, why)) return RegStatus::Ok;
  keepAside(path, why);
  tree = Tree();
  return RegStatus::Corrupt;
}

}  // namespace

std::string rootFile(RegRoot root) {
  const char* dir = std::getenv("HDTK_REGISTRY_DIR");
  if (dir && dir[0]) return std::string(dir) + "/" + fileName(root);
  return (isUserRoot(root) ? userFolder() : machineFolder()) + "/" + fileName(root);
}

RegStatus load(RegRoot root, Tree& tree) {
  std::string path = rootFile(root), text, why;
  RegStatus st = readFile(path, text);
  if (st == RegStatus::NotFound) {
    tree = Tree();
    return RegStatus::Ok;
  }
  if (st != RegStatus::Ok) return st;
  // Writers replace the file by rename, so a reader needs no lock: it sees
  // the old or the new file whole.
  if (parse(text, tree, why)) return RegStatus::Ok;
  // Before moving anything aside, look again under the lock, so that two
  // readers do not both act on it and a file replaced meanwhile is kept.
  FileLock lock;
  if (!lock.acquire(path, fileMode(root))) {
    std::fprintf(stderr, "registry: %s is damaged (%s)\n", path.c_str(), why.c_str());
    tree = Tree();
    return RegStatus::Corrupt;
  }
  return loadLocked(path, tree);
}

RegStatus modify(RegRoot root, const std::function<RegStatus(Tree& tree, bool& changed)>& change) {
  std::string path = rootFile(root);
  if (!makeFolders(folderOf(path), folderMode(root))) return RegStatus::IoError;
  FileLock lock;
  if (!lock.acquire(path, fileMode(root))) return RegStatus::IoError;
  Tree tree;
  RegStatus st = loadLocked(path, tree);
  if (st != RegStatus::Ok) return st;
  bool changed = false;
  st = change(tree, changed);
  if (st != RegStatus::Ok || !changed) return st;
  return writeAtomic(path, serialize(tree), fileMode(root));
}

}  // namespace plat::regdetail
