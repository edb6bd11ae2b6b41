#pragma once
// The in-memory form of one registry root and its text form.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plat/registry.h"

namespace plat::regdetail {

struct Key {
  std::string path;  // as created, components joined by '\'
  std::vector<RegValue> values;
};

// Keys by their case-folded path; the root ("") is always present and every
// key's parent is present too.
class Tree {
 public:
  Tree();
  Key* find(std::string_view path);
  // Creates the key and its missing parents; `created` says whether the key
  // itself was new.
  Key& ensure(std::string_view path, bool* created = nullptr);
  bool hasSubkeys(std::string_view path) const;
  std::vector<std::string> subkeyNames(std::string_view path) const;
  void erase(std::string_view path);
  const std::map<std::string, Key>& keys() const { return keys_; }

 private:
  std::map<std::string, Key> keys_;
};

std::string fold(std::string_view s);
bool sameName(std::string_view a, std::string_view b);
// Splits a key path into its components; false for an empty component, a
// control character, or a component longer than the store allows.
bool splitPath(std::string_view path, std::vector<std::string>& parts);
RegValue* findValue(Key& key, std::string_view name);

std::string serialize(const Tree& tree);
// Strict: any deviation from what serialize writes, or a checksum that does
// not match, fails with a reason.
bool parse(std::string_view text, Tree& tree, std::string& why);

uint32_t crc32(std::string_view data);

}  // namespace plat::regdetail
