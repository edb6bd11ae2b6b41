#include "plat/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <vector>

#include "plat/system.h"

namespace plat {

namespace {

// An object of this image: its address tells which library holds this copy
// of the platform layer, i.e. the library that asks for a module.
const char kImageAnchor = 0;

bool isDll(std::string_view ext) {
  if (ext.size() != 3) return false;
  const char* dll = "dll";
  for (size_t i = 0; i < 3; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != dll[i]) return false;
  }
  return true;
}

std::string modulePath(ModuleHandle module) {
  struct link_map* map = nullptr;
  if (module && dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
    return map->l_name;
  return "module";
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// The module's own attach function: dlsym also searches the libraries the
// module links, whose attach functions are not the module's to answer.
using AttachFn = int (*)();
AttachFn ownAttachEntry(ModuleHandle module) {
  void* entry = dlsym(module, kModuleAttachEntry);
  if (!entry) return nullptr;
  struct link_map* own = nullptr;
  struct link_map* holder = nullptr;
  Dl_info info;
  if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 ||
      !dladdr1(entry, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) || holder != own)
    return nullptr;
  return reinterpret_cast<AttachFn>(entry);
}

}  // namespace

std::string moduleFileName(std::string_view windowsName) {
  std::string s(windowsName);
  for (char& c : s)
    if (c == '\\') c = '/';
  size_t slash = s.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = s.rfind('.');
  if (dot == std::string::npos || dot < base) return s + ".so";
  // A trailing dot asks for the name exactly as given, without an extension.
  if (dot + 1 == s.size()) return s.substr(0, dot);
  if (isDll(std::string_view(s).substr(dot + 1))) return s.substr(0, dot) + ".so";
  return s;
}

ModuleHandle loadModule(std::string_view windowsName, std::string* error) {
  if (windowsName.empty()) {
    setError(error, "empty module name");
    return nullptr;
  }
  std::string file = moduleFileName(windowsName);
  std::vector<std::string> candidates;
  if (file.find('/') != std::string::npos) {
    candidates.push_back(file);
  } else {
    std::string program = programFolder();
    std::string own = moduleFolder(&kImageAnchor);
    candidates.push_back(program + "/" + file);
    if (own != program) candidates.push_back(own + "/" + file);
  }
  for (const std::string& path : candidates) {
    if (access(path.c_str(), F_OK) != 0) continue;
    dlerror();
    // Bind everything now: a module with a missing symbol fails here with a
    // message instead of later in the middle of a call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
      AttachFn attach = ownAttachEntry(handle);
      if (!attach || attach() != 0) return handle;
      dlclose(handle);
      setError(error,
               "module " + path + " refused to load (its " + kModuleAttachEntry + " answered 0)");
      return nullptr;
    }
    const char* why = dlerror();
    setError(error, "cannot load module " + path + ": " + (why ? why : "unknown error"));
    return nullptr;
  }
  std::string where;
  for (const std::string& path : candidates) where += (where.empty() ? "" : ", ") + path;
  setError(error, "module " + std::string(windowsName) + " not found (looked for " + where + ")");
  return nullptr;
}

void* moduleEntry(ModuleHandle module, const char* name, std::string* error) {
  if (!module || !name || !name[0]) {
    setError(error, "no module or no entry name");
    return nullptr;
  }
  dlerror();
  void* entry = dlsym(module, name);
  if (!entry) {
    // "_name@N" is how the system writes the entries of its own engines;
    // they are exported here under the plain name.
    std::string_view n(name);
    size_t at = n.rfind('@');
    if (n.size() > 2 && n[0] == '_' && at != std::string_view::npos && at > 1 &&
        at + 1 < n.size() && n.find_first_not_of("0123456789", at + 1) == std::string_view::npos) {
      std::string plain(n.substr(1, at - 1));
      entry = dlsym(module, plain.c_str());
    }
  }
  if (!entry) setError(error, "entry " + std::string(name) + " not found in " + modulePath(module));
  return entry;
}

void unloadModule(ModuleHandle module) {
  if (module) dlclose(module);
}

bool Module::load(std::string_view windowsName) {
  unload();
  error_.clear();
  handle_ = loadModule(windowsName, &error_);
  return handle_ != nullptr;
}

void Module::unload() {
  unloadModule(handle_);
  handle_ = nullptr;
}

void* Module::entry(const char* name) {
  if (!handle_) {
    error_ = "no module loaded";
    return nullptr;
  }
  return moduleEntry(handle_, name, &error_);
}

}  // namespace plat
