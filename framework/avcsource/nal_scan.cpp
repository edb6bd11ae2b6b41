#include "avcsource/nal_scan.h"

#include <cstring>
#include <new>

namespace {

// Offset of the first byte behind a start code at or after from, or -1.
int64_t StartCodeEnd(const uint8_t* p, size_t n, size_t from) {
  for (size_t i = from + 2; i < n; ++i) {
    if (p[i] > 1) {
      i += 2;  // no start code can end within the next two bytes
      continue;
    }
    if (p[i] == 1 && p[i - 1] == 0 && p[i - 2] == 0) return int64_t(i + 1);
  }
  return -1;
}

}  // namespace

int32_t FindNextNalUnit(const AvcEsBuffer* buffer, int32_t offset) {
  if (buffer == nullptr || offset < 0) return -1;
  const uint8_t* p = AvcPayload(buffer);
  const uint32_t n = AvcPayloadLength(buffer);
  if (uint32_t(offset) >= n || n - uint32_t(offset) < 4) return -1;
  const uint8_t* q = p + offset;
  if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 1) return offset + 4;
  if (q[0] == 0 && q[1] == 0 && q[2] == 1) return offset + 3;
  for (uint32_t i = uint32_t(offset) + 3; i + 1 < n; ++i) {
    if (p[i] == 1 && p[i - 1] == 0 && p[i - 2] == 0) return int32_t(i + 1);
  }
  return -1;
}

int32_t HasSpsThenPps(const AvcEsBuffer* buffer) {
  if (buffer == nullptr) return 0;
  NalWalker walk(AvcPayload(buffer), AvcPayloadLength(buffer));
  const uint8_t* nal;
  size_t size;
  bool sps = false;
  while (walk.next(&nal, &size)) {
    const int type = NalType(nal);
    if (type == 7) sps = true;
    if (type == 8 && sps) return 1;
  }
  return 0;
}

const uint8_t* NalUnitStop(const uint8_t* q, const uint8_t* end) {
  // A start code begins with a zero that has two bytes or more behind it;
  // slice data holds long runs without one, which memchr passes quickly.
  while (end - q >= 3) {
    const auto* z = static_cast<const uint8_t*>(std::memchr(q, 0, size_t(end - q - 2)));
    if (z == nullptr) return end;
    if (z[1] == 0 && (z[2] == 1 || (z[2] == 0 && end - z >= 4 && z[3] == 1))) return z;
    q = z + 1;
  }
  return end;
}

bool NalWalker::next(const uint8_t** nal, size_t* size) {
  for (;;) {
    if (pos_ >= length_) return false;
    const int64_t start = StartCodeEnd(data_, length_, pos_);
    if (start < 0 || size_t(start) >= length_) {
      pos_ = length_;
      return false;
    }
    const int64_t following = StartCodeEnd(data_, length_, size_t(start));
    size_t end = following < 0 ? length_ : size_t(following) - 3;
    pos_ = end;
    // The zero byte of a four-byte start code belongs to the next code.
    while (end > size_t(start) && following >= 0 && data_[end - 1] == 0) --end;
    if (end == size_t(start)) continue;  // two start codes back to back
    *nal = data_ + start;
    *size = end - size_t(start);
    return true;
  }
}

bool UnescapeNalPayload(const uint8_t* nal, size_t size, std::vector<uint8_t>* out) {
  out->clear();
  if (size < 1) return true;
  try {
    out->reserve(size - 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  int zeros = 0;
  for (size_t i = 1; i < size; ++i) {
    const uint8_t b = nal[i];
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out->push_back(b);
  }
  return true;
}
