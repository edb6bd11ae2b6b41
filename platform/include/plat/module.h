#pragma once
// Loading modules by the Windows file names the system uses for them.
//
// "X.dll" is the file "X.so"; a name without an extension gets ".so"; any
// other extension is kept. A bare name is looked for in the program's folder
// first, then in the folder of the library that asks; a name with folders
// ('/' or '\') is used as it stands.
#include <string>
#include <string_view>

namespace plat {

using ModuleHandle = void*;

// The Linux file name for a Windows module name.
std::string moduleFileName(std::string_view windowsName);

// A module may export this function (int, no arguments). loadModule calls it
// right after the module is mapped; when it answers 0 the module refuses the
// load: it is unloaded again and loadModule fails. It stands in for the
// refusal that a library constructor cannot give.
inline constexpr const char* kModuleAttachEntry = "hdtk_module_attach";

// Null on failure, with the reason in `error` when given.
ModuleHandle loadModule(std::string_view windowsName, std::string* error = nullptr);
// Null when the entry is missing. A decorated name "_name@N" is also found
// as the plain "name" that our modules export.
void* moduleEntry(ModuleHandle module, const char* name, std::string* error = nullptr);
void unloadModule(ModuleHandle module);

// Owns one loaded module; unloads it when destroyed.
class Module {
 public:
  Module() = default;
  explicit Module(std::string_view windowsName) { load(windowsName); }
  ~Module() { unload(); }
  Module(Module&& other) noexcept : handle_(other.handle_), error_(std::move(other.error_)) {
    other.handle_ = nullptr;
  }
  Module& operator=(Module&& other) noexcept {
    if (this != &other) {
      unload();
      handle_ = other.handle_;
      error_ = std::move(other.error_);
      other.handle_ = nullptr;
    }
    return *this;
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Unloads what was loaded, then loads; false with error() on failure.
  bool load(std::string_view windowsName);
  void unload();
  bool loaded() const { return handle_ != nullptr; }
  ModuleHandle handle() const { return handle_; }

  // Null with error() when missing.
  void* entry(const char* name);
  template <class F>
  F entry(const char* name) {
    return reinterpret_cast<F>(entry(name));
  }

  // Why the last load or entry lookup failed.
  const std::string& error() const { return error_; }

 private:
  ModuleHandle handle_ = nullptr;
  std::string error_;
};

}  // namespace plat
