/*
 * Holds one registry root in memory as a map from lower-cased full paths to keys, and turns it
 * into checksummed text and back. fold() makes the map keys, while each key keeps its path in the
 * spelling it was created with. serialize() writes a header, key lines each followed by their
 * values, and an end line with a CRC-32 of everything before it. parse() checks that end line
 * first, then rebuilds the tree through ensure() and parseValue(). The append and read helpers are
 * mirror images and must change together, or files already written no longer load.
 */
#include "registry_tree.h"

#include <array>
#include <cstdio>
#include <set>

namespace plat::regdetail {

namespace {

constexpr std::string_view kHeader = "TARNWICK-REGISTRY 1";
constexpr std::string_view kTrailer = "end ";
// Counts the bytes of one path component, not of the whole path.
constexpr size_t kMaxKeyName = 255;

// Folds ASCII letters only and ignores the locale, so bytes of other characters stay as they are
// and a path folds the same in each process.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const char kHex[] = "0123456789abcdef";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  // The unsigned type matters: a negative char would index outside kHex. Control bytes are escaped
  // so that a value always stays on one line, for example a newline becomes \x0a; bytes from 0x80
  // up are written raw.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Reads a quoted string starting at s[pos]; on success pos is past the
// closing quote.
bool readQuoted(std::string_view s, size_t& pos, std::string& out) {
  out.clear();
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  while (pos < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[pos++]);
    if (c == '"') return true;
    // appendQuoted() never writes these bytes raw, so one here means the text is not its output.
    if (c < 0x20 || c == 0x7f) return false;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (pos >= s.size()) return false;
    char e = s[pos++];
    if (e == '"' || e == '\\') {
      out += e;
    } else if (e == 'x') {
      if (pos + 2 > s.size()) return false;
      int hi = hexDigit(s[pos]), lo = hexDigit(s[pos + 1]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      pos += 2;
    } else {
      return false;
    }
  }
  return false;
}

void appendHexList(std::string& out, const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += ',';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
}

bool readHexList(std::string_view s, std::vector<uint8_t>& out) {
  out.clear();
  if (s.empty()) return true;
  // n bytes take 3n - 1 characters, two digits each with commas between. "0a,ff" has 5, and 5 + 1
  // divides by 3; a trailing comma or a lone digit fails.
  if ((s.size() + 1) % 3 != 0) return false;
  for (size_t i = 0; i < s.size(); i += 3) {
    int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    if (i + 2 < s.size() && s[i + 2] != ',') return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool readDecimal(std::string_view s, uint32_t& v) {
  // Ten digits reach at most 9999999999, which fits in 64 bits, so the sum cannot overflow before
  // the range check. 4294967295 passes and 4294967296 does not.
  if (s.empty() || s.size() > 10) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > 0xffffffffu) return false;
  v = static_cast<uint32_t>(n);
  return true;
}

void appendValue(std::string& out, const RegValue& v) {
  appendQuoted(out, v.name);
  out += '=';
  std::string_view bytes(reinterpret_cast<const char*>(v.data.data()), v.data.size());
  switch (v.type) {
    case RegType::String:
      out += "sz:";
      appendQuoted(out, bytes);
      break;
    case RegType::ExpandString:
      out += "expand_sz:";
      appendQuoted(out, bytes);
      break;
    case RegType::Dword:
      if (v.data.size() == 4) {
        char buf[16];
        // Stored lowest byte first, printed highest digit first: bytes 78 56 34 12 become
        // dword:12345678.
        uint32_t d = static_cast<uint32_t>(v.data[0]) | static_cast<uint32_t>(v.data[1]) << 8 |
                     static_cast<uint32_t>(v.data[2]) << 16 |
                     static_cast<uint32_t>(v.data[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out += buf;
        break;
      }
      // A dword of another length has no eight-digit form. It is written as hex(n), which keeps
      // both its type number and its exact bytes.
      [[fallthrough]];
    default:
      if (v.type == RegType::Binary) {
        out += "hex:";
      } else {
        out += "hex(" + std::to_string(static_cast<uint32_t>(v.type)) + "):";
      }
      appendHexList(out, v.data);
      break;
  }
  out += '\n';
}

bool parseValue(std::string_view line, RegValue& v, std::string& why) {
  size_t pos = 0;
  // The comma expression assigns the reason and then returns false, so each failure is one
  // statement.
  if (!readQuoted(line, pos, v.name)) return why = "bad value name", false;
  if (pos >= line.size() || line[pos] != '=') return why = "missing '=' after value name", false;
  std::string_view rest = line.substr(pos + 1);
  // The first colon ends the tag; later ones belong to the data, as in "sz:" followed by a quoted
  // string that contains a colon.
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return why = "missing value type", false;
  std::string_view tag = rest.substr(0, colon), data = rest.substr(colon + 1);
  v.data.clear();
  if (tag == "sz" || tag == "expand_sz") {
    v.type = tag == "sz" ? RegType::String : RegType::ExpandString;
    std::string s;
    size_t p = 0;
    // Text after the closing quote is an error, so p must have reached the end.
    if (!readQuoted(data, p, s) || p != data.size()) return why = "bad string value", false;
    v.data.assign(s.begin(), s.end());
    return true;
  }
  if (tag == "dword") {
    if (data.size() != 8) return why = "bad dword value", false;
    uint32_t d = 0;
    for (char c : data) {
      int h = hexDigit(c);
      if (h < 0) return why = "bad dword value", false;
      d = d << 4 | static_cast<uint32_t>(h);
    }
    v.type = RegType::Dword;
    v.data = {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d >> 16),
              static_cast<uint8_t>(d >> 24)};
    return true;
  }
  if (tag == "hex") {
    v.type = RegType::Binary;
  } else if (tag.size() > 5 && tag.substr(0, 4) == "hex(" && tag.back() == ')') {
    uint32_t t = 0;
    // The digits sit between "hex(" and ")": for "hex(7)" the size is 6, so substr(4, 1) gives
    // "7". Numbers without a named RegType are kept, and appendValue() writes them back in the
    // same form.
    if (!readDecimal(tag.substr(4, tag.size() - 5), t)) return why = "bad value type", false;
    v.type = static_cast<RegType>(t);
  } else {
    return why = "unknown value type", false;
  }
  if (!readHexList(data, v.data)) return why = "bad hex data", false;
  return true;
}

}  // namespace

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Agrees with comparing fold() of both names, but builds no strings.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool splitPath(std::string_view path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty part comes from a leading, trailing or doubled backslash; all three are refused.
    if (part.empty() || part.size() > kMaxKeyName) return false;
    for (unsigned char c : part)
      if (c < 0x20 || c == 0x7f) return false;
    parts.emplace_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The pointer leads into key.values and is good only until that vector changes.
RegValue* findValue(Key& key, std::string_view name) {
  for (RegValue& v : key.values)
    if (sameName(v.name, name)) return &v;
  return nullptr;
}

// The root entry is always present, so find("") succeeds and ensure() has a key to return for the
// empty path.
Tree::Tree() { keys_[""] = Key{}; }

Key* Tree::find(std::string_view path) {
  auto it = keys_.find(fold(path));
  return it == keys_.end() ? nullptr : &it->second;
}

Key& Tree::ensure(std::string_view path, bool* created) {
  if (created) *created = false;
  Key* key = &keys_[""];
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view prefix = path.substr(0, end);
    // Each pass handles one longer prefix, so "Soft\App" first ensures "soft", then "soft\app",
    // and missing parents are created on the way. Keys already there keep their spelling.
    // `created` is overwritten each time and ends up describing the last component.
    auto [it, inserted] = keys_.try_emplace(fold(prefix));
    if (inserted) it->second.path = std::string(prefix);
    if (created) *created = inserted;
    key = &it->second;
    pos = end + 1;
  }
  return *key;
}

std::vector<std::string> Tree::subkeyNames(std::string_view path) const {
  std::vector<std::string> names;
  std::string prefix = path.empty() ? std::string() : fold(path) + "\\";
  // Sorted order puts all paths that share the prefix side by side, so the first mismatch ends the
  // scan. For the root the prefix is empty and the root's own entry turns up first; the test for
  // an empty rest skips it.
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    std::string_view k = it->first;
    if (k.substr(0, prefix.size()) != prefix) break;
    std::string_view rest = k.substr(prefix.size());
    if (rest.empty() || rest.find('\\') != std::string_view::npos) continue;
    // The name is cut from the stored path to show its original case. Folding keeps lengths, so
    // the tail sizes match: "Soft\App" has 8 bytes and "app" 3, which leaves "App" from offset 5.
    names.push_back(it->second.path.substr(it->second.path.size() - rest.size()));
  }
  return names;
}

bool Tree::hasSubkeys(std::string_view path) const {
  std::string prefix = path.empty() ? std::string() : fold(path) + "\\";
  // upper_bound() steps over the root's own entry when the prefix is empty. If the next entry does
  // not start with the prefix, none does.
  auto it = keys_.upper_bound(prefix);
  return it != keys_.end() && std::string_view(it->first).substr(0, prefix.size()) == prefix;
}

void Tree::erase(std::string_view path) {
  if (!path.empty()) keys_.erase(fold(path));
}

std::string serialize(const Tree& tree) {
  std::string out;
  out += kHeader;
  out += '\n';
  for (const auto& [folded, key] : tree.keys()) {
    // A root without values needs no line, as Tree() creates it anyway. A parent sorts before its
    // subkeys, so on reading it is created from its own line and not with a subkey's spelling of
    // it.
    if (folded.empty() && key.values.empty()) continue;
    out += '[';
    out += key.path;
    out += "]\n";
    for (const RegValue& v : key.values) appendValue(out, v);
  }
  char trailer[24];
  // The checksum must be taken before the end line is added, because parse() computes it over the
  // body alone.
  std::snprintf(trailer, sizeof trailer, "%08x\n", crc32(out));
  out += kTrailer;
  out += trailer;
  return out;
}

bool parse(std::string_view text, Tree& tree, std::string& why) {
  // The old contents are gone even if parsing fails, and a failure further down can leave the tree
  // partly filled.
  tree = Tree();
  if (text.empty()) return why = "empty file", false;
  if (text.size() < 2) return why = "not a registry file (bad header)", false;
  if (text.back() != '\n') return why = "file does not end with a complete line", false;
  // Starting at size - 2 skips the final newline and finds the one before the last line. With body
  // "H\n" and a 12-character end line the text has 15 bytes: the search finds index 1, so the last
  // line starts at 2.
  size_t lastStart = text.rfind('\n', text.size() - 2);
  lastStart = lastStart == std::string_view::npos ? 0 : lastStart + 1;
  std::string_view body = text.substr(0, lastStart);
  std::string_view last = text.substr(lastStart, text.size() - 1 - lastStart);
  if (last.size() != kTrailer.size() + 8 || last.substr(0, kTrailer.size()) != kTrailer)
    return why = "missing end line (file truncated?)", false;
  uint32_t stored = 0;
  for (char c : last.substr(kTrailer.size())) {
    int h = hexDigit(c);
    if (h < 0) return why = "bad checksum text", false;
    stored = stored << 4 | static_cast<uint32_t>(h);
  }
  if (crc32(body) != stored) return why = "checksum mismatch", false;

  // Holds only keys that had a line of their own. The tree cannot tell a repeat, because ensure()
  // also creates parents that were not listed yet.
  std::set<std::string> seen;
  Key* current = nullptr;
  size_t pos = 0;
  int lineNo = 0;
  std::vector<std::string> parts;
  while (pos < body.size()) {
    // A non-empty body ends in a newline, since it was cut right after one, so this search always
    // succeeds.
    size_t end = body.find('\n', pos);
    std::string_view line = body.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    auto fail = [&](const std::string& what) {
      why = "line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    if (lineNo == 1) {
      if (line != kHeader) return fail("not a registry file (bad header)");
      continue;
    }
    if (!line.empty() && line.front() == '[') {
      if (line.back() != ']' || line.size() < 2) return fail("bad key line");
      std::string_view path = line.substr(1, line.size() - 2);
      if (!splitPath(path, parts)) return fail("bad key path");
      if (!seen.insert(fold(path)).second) return fail("key listed twice");
      // The value lines that follow belong to this key until the next key line.
      current = &tree.ensure(path);
      continue;
    }
    if (!line.empty() && line.front() == '"') {
      if (!current) return fail("value before any key");
      RegValue v;
      std::string vwhy;
      if (!parseValue(line, v, vwhy)) return fail(vwhy);
      if (findValue(*current, v.name)) return fail("value listed twice");
      current->values.push_back(std::move(v));
      continue;
    }
    return fail("unexpected line");
  }
  // Reached with an empty body: the checksum of nothing is 0, so a file holding just "end
  // 00000000" passes the checks above.
  if (lineNo == 0) return why = "not a registry file (bad header)", false;
  return true;
}

uint32_t crc32(std::string_view data) {
  // The table is built once, on the first call, and C++ makes that initialization thread-safe.
  // Entry i is the effect of shifting the byte i through the CRC bit by bit, which lets the loop
  // below take a whole byte per step.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

}  // namespace plat::regdetail
