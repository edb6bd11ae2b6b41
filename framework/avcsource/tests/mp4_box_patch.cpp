/*
 * Edits MP4/MOV clips held in memory as byte vectors. The helpers walk the box tree by name, from
 * the top through the track with the wanted handler down to one table, and hand back spans of
 * payload offsets into the same vector. The setters overwrite bytes in place at such a span, so
 * box sizes and other offsets stay valid. Only the camcorder function makes a longer clip, and it
 * must then move the chunk offsets, which count from the start of the file.
 */
#include "mp4_box_patch.h"

#include <cstring>
#include <string>

#include "clip_writer.h"

namespace {

// Reads big-endian, as MP4 stores its words, without a range check: at + 4 must lie within d.
uint32_t Get32(const Bytes& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}
void Put32(Bytes& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (24 - 8 * i));
}

struct Span {
  size_t payload = 0, end = 0;
};

// The child boxes of [begin, end) named type (payload spans).
std::vector<Span> Children(const Bytes& d, size_t begin, size_t end, const char* type) {
  std::vector<Span> out;
  for (size_t at = begin; at + 8 <= end;) {
    // A size of 1 means that a 64-bit size follows the type, which makes the header 16 bytes; a
    // size of 0 means that the box runs to the end of its parent.
    uint64_t size = Get32(d, at);
    size_t header = 8;
    if (size == 1 && at + 16 <= end) {
      size = uint64_t(Get32(d, at + 8)) << 32 | Get32(d, at + 12);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // A size below its own header would keep the walk from moving on, and one past the parent
    // would lead outside it, so the walk stops and keeps what it has found.
    if (size < header || at + size > end) break;
    if (memcmp(&d[at + 4], type, 4) == 0) out.push_back({at + header, size_t(at + size)});
    at += size;
  }
  return out;
}

// The track (trak payload) whose handler is handler.
bool Track(const Bytes& d, const char* handler, Span* trak) {
  for (const Span& moov : Children(d, 0, d.size(), "moov")) {
    for (const Span& t : Children(d, moov.payload, moov.end, "trak")) {
      for (const Span& mdia : Children(d, t.payload, t.end, "mdia")) {
        for (const Span& h : Children(d, mdia.payload, mdia.end, "hdlr")) {
          // The handler type follows four bytes of version and flags and four more bytes, hence
          // payload + 8.
          if (h.payload + 12 <= h.end && memcmp(&d[h.payload + 8], handler, 4) == 0) {
            *trak = t;
            return true;
          }
        }
      }
    }
  }
  return false;
}

// The box at a path below the track, such as "mdia/minf/stbl/stsz".
bool Below(const Bytes& d, const Span& from, const std::string& path, Span* out) {
  Span at = from;
  // Each step is a four-letter name and a slash, so i moves by 5; where several children share a
  // name, the first is taken.
  for (size_t i = 0; i < path.size(); i += 5) {
    const auto c = Children(d, at.payload, at.end, path.substr(i, 4).c_str());
    if (c.empty()) return false;
    at = c.front();
  }
  *out = at;
  return true;
}

bool VideoBox(const Bytes& d, const char* box, Span* out) {
  Span trak;
  if (!Track(d, "vide", &trak)) return false;
  const std::string name(box);
  // mdhd sits directly in mdia; the other tables asked for here are in the sample table.
  if (name == "mdhd") return Below(d, trak, "mdia/mdhd", out);
  return Below(d, trak, "mdia/minf/stbl/" + name, out);
}

// The sample entry's child box (avcC, esds) of a track.
bool EntryChild(const Bytes& d, const char* handler, const char* type, Span* out) {
  Span trak, stsd;
  if (!Track(d, handler, &trak) || !Below(d, trak, "mdia/minf/stbl/stsd", &stsd)) return false;
  // The first entry follows version, flags and count; its fields are
  // searched for the child's name.
  for (size_t at = stsd.payload + 16; at + 8 <= stsd.end; ++at) {
    // Here at is the child's start, with its size at at and its name at at + 4. A child whose size
    // reaches past stsd gives false.
    if (memcmp(&d[at + 4], type, 4) == 0) {
      *out = {at + 8, at + Get32(d, at)};
      return out->end <= stsd.end;
    }
  }
  return false;
}

// Adds delta to the 32-bit chunk offsets of all tracks, audio included; a track without stco is
// passed over.
void ShiftChunkOffsets(Bytes& d, int64_t delta) {
  for (const Span& moov : Children(d, 0, d.size(), "moov")) {
    for (const Span& t : Children(d, moov.payload, moov.end, "trak")) {
      Span stco;
      if (Below(d, t, "mdia/minf/stbl/stco", &stco)) {
        const uint32_t n = Get32(d, stco.payload + 4);
        for (uint32_t i = 0; i < n; ++i) {
          const size_t at = stco.payload + 8 + 4 * i;
          Put32(d, at, uint32_t(int64_t(Get32(d, at)) + delta));
        }
      }
    }
  }
}

}  // namespace

