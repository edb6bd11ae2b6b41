#pragma once
// Shared memory under a name ("HDTOKELVO_mapping", "HDTOSHM0"), seen by
// every process that opens the name.
//
// Lifetime: the mapping lives while at least one handle of its name is
// open, in any process. The handle that finds no other open one is its
// creator: it gets zero-filled memory of the asked size, whatever a crashed
// run left under the name (stale bytes, a stale size). The last handle to
// close removes the memory; one left by a killed process is reset by the
// next creator.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

namespace detail {
class ObjectLockFile;
}

class NamedMapping {
 public:
  NamedMapping();
  ~NamedMapping();
  NamedMapping(const NamedMapping&) = delete;
  NamedMapping& operator=(const NamedMapping&) = delete;

  // Creates the mapping or opens the existing one and maps `size` bytes of
  // it read-write (an existing, smaller one is grown). False with error().
  bool open(std::string_view name, size_t size);
  // Whether another handle of the name was open when this one was opened;
  // when false, this handle created it and the bytes are zero.
  bool alreadyExisted() const { return existed_; }
  bool isOpen() const { return data_ != nullptr; }
  void* data() const { return data_; }
  size_t size() const { return size_; }
  void close();

  const std::string& error() const { return error_; }

 private:
  friend class NamedEvent;  // keeps its word in a mapping of its own kind
  // A creator copies `initial` in before any other handle can see it.
  bool openKind(const char* kind, std::string_view name, size_t size, const void* initial = nullptr,
                size_t initialSize = 0);
  std::unique_ptr<detail::ObjectLockFile> file_;
  std::string shmName_;
  void* data_ = nullptr;
  size_t size_ = 0;
  bool existed_ = false;
  std::string error_;
};

}  // namespace plat
