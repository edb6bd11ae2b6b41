#pragma once
// The first directory of a TIFF file, read for one load: the byte order,
// the entries converted to the machine's order, and their value arrays.
#include <cstdint>
#include <vector>

#include "byte_source.h"

namespace img {

struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  // Values that fit in 4 bytes, converted: two 16-bit values for 2-byte
  // types, one 32-bit value for 4-byte types, bytes as stored for 1-byte
  // types. Larger value arrays: their offset in value32.
  uint32_t value32 = 0;
  uint16_t value16[2] = {};
  uint8_t value8[4] = {};
};

class TiffFile {
 public:
  explicit TiffFile(ByteSource& source) : source_(source) {}

  // Reads the header and the first directory; false when either is not
  // there in full or the byte-order mark is neither "II" nor "MM".
  bool open();

  bool littleEndian() const { return littleEndian_; }
  const std::vector<TiffEntry>& entries() const { return entries_; }
  ByteSource& source() { return source_; }

  // Bytes of one value of a field type; 0 for an unknown type.
  static unsigned typeBytes(uint16_t type);
  // The first value of a BYTE, SHORT or LONG entry.
  static bool firstValue(const TiffEntry& entry, uint32_t& value);
  // Every value of a BYTE, SHORT or LONG entry, read from its offset when
  // they do not fit in the entry; false for other types, for more than
  // maxCount values and for values that reach past the end of the file
  // (checked before anything is allocated).
  bool values(const TiffEntry& entry, uint32_t maxCount, std::vector<uint32_t>& out);

  uint16_t get16(const uint8_t* p) const;
  uint32_t get32(const uint8_t* p) const;

 private:
  ByteSource& source_;
  bool littleEndian_ = true;
  uint32_t directoryOffset_ = 0;
  uint32_t nextDirectoryOffset_ = 0;  // read, not followed
  std::vector<TiffEntry> entries_;
};

}  // namespace img