bool SetVideoWord(Bytes& d, const char* box, size_t at, uint32_t value) {
  Span s;
  if (!VideoBox(d, box, &s) || s.payload + at + 4 > s.end) return false;
  Put32(d, s.payload + at, value);
  return true;
}

bool PatchVideoWord(Bytes& d, const char* box, size_t at, int32_t delta) {
  Span s;
  if (!VideoBox(d, box, &s) || s.payload + at + 4 > s.end) return false;
  // The sum wraps modulo 2^32, so a negative delta subtracts.
  Put32(d, s.payload + at, Get32(d, s.payload + at) + uint32_t(delta));
  return true;
}

bool RepeatFirstStscChunk(Bytes& d) {
  Span s;
  if (!VideoBox(d, "stsc", &s) || Get32(d, s.payload + 4) < 2) return false;
  // stsc entries are 12 bytes and begin with the first chunk: entry one is at payload + 8, entry
  // two at payload + 20.
  Put32(d, s.payload + 20, Get32(d, s.payload + 8));
  return true;
}

bool ZeroVideoDeltas(Bytes& d) {
  Span s;
  if (!VideoBox(d, "stts", &s)) return false;
  const uint32_t n = Get32(d, s.payload + 4);
  // An stts entry is a sample count and a delta, 8 bytes together, so delta i is at 8 + 8 * i + 4.
  // An empty table returns false, as nothing was changed.
  for (uint32_t i = 0; i < n; ++i) Put32(d, s.payload + 12 + 8 * i, 0);
  return n > 0;
}

bool SetVideoTimescale(Bytes& d, uint32_t timescale) {
  Span s;
  if (!VideoBox(d, "mdhd", &s)) return false;
  // Version 1 has two 64-bit times before the timescale (4 + 16 = 20), version 0 two 32-bit ones
  // (4 + 8 = 12).
  Put32(d, s.payload + (d[s.payload] == 1 ? 20 : 12), timescale);
  return true;
}

bool SetFirstNalLength(Bytes& d, uint32_t length) {
  Span s;
  if (!VideoBox(d, "stco", &s)) return false;
  // The first chunk begins with the first sample, and that with its first NAL unit's length; a
  // prefix of four bytes is assumed.
  const uint32_t at = Get32(d, s.payload + 8);
  if (at + 4 > d.size()) return false;
  Put32(d, at, length);
  return true;
}

bool SetAvcLengthSize(Bytes& d, int size) {
  Span s;
  if (!EntryChild(d, "vide", "avcC", &s)) return false;
  // The low two bits hold the length size minus one under six set bits: size 3 gives 0xFE.
  d[s.payload + 4] = uint8_t(0xFC | (size - 1));
  return true;
}

bool CutEsds(Bytes& d) {
  Span s;
  if (!EntryChild(d, "soun", "esds", &s) || d[s.payload + 4] != 3) return false;
  // The descriptor's length follows its tag, seven bits a byte, with the top bit set on all but
  // the last. Writing 0x7F to that last byte raises the length and leaves the box size alone.
  size_t at = s.payload + 5;
  while (at < s.end && (d[at] & 0x80)) ++at;
  if (at >= s.end) return false;
  d[at] = 0x7F;
  return true;
}

Bytes WithCamcorderBoxes(const Bytes& clip, uint8_t divided, uint16_t horizontal, uint16_t vertical,
                         uint8_t overlap, uint16_t previousFile) {
  VendorSpec v;
  v.stereo = divided;
  v.left = horizontal;
  v.right = vertical;
  v.attribute = overlap;
  v.extra = previousFile;
  Bytes out = WithVendorBoxes(clip, v);
  // The new boxes stand in front of the media data, so the offsets grow by the difference in size.
  // An empty result has no moov and stays empty.
  ShiftChunkOffsets(out, int64_t(out.size()) - int64_t(clip.size()));
  return out;
}

bool SetVisualEntry(Bytes& d, uint16_t height, uint32_t horizontal, uint32_t vertical) {
  Span trak, stsd;
  if (!Track(d, "vide", &trak) || !Below(d, trak, "mdia/minf/stbl/stsd", &stsd)) return false;
  const size_t entry = stsd.payload + 8 + 8;  // version, flags, count; the entry's header
  // The four bytes before entry are its type; entry + 36 is the end of the last word written
  // below.
  if (entry + 36 > stsd.end || memcmp(&d[entry - 4], "avc1", 4) != 0) return false;
  d[entry + 26] = uint8_t(height >> 8);
  d[entry + 27] = uint8_t(height);
  Put32(d, entry + 28, horizontal);
  Put32(d, entry + 32, vertical);
  return true;
}
