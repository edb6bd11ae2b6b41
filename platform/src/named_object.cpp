#include "named_object.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat::detail {

namespace {

bool usableFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // Not a link, ours, and closed to others: a folder someone else made in a
  // shared place must not receive our lock files.
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string runtimeFolder() {
  const std::string leaf = "/hdtk-" + std::to_string(geteuid());
  if (const char* forced = std::getenv("HDTK_RUNTIME_DIR"); forced && forced[0]) {
    std::string dir = forced + leaf;
    return usableFolder(dir) ? dir : std::string();
  }
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  for (const char* base : {xdg, "/dev/shm", "/tmp"}) {
    if (!base || !base[0]) continue;
    std::string dir = base + leaf;
    if (usableFolder(dir)) return dir;
  }
  return {};
}

unsigned long long nameHash(std::string_view text) {
  unsigned long long h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string safeObjectName(std::string_view name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // Output paths make long names; file names stop at 255 bytes.
  constexpr size_t kMax = 180;
  if (out.size() > kMax) {
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", nameHash(name));
    out.resize(kMax - 17);
    out += tail;
  }
  return out;
}

bool ObjectLockFile::setLock(int byte, short type, bool wait) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool ObjectLockFile::tryLock(int byte) { return setLock(byte, F_WRLCK, false); }
bool ObjectLockFile::lockWait(int byte) { return setLock(byte, F_WRLCK, true); }
void ObjectLockFile::unlock(int byte) { setLock(byte, F_UNLCK, false); }

bool ObjectLockFile::beginOpen(const char* kind, std::string_view name, bool* existed) {
  close();
  error_.clear();
  if (name.empty()) {
    error_ = "an object name is empty";
    return false;
  }
  std::string folder = runtimeFolder();
  if (folder.empty()) {
    error_ = "no private runtime folder can be made";
    return false;
  }
  std::string path = folder + "/" + kind + "." + safeObjectName(name);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!lockWait(kGuard)) {
    error_ = "cannot lock " + path + ": " + std::strerror(errno);
    close();
    return false;
  }
  // Every other holder keeps a read lock on the presence byte; a write lock
  // is granted only when there is none.
  if (tryLock(kPresence)) {
    *existed = false;
  } else if (errno == EAGAIN || errno == EACCES) {
    *existed = true;
  } else {
    error_ = "cannot lock " + path + ": " + std::strerror(errno);
    close();
    return false;
  }
  return true;
}

void ObjectLockFile::endOpen() {
  // Turning a write lock into a read lock is atomic; without one, the only
  // write locks on the byte are taken under the guard, which we hold.
  setLock(kPresence, F_RDLCK, true);
  unlock(kGuard);
}

bool ObjectLockFile::beginCloseIsLast() {
  if (fd_ < 0) return false;
  lockWait(kGuard);
  return tryLock(kPresence);
}

void ObjectLockFile::close() {
  if (fd_ >= 0) ::close(fd_);  // drops every lock this handle holds
  fd_ = -1;
}

}  // namespace plat::detail
