// The top-level walk of a camcorder clip and the camcorder's vendor records
// inside the 'free' box at file offset 28.
#include <algorithm>
#include <new>
#include <vector>

#include "box_reader.h"
#include "clip_probe.h"
#include "clip_state.h"
#include "movie_boxes.h"
#include "probecommon/job_error.h"
#include "probecommon/segmented_file.h"

namespace cam {

namespace {

// Reads a clip's top-level boxes from disk and turns what they hold into the five output values.
// Probe opens the source and hands its whole range to WalkClip, which loads 'moov' for ParseMovie
// and the start of one 'free' box for ParseVendorBoxes, and seeks past other payloads. Both fill
// the same ClipState, from which Probe takes the picture size and FormatCode the code. A failure
// sets or keeps the job error, which Probe returns.
constexpr uint32_t kFileBufferSize = 65536;
constexpr uint64_t kVendorFreeOffset = 28;
constexpr uint64_t kVendorFreeMinSize = 2343;
constexpr uint64_t kPifoOffset = 36, kPifoSize = 32;
constexpr uint64_t kSifoOffset = 68, kSifoSize = 2240;
constexpr uint64_t kSattOffset = 2308, kSattSize = 64;
// 2308 + 64 = 2372. A 'free' box at 28 with more than 2343 bytes ends at 2372 or later, so all
// three records fit in it.
constexpr uint64_t kVendorEnd = kSattOffset + kSattSize;

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

bool Printable(uint32_t type) {
  for (int i = 0; i < 4; ++i) {
    uint8_t c = uint8_t(type >> (24 - 8 * i));
    if (c < 32 || c > 126) return false;
  }
  return true;
}

// The vendor boxes are recognised only at their fixed offsets and sizes.
void ParseVendorBoxes(const std::vector<uint8_t>& bytes, uint64_t first, VendorRecords& v) {
  ByteReader r(bytes.data(), bytes.size());
  while (r.left() >= 8) {
    // Taken before NextBox moves the cursor, so it is the offset of the box's header within the
    // file.
    uint64_t offset = first + r.pos();
    Box b;
    // A box that does not fit ends the search but does not fail the clip; records already found
    // stay.
    if (!NextBox(r, b)) return;
    uint64_t size = b.size + 8;
    const uint8_t* p = b.payload;
    if (b.type == FourCC("pifo") && offset == kPifoOffset && size == kPifoSize) {
      v.pifo_kind = Be16(p + 4);
      v.pifo_word = Be16(p + 6);
      // Any other kind leaves pifo false, and then the sifo and satt branches below cannot match.
      v.pifo = v.pifo_kind == 0x1104;
    } else if (b.type == FourCC("sifo") && offset == kSifoOffset && size == kSifoSize && v.pifo) {
      v.sifo_extra = Be16(p + 37);
      v.sifo = true;
    } else if (b.type == FourCC("satt") && offset == kSattOffset && size == kSattSize && v.pifo &&
               v.sifo) {
      v.satt_attribute = p[8];
      v.satt_stereo = p[11];
      v.satt_left = Be16(p + 16);
      v.satt_right = Be16(p + 18);
      v.satt = true;
    }
  }
}

bool ReadExactly(SegmentedFile* f, void* out, uint64_t n) {
  return ReadFileBytes(f, out, uint32_t(n)) == n;
}

}  // namespace

ResultCode WalkClip(SegmentedFile* f, uint64_t begin, uint64_t end, ClipState& clip) {
  if (SeekFile(f, int64_t(begin), 0) < 0) return GetJobResult();
  for (;;) {
    uint64_t at = TellFile(f);
    if (at >= end) return 1;
    // Counted from begin, so a later file of a group finds its vendor records at the same offsets
    // as the first.
    uint64_t start = at - begin;  // within this file
    uint8_t h[16];
    if (!ReadExactly(f, h, 8)) return SetErrorBadStream();
    uint64_t size = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
    uint32_t type = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
    uint64_t header = 8;
    if (size == 1) {
      if (!ReadExactly(f, h + 8, 8)) return SetErrorBadStream();
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      header = 16;
    } else if (size == 0) {
      // Size 0 means the box runs to the end of this file's range.
      size = end - at;
    }
    if (type == FourCC("uuid")) {
      uint8_t ext[16];
      if (!ReadExactly(f, ext, 16)) return SetErrorBadStream();
      header += 16;
    }
    if (start == 0 && !Printable(type)) return SetErrorBadStream();
    // Must precede the subtraction, which would wrap for a size below the header; it also keeps
    // the buffer below within the file's length.
    if (size < header || size > end - at) return SetErrorBadStream();
    uint64_t payload = size - header;

    if (type == FourCC("moov") || type == FourCC("ftyp")) {
      std::vector<uint8_t> body(payload);
      if (!ReadExactly(f, body.data(), payload)) return SetErrorBadStream();
      if (type == FourCC("ftyp")) {
        ByteReader r(body.data(), body.size());
        r.Skip(8);  // major brand, minor version; compatible brands follow
        if (!r.ok()) return SetErrorBadStream();
      } else if (!ParseMovie(body.data(), body.size(), clip)) {
        return SetErrorBadStream();
      }
    } else if (type == FourCC("free") && start == kVendorFreeOffset && size > kVendorFreeMinSize) {
      uint64_t first = start + header;
      // With an 8-byte header first is 36, so at most 2372 - 36 = 2336 bytes are read, however
      // large the box is.
      uint64_t take = std::min<uint64_t>(payload, kVendorEnd > first ? kVendorEnd - first : 0);
      std::vector<uint8_t> body(take);
      if (!ReadExactly(f, body.data(), take)) return SetErrorBadStream();
      ParseVendorBoxes(body, first, clip.vendor);
    }
    // An absolute seek, so it does not matter how much of the payload was read above.
    if (SeekFile(f, int64_t(at + size), 0) < 0) return GetJobResult();
  }
}

namespace {

int32_t FormatCode(const ClipState& clip) {
  int32_t code = clip.stereo ? 12 : 11;
  const VendorRecords& v = clip.vendor;
  if (v.satt && v.satt_stereo != 0) {
    // 1 neither side set, 2 left only, 3 right only, 4 both. Stereo with the attribute and both
    // sides set gives (8 | 4) << 4 | 12 = 204.
    int32_t parts = v.satt_left == 0 ? (v.satt_right == 0 ? 1 : 3) : (v.satt_right == 0 ? 2 : 4);
    code |= ((v.satt_attribute ? 8 : 0) | parts) << 4;
  }
  return code;
}

}  // namespace

ResultCode Probe(const SourceFileGroup* source, int32_t out[5]) {
  SegmentedFile* f = nullptr;
  if (OpenSegmentedFile(&f, source, 0, kFileBufferSize) != 1) return GetJobResult();
  ResultCode rc = 1;
  try {
    ClipState clip;
    int64_t size = SeekFile(f, 0, 2);
    if (size < 0 || SeekFile(f, 0, 0) < 0) {
      rc = GetJobResult();
    } else {
      clip.file_size = uint64_t(size);
      rc = WalkClip(f, 0, clip.file_size, clip);
    }
    CloseSegmentedFile(&f);
    // Only the first video entry counts: an avc1 entry after one of another type does not save the
    // clip.
    if (rc == 1 && (!clip.have_video || clip.video.type != FourCC("avc1"))) {
      rc = SetErrorBadStream();
    }
    if (rc == 1) {
      out[0] = clip.video.width;
      out[1] = clip.video.height;
      out[2] = 0;
      out[3] = FormatCode(clip);
      out[4] = clip.vendor.sifo ? clip.vendor.sifo_extra : 0;
    }
  } catch (const std::bad_alloc&) {
    // The buffers of the walk are sized by the file, so running out of memory lands here with the
    // file still open.
    CloseSegmentedFile(&f);
    rc = SetErrorNoMemory();
  }
  return rc == 1 ? 1 : GetJobResult();
}

}  // namespace cam
