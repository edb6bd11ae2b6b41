/*
 * Gives callers registry keys and values on top of one file per root. A RegKey holds no values,
 * only a root, a path and an open flag, so each read loads the root again through withKey() and
 * sees what other processes have written. Changes run as a callback inside regdetail::modify(),
 * which holds the root's lock from reading the file to replacing it. The typed getters and setters
 * check or convert, then go through getValue() and setValue().
 */
#include "plat/registry.h"

#include <cstring>

#include "registry_store.h"
#include "registry_tree.h"

namespace plat {

using regdetail::Key;
using regdetail::Tree;

namespace {

constexpr size_t kMaxValueName = 16383;

// The empty path is valid and means the root itself.
bool validPath(std::string_view path) {
  std::vector<std::string> parts;
  return regdetail::splitPath(path, parts);
}

// Only the length is limited: control characters are escaped when the file is written, and the
// empty name is accepted.
bool validValueName(std::string_view name) { return name.size() <= kMaxValueName; }

// Runs `read` on the key's current state.
template <class F>
RegStatus withKey(RegRoot root, const std::string& path, F&& read) {
  Tree tree;
  RegStatus st = regdetail::load(root, tree);
  if (st != RegStatus::Ok) return st;
  // The tree dies when this function returns, so `read` must copy out what it wants to keep. A key
  // deleted since its handle was opened shows up here as NotFound.
  Key* key = tree.find(path);
  if (!key) return RegStatus::NotFound;
  return read(*key, tree);
}

}  // namespace

const char* regStatusText(RegStatus status) {
  switch (status) {
    case RegStatus::Ok:
      return "ok";
    case RegStatus::NotFound:
      return "registry key or value not found";
    case RegStatus::WrongType:
      return "registry value has another type";
    case RegStatus::InvalidArgument:
      return "invalid registry key path or value name";
    case RegStatus::HasSubkeys:
      return "registry key has subkeys";
    case RegStatus::Corrupt:
      return "registry file is damaged and was moved aside";
    case RegStatus::IoError:
      return "registry file could not be read or written";
  }
  return "unknown registry status";
}

RegStatus RegKey::open(RegRoot root, std::string_view path, RegKey& key) {
  key.close();
  if (!validPath(path)) return RegStatus::InvalidArgument;
  std::string p(path);
  return withKey(root, p, [&](Key& k, Tree&) {
    key.root_ = root;
    // The stored spelling wins over the caller's: opening "SOFT" when the key was made as "Soft"
    // gives "Soft".
    key.path_ = k.path;
    key.open_ = true;
    return RegStatus::Ok;
  });
}

RegStatus RegKey::create(RegRoot root, std::string_view path, RegKey& key, bool* created) {
  if (created) *created = false;
  // Most calls find the key already there, without taking the lock.
  RegStatus st = open(root, path, key);
  // A bad path leaves here as InvalidArgument. ensure() below depends on that, since it does not
  // check paths itself.
  if (st != RegStatus::NotFound) return st;
  std::string stored;
  bool isNew = false;
  st = regdetail::modify(root, [&](Tree& tree, bool& changed) {
    // Another process may have made the key since open() looked. ensure() then just finds it,
    // isNew stays false and the file is not rewritten. The path is copied because k belongs to
    // modify()'s tree.
    Key& k = tree.ensure(path, &isNew);
    stored = k.path;
    changed = isNew;
    return RegStatus::Ok;
  });
  if (st != RegStatus::Ok) return st;
  if (created) *created = isNew;
  key.root_ = root;
  key.path_ = stored;
  key.open_ = true;
  return RegStatus::Ok;
}

RegStatus RegKey::getValue(std::string_view name, RegValue& value) const {
  if (!open_) return RegStatus::InvalidArgument;
  return withKey(root_, path_, [&](Key& k, Tree&) {
    RegValue* v = regdetail::findValue(k, name);
    if (!v) return RegStatus::NotFound;
    value = *v;
    return RegStatus::Ok;
  });
}

RegStatus RegKey::getDword(std::string_view name, uint32_t& value) const {
  RegValue v;
  RegStatus st = getValue(name, v);
  if (st != RegStatus::Ok) return st;
  // The size is checked too, because the hex(n) form in a file can pair any type number with any
  // count of bytes, and the copy below needs exactly four.
  if (v.type != RegType::Dword || v.data.size() != 4) return RegStatus::WrongType;
  std::memcpy(&value, v.data.data(), 4);  // little-endian, as stored
  return RegStatus::Ok;
}

RegStatus RegKey::getString(std::string_view name, std::string& value) const {
  RegValue v;
  RegStatus st = getValue(name, v);
  if (st != RegStatus::Ok) return st;
  if (v.type != RegType::String && v.type != RegType::ExpandString) return RegStatus::WrongType;
  // The stored byte count is the length; no terminating zero is expected or removed.
  value.assign(v.data.begin(), v.data.end());
  return RegStatus::Ok;
}

RegStatus RegKey::getBinary(std::string_view name, std::vector<uint8_t>& value) const {
  RegValue v;
  RegStatus st = getValue(name, v);
  if (st != RegStatus::Ok) return st;
  if (v.type != RegType::Binary) return RegStatus::WrongType;
  value = std::move(v.data);
  return RegStatus::Ok;
}

RegStatus RegKey::setValue(std::string_view name, RegType type, const void* data, size_t size) {
  // A null pointer is accepted with size 0 and stores an empty value.
  if (!open_ || !validValueName(name) || (size && !data)) return RegStatus::InvalidArgument;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> newData(bytes, bytes + size);
  return regdetail::modify(root_, [&](Tree& tree, bool& changed) {
    Key* k = tree.find(path_);
    if (!k) return RegStatus::NotFound;
    // An equal value leaves `changed` false and spares the file a rewrite. An existing value keeps
    // the spelling of its name; only type and data are replaced.
    RegValue* v = regdetail::findValue(*k, name);
    if (!v) {
      k->values.push_back(RegValue{std::string(name), type, std::move(newData)});
      changed = true;
    } else if (v->type != type || v->data != newData) {
      v->type = type;
      v->data = std::move(newData);
      changed = true;
    }
    return RegStatus::Ok;
  });
}

RegStatus RegKey::setDword(std::string_view name, uint32_t value) {
  // The shifts fix the byte order whatever the host's: 0x12345678 becomes 78 56 34 12.
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return setValue(name, RegType::Dword, b, 4);
}

RegStatus RegKey::setString(std::string_view name, std::string_view value, RegType type) {
  if (type != RegType::String && type != RegType::ExpandString) return RegStatus::InvalidArgument;
  return setValue(name, type, value.data(), value.size());
}

RegStatus RegKey::setBinary(std::string_view name, const void* data, size_t size) {
  return setValue(name, RegType::Binary, data, size);
}

RegStatus RegKey::deleteValue(std::string_view name) {
  if (!open_) return RegStatus::InvalidArgument;
  return regdetail::modify(root_, [&](Tree& tree, bool& changed) {
    Key* k = tree.find(path_);
    if (!k) return RegStatus::NotFound;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (regdetail::sameName(it->name, name)) {
        // erase() invalidates the iterator, so the loop has to end here.
        k->values.erase(it);
        changed = true;
        return RegStatus::Ok;
      }
    }
    return RegStatus::NotFound;
  });
}

