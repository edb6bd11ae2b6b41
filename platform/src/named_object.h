#pragma once
// What named mutexes and named mappings share: the folder that holds their
// lock files, the file names made from object names, and the lock file
// whose byte-range locks say who has the object open.
//
// Locks are open-file-description locks (F_OFD_SETLK): the kernel drops them
// when the last descriptor of the open file goes away, which includes the
// death of the process, so nothing a killed process leaves behind is held.
// The lock files themselves are never removed: removing one while another
// process is about to open it would split one name into two objects.
#include <string>
#include <string_view>

namespace plat::detail {

// $HDTK_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else /dev/shm, else /tmp, with
// a folder "hdtk-<uid>" inside it (mode 0700, owned by this user). Empty
// when no such folder can be made.
std::string runtimeFolder();

// A file-name-safe form of an object name: letters, digits, '_' and '-'
// stay, every other byte becomes %XX, so distinct names stay distinct and
// no name can leave the folder. Very long names are cut and end in a hash
// of the whole name.
std::string safeObjectName(std::string_view name);

// 64-bit FNV-1a, for name hashes.
unsigned long long nameHash(std::string_view text);

// An open lock file of one named object.
class ObjectLockFile {
 public:
  // The byte ranges used in the file.
  static constexpr int kGuard = 0;     // held briefly around open and close
  static constexpr int kPresence = 1;  // shared by every open handle
  static constexpr int kOwner = 2;     // the mutex's ownership

  ObjectLockFile() = default;
  ~ObjectLockFile() { close(); }
  ObjectLockFile(const ObjectLockFile&) = delete;
  ObjectLockFile& operator=(const ObjectLockFile&) = delete;

  // Opens <runtime folder>/<kind>.<safe name>, takes the guard, finds out
  // whether any other handle has the object open and joins the holders.
  // The guard stays held until endOpen(), so that the caller can set the
  // object up before anyone else may look at it. False with error() set.
  bool beginOpen(const char* kind, std::string_view name, bool* existed);
  void endOpen();

  // Takes the guard and tells whether this is the last open handle; the
  // caller removes what it must, then calls close().
  bool beginCloseIsLast();
  void close();

  bool isOpen() const { return fd_ >= 0; }
  // Non-blocking or blocking write lock on one byte; false when the byte
  // is locked by another open file (or on error, see errno).
  bool tryLock(int byte);
  bool lockWait(int byte);
  void unlock(int byte);
  const std::string& error() const { return error_; }

 private:
  bool setLock(int byte, short type, bool wait);
  int fd_ = -1;
  std::string error_;
};

}  // namespace plat::detail
