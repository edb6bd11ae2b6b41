#pragma once
// The registry store: three roots (HKCU, HKLM, HKCR), each kept in one text
// file, with keys addressed by backslash-separated paths such as
// "Software\Tarnwick\HDTOKELVO". Key and value names compare without regard
// to ASCII case and keep the case they were created with.
//
// Every call reads the root's file afresh, so several processes share one
// store; every change is a read-modify-write under an inter-process lock and
// replaces the file atomically, so a process killed mid-write leaves either
// the old or the new file. A damaged file is reported (RegStatus::Corrupt)
// and moved aside under "<file>.corrupt-<time>", never quietly rewritten.
//
// Where the files live: HDTK_REGISTRY_DIR, when set, holds all three
// (hkcu.reg, hklm.reg, hkcr.reg). Otherwise HKCU is under
// $XDG_CONFIG_HOME/tarnwick (default ~/.config/tarnwick), HKLM and HKCR under
// /var/lib/tarnwick, or ~/.local/share/tarnwick/machine where that machine
// folder neither exists nor can be made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class RegRoot { CurrentUser, LocalMachine, ClassesRoot };
inline constexpr RegRoot HKCU = RegRoot::CurrentUser;
inline constexpr RegRoot HKLM = RegRoot::LocalMachine;
inline constexpr RegRoot HKCR = RegRoot::ClassesRoot;

// Value types keep the numbers the stored data of the system uses; other
// numbers may be stored too and come back as raw bytes.
enum class RegType : uint32_t { None = 0, String = 1, ExpandString = 2, Binary = 3, Dword = 4 };

enum class RegStatus {
  Ok,
  NotFound,         // no such key or value (or the key was deleted meanwhile)
  WrongType,        // the value exists with another type
  InvalidArgument,  // malformed path or name
  HasSubkeys,       // a key with subkeys cannot be deleted
  Corrupt,          // the root's file is damaged; it has been moved aside
  IoError,          // the file could not be read or written (permissions, full disk)
};
const char* regStatusText(RegStatus status);

struct RegValue {
  std::string name;  // "" is the key's default value
  RegType type = RegType::None;
  std::vector<uint8_t> data;  // strings: their bytes, without a terminator
};

// A handle on one key: its root and path. It holds no file open; a key
// deleted by another process makes later calls answer NotFound.
class RegKey {
 public:
  RegKey() = default;

  // Opens an existing key; "" is the root itself.
  static RegStatus open(RegRoot root, std::string_view path, RegKey& key);
  // Opens the key, creating it and any missing parents; `created` tells
  // whether the key itself was new.
  static RegStatus create(RegRoot root, std::string_view path, RegKey& key,
                          bool* created = nullptr);

  bool isOpen() const { return open_; }
  void close() { open_ = false; }
  RegRoot root() const { return root_; }
  const std::string& path() const { return path_; }

  RegStatus getValue(std::string_view name, RegValue& value) const;  // any type
  RegStatus getDword(std::string_view name, uint32_t& value) const;
  RegStatus getString(std::string_view name, std::string& value) const;  // String or ExpandString
  RegStatus getBinary(std::string_view name, std::vector<uint8_t>& value) const;

  RegStatus setValue(std::string_view name, RegType type, const void* data, size_t size);
  RegStatus setDword(std::string_view name, uint32_t value);
  RegStatus setString(std::string_view name, std::string_view value,
                      RegType type = RegType::String);
  RegStatus setBinary(std::string_view name, const void* data, size_t size);
  RegStatus deleteValue(std::string_view name);

  // Direct subkeys (names only, sorted without regard to case) and values
  // (in the order they were first set).
  RegStatus subkeys(std::vector<std::string>& names) const;
  RegStatus values(std::vector<RegValue>& values) const;

 private:
  RegRoot root_ = RegRoot::CurrentUser;
  std::string path_;
  bool open_ = false;
};

// Deletes a key that has no subkeys, with its values.
RegStatus regDeleteKey(RegRoot root, std::string_view path);

// The file that holds a root (for messages and tests).
std::string regFilePath(RegRoot root);

}  // namespace plat