RegStatus RegKey::subkeys(std::vector<std::string>& names) const {
  names.clear();
  if (!open_) return RegStatus::InvalidArgument;
  return withKey(root_, path_, [&](Key&, Tree& tree) {
    names = tree.subkeyNames(path_);
    return RegStatus::Ok;
  });
}

RegStatus RegKey::values(std::vector<RegValue>& values) const {
  values.clear();
  if (!open_) return RegStatus::InvalidArgument;
  return withKey(root_, path_, [&](Key& k, Tree&) {
    values = k.values;
    return RegStatus::Ok;
  });
}

RegStatus regDeleteKey(RegRoot root, std::string_view path) {
  // validPath() accepts the empty path, so the root has to be refused separately.
  if (path.empty() || !validPath(path)) return RegStatus::InvalidArgument;
  return regdetail::modify(root, [&](Tree& tree, bool& changed) {
    if (!tree.find(path)) return RegStatus::NotFound;
    // erase() drops this one entry, so subkeys would be left without their parent. Test and erase
    // share one modify() call, so no other process that uses the lock can add a subkey in between.
    if (tree.hasSubkeys(path)) return RegStatus::HasSubkeys;
    tree.erase(path);
    changed = true;
    return RegStatus::Ok;
  });
}

std::string regFilePath(RegRoot root) { return regdetail::rootFile(root); }

}  // namespace plat
