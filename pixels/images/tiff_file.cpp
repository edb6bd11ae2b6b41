/*
 * Parses the header and first directory of a TIFF file and fetches the values of its entries. open
 * must succeed first, because it sets the byte order that get16 and get32 use and fills the entry
 * table. Small values are then answered from the entry itself, while values goes back to the
 * source for longer arrays.
 */
#include "tiff_file.h"

#include <cstring>

namespace img {

unsigned TiffFile::typeBytes(uint16_t type) {
  // Indexed by field type; slot 0 is no type and gives 0.
  static const unsigned sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < 13 ? sizes[type] : 0;
}

uint16_t TiffFile::get16(const uint8_t* p) const {
  return littleEndian_ ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

uint32_t TiffFile::get32(const uint8_t* p) const {
  return littleEndian_
             ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
             : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool TiffFile::open() {
  uint8_t header[8];
  if (!source_.readAt(0, header, sizeof header)) return false;
  if (header[0] == 'I' && header[1] == 'I')
    littleEndian_ = true;
  else if (header[0] == 'M' && header[1] == 'M')
    littleEndian_ = false;
  else
    return false;
  directoryOffset_ = get32(header + 4);

  uint8_t countBytes[2];
  if (!source_.readAt(directoryOffset_, countBytes, 2)) return false;
  const uint32_t count = get16(countBytes);
  // The entries and the next-directory offset must all be in the file
  // before the entry table is allocated.
  const uint64_t tableBytes = uint64_t(count) * 12;
  // Summed in 64 bits, so an offset near 4 GiB cannot wrap. One entry at offset 8 needs 8 + 2 + 12
  // + 4 = 26 bytes.
  if (uint64_t(directoryOffset_) + 2 + tableBytes + 4 > source_.size()) return false;
  std::vector<uint8_t> table(size_t(tableBytes) + 4);
  if (!source_.readAt(uint64_t(directoryOffset_) + 2, table.data(), table.size())) return false;
  entries_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = table.data() + size_t(i) * 12;
    TiffEntry& e = entries_[i];
    e.tag = get16(p);
    e.type = get16(p + 2);
    e.count = get32(p + 4);
    // The same four bytes are kept in three forms, and the type decides which is valid: a
    // big-endian SHORT 5 reads as 5 in value16[0] but as 0x50000 in value32.
    std::memcpy(e.value8, p + 8, 4);
    e.value16[0] = get16(p + 8);
    e.value16[1] = get16(p + 10);
    e.value32 = get32(p + 8);
  }
  nextDirectoryOffset_ = get32(table.data() + tableBytes);
  return true;
}

bool TiffFile::firstValue(const TiffEntry& entry, uint32_t& value) {
  if (entry.count == 0) return false;
  switch (entry.type) {
    case 1:
      value = entry.value8[0];
      return true;
    case 3:
      value = entry.value16[0];
      return true;
    case 4:
      value = entry.value32;
      return true;
    default:
      return false;
  }
}

bool TiffFile::values(const TiffEntry& entry, uint32_t maxCount, std::vector<uint32_t>& out) {
  const unsigned size = typeBytes(entry.type);
  if ((entry.type != 1 && entry.type != 3 && entry.type != 4) || entry.count == 0 ||
      entry.count > maxCount)
    return false;
  const uint64_t bytes = uint64_t(entry.count) * size;
  // Two SHORT values take 4 bytes and sit in the entry; three take 6 and are found at the offset
  // in value32.
  if (bytes <= 4) {
    out.resize(entry.count);
    for (uint32_t i = 0; i < entry.count; ++i)
      out[i] = size == 1 ? entry.value8[i] : size == 2 ? entry.value16[i] : entry.value32;
    return true;
  }
  // The offset is compared first, so the subtraction cannot wrap below zero.
  if (entry.value32 > source_.size() || bytes > source_.size() - entry.value32) return false;
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  out.resize(entry.count);
  if (!source_.readAt(entry.value32, raw.data(), raw.size())) return false;
  for (uint32_t i = 0; i < entry.count; ++i) {
    const uint8_t* p = raw.data() + size_t(i) * size;
    out[i] = size == 1 ? *p : size == 2 ? get16(p) : get32(p);
  }
  return true;
}

}  // namespace img
