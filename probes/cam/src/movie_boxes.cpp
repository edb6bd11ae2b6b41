/*
 * Walks the boxes of a movie held in memory and fills a ClipState with the chosen sample entries
 * and the tables of each track. ParseContainer and ParseChild call each other down the box tree; a
 * 'trak' adds a TrackTables, and its pointer goes to everything below it. The track's 'hdlr' has
 * to come before its 'stbl', since the handler decides how ParseStsd reads the entries. Box
 * parsers get a reader bounded to their own payload, so they cannot move the parent's position.
 * Unknown boxes are passed over, while a false result normally ends the whole parse.
 */
#include "movie_boxes.h"

namespace cam {

namespace {

// Version and flags of a full box.
uint32_t FullBox(ByteReader& r, uint8_t* version) {
  // The top byte is the version and the low 24 bits the flags: 0x01000003 gives version 1, flags
  // 3.
  uint32_t vf = r.U32();
  *version = uint8_t(vf >> 24);
  return vf & 0xFFFFFF;
}

// Reads count entries of entry_size bytes; a count that the box cannot hold
// is refused before anything is allocated.
bool ReadTable(ByteReader& r, uint32_t entry_words, std::vector<uint32_t>& out) {
  uint32_t count = r.U32();
  // The product is 64-bit, so a huge count cannot wrap round to a small one and pass.
  if (!r.ok() || uint64_t(count) * entry_words * 4 > r.left()) return false;
  out.reserve(uint64_t(count) * entry_words);
  // Entries are appended flat: two stts runs become four words, count and delta in turn.
  for (uint64_t i = 0; i < uint64_t(count) * entry_words; ++i) out.push_back(r.U32());
  return r.ok();
}

bool ParseMvhd(ByteReader r) {
  uint8_t v;
  FullBox(r, &v);
  // Nothing is kept; the skips only prove that the box is long enough. Version 1 has 64-bit times
  // and duration, 28 bytes here instead of 16.
  r.Skip(v == 1 ? 8 + 8 + 4 + 8 : 4 + 4 + 4 + 4);
  r.Skip(4 + 2 + 10 + 36 + 24 + 4);
  return r.ok();
}

bool ParseTkhd(ByteReader r) {
  uint8_t v;
  FullBox(r, &v);
  r.Skip(v == 1 ? 8 + 8 + 4 + 4 + 8 : 4 + 4 + 4 + 4 + 4);
  r.Skip(8 + 2 + 2 + 2 + 2 + 36 + 4 + 4);
  return r.ok();
}

bool ParseElst(ByteReader r) {
  uint8_t v;
  FullBox(r, &v);
  uint32_t count = r.U32();
  uint64_t entry = v == 1 ? 20 : 12;
  if (!r.ok() || count * entry > r.left()) return false;
  r.Skip(count * entry);
  return r.ok();
}

bool ParseMdhd(ByteReader r, TrackTables* t) {
  uint8_t v;
  FullBox(r, &v);
  r.Skip(v == 1 ? 8 + 8 : 4 + 4);
  uint32_t timescale = r.U32();
  r.Skip(v == 1 ? 8 : 4);
  r.Skip(2 + 2);
  // t is null for an mdhd outside a trak, which is then only checked for length.
  if (t != nullptr && r.ok()) t->timescale = timescale;
  return r.ok();
}

bool ParseHdlr(ByteReader r, TrackTables& t) {
  uint8_t v;
  FullBox(r, &v);
  r.Skip(4);
  uint32_t type = r.U32();
  r.Skip(12);
  // The media handler comes first; a later one (QuickTime's data handler
  // inside 'minf') does not replace it.
  if (t.handler == 0) t.handler = type;
  return r.ok();
}

bool SkipCString(ByteReader& r) {
  while (r.ok() && r.left() > 0) {
    if (r.U8() == 0) return true;
  }
  // A string that reaches the end of the box without its zero byte is accepted.
  return r.ok();
}

bool ParseDref(ByteReader r) {
  uint8_t v;
  FullBox(r, &v);
  uint32_t count = r.U32();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    Box b;
    if (!NextBox(r, b)) return false;
    if (b.type != FourCC("url ") && b.type != FourCC("urn ")) continue;
    ByteReader e(b.payload, b.size);
    uint8_t ev;
    uint32_t flags = FullBox(e, &ev);
    if (!e.ok()) return false;
    if (flags & 1) continue;  // self-contained: no strings
    if (!SkipCString(e)) return false;
    // A urn has a name and then an optional location, so a second string is read only if bytes
    // remain.
    if (b.type == FourCC("urn ") && e.left() > 0 && !SkipCString(e)) return false;
  }
  return r.ok();
}

bool ParseAvcConfig(ByteReader r, AvcConfig& c) {
  // Starting empty makes an mvcC replace the parameter sets of an earlier avcC instead of adding
  // to them.
  c = AvcConfig{};
  c.version = r.U8();
  c.profile = r.U8();
  c.compatibility = r.U8();
  c.level = r.U8();
  c.length_size_minus_one = r.U8() & 3;
  uint32_t nsps = r.U8() & 0x1F;
  for (uint32_t i = 0; i < nsps && r.ok(); ++i) {
    uint16_t len = r.U16();
    // Checked before the pointers are formed, so here() + len never passes the end of the payload.
    if (!r.Need(len)) return false;
    c.sps.emplace_back(r.here(), r.here() + len);
    r.Skip(len);
  }
  uint32_t npps = r.U8();
  for (uint32_t i = 0; i < npps && r.ok(); ++i) {
    uint16_t len = r.U16();
    if (!r.Need(len)) return false;
    c.pps.emplace_back(r.here(), r.here() + len);
    r.Skip(len);
  }
  return r.ok();
}

uint32_t DescriptorLength(ByteReader& r) {
  uint32_t len = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b = r.U8();
    // Seven bits per byte, the high bit meaning that more follow: 0x81 0x05 gives 1 << 7 | 5 =
    // 133. Four bytes at most, so the length stays below 2^28.
    len = len << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return len;
}

bool ParseDescriptors(ByteReader& r, AudioSampleEntry& a, int depth);

bool ParseDescriptor(ByteReader& r, AudioSampleEntry& a, int depth) {
  uint8_t tag = r.U8();
  uint32_t len = DescriptorLength(r);
  if (!r.Need(len)) return false;
  ByteReader body(r.here(), len);
  // The parent moves past the whole descriptor first, so whatever the cases leave unread in body
  // is skipped.
  r.Skip(len);
  switch (tag) {
    case 3: {
      body.Skip(2);
      uint8_t flags = body.U8();
      // The flags announce optional fields that lie before the nested descriptors, so they have to
      // be skipped in this order.
      if (flags & 0x80) body.Skip(2);
      // The length byte is read before the skip starts, so only the string itself remains to be
      // skipped.
      if (flags & 0x40) body.Skip(body.U8());
      if (flags & 0x20) body.Skip(2);
      return body.ok() && ParseDescriptors(body, a, depth + 1);
    }
    case 4:
      a.object_type = body.U8();
      a.stream_type = body.U8();
      a.buffer_size = body.U24();
      a.max_bitrate = body.U32();
      a.avg_bitrate = body.U32();
      return body.ok() && ParseDescriptors(body, a, depth + 1);
    case 5: {  // AudioSpecificConfig: object type, frequency index, channels
      uint32_t bits = 0;
      int have = 0;
      // Takes n bits, highest first, and gives 0 when the bytes run out. At most 7 bits are left
      // over from before, so even 24 more fit the 32-bit store. Bytes 0x12 0x10 give 2, 4 and then
      // 2 channels for widths 5, 4 and 4.
      auto take = [&](int n) {
        while (have < n && body.left() > 0) {
          bits = bits << 8 | body.U8();
          have += 8;
        }
        if (have < n) return 0u;
        have -= n;
        return (bits >> have) & ((1u << n) - 1);
      };
      // 31 is an escape followed by six more bits, and index 15 below is followed by a 24-bit
      // rate; both must be consumed to reach the channels.
      if (take(5) == 31) take(6);
      if (take(4) == 15) take(24);
      a.config_channels = uint8_t(take(4));
      return true;
    }
    default:  // 6 SL configuration, others
      return true;
  }
}

bool ParseDescriptors(ByteReader& r, AudioSampleEntry& a, int depth) {
  // Types 3 and 4 nest, so this bounds the recursion on input that nests them without end.
  if (depth > 8) return false;
  while (r.ok() && r.left() > 0) {
    if (!ParseDescriptor(r, a, depth)) return false;
  }
  return r.ok();
}

bool ParseVideoEntry(const Box& entry, ClipState& clip) {
  ByteReader r(entry.payload, entry.size);
  VideoSampleEntry v;
  v.type = entry.type;
  r.Skip(6);
  v.data_reference_index = r.U16();
  r.Skip(16);
  v.width = r.U16();
  v.height = r.U16();
  v.horizresolution = r.U32();
  v.vertresolution = r.U32();
  r.Skip(4);
  v.frame_count = r.U16();
  r.Bytes(v.compressorname, 32);
  v.compressorname[31] = 0;
  v.depth = r.U16();
  r.Skip(2);
  if (!r.ok()) return false;
  if (!clip.have_video) {
    clip.video = v;
    clip.have_video = true;
    // The track being parsed is the last one added, hence size - 1.
    clip.video_track = int32_t(clip.tracks.size()) - 1;
  }
  if (entry.type != FourCC("avc1")) return true;
  // Fewer than 8 bytes left over cannot hold a box header and are ignored.
  while (r.left() >= 8) {
    Box b;
    if (!NextBox(r, b)) return false;
    if (b.type == FourCC("avcC")) {
      if (clip.have_config) continue;
      if (!ParseAvcConfig(ByteReader(b.payload, b.size), clip.config)) return false;
      clip.have_config = true;
    } else if (b.type == FourCC("mvcC")) {
      // The first mvcC wins over any avcC in either order: it overwrites an earlier one, and
      // have_config makes a later one be skipped.
      if (clip.stereo) continue;
      if (!ParseAvcConfig(ByteReader(b.payload, b.size), clip.config)) return false;
      clip.have_config = true;
      clip.stereo = true;
    }
  }
  return true;
}

// The esds among the boxes of r, also inside QuickTime's 'wave' box; false
// when it is damaged.
bool FindEsds(ByteReader r, AudioSampleEntry& a, int depth) {
  while (r.left() >= 8) {
    Box b;
    // Trailing bytes that form no box end the search without counting as damage; only a bad esds
    // does.
    if (!NextBox(r, b)) return true;
    if (b.type == FourCC("wave") && depth == 0) {
      if (!FindEsds(ByteReader(b.payload, b.size), a, 1)) return false;
      continue;
    }
    if (b.type != FourCC("esds")) continue;
    ByteReader e(b.payload, b.size);
    e.Skip(4);
    return e.ok() && ParseDescriptors(e, a, 0);
  }
  return true;
}

bool ParseAudioEntry(const Box& entry, ClipState& clip) {
  ByteReader r(entry.payload, entry.size);
  AudioSampleEntry a;
  a.type = entry.type;
  r.Skip(6 + 2);
  uint16_t version = r.U16();
  r.Skip(6);
  a.channelcount = r.U16();
  a.samplesize = r.U16();
  r.Skip(4);
  a.samplerate = r.U32();
  if (!r.ok()) return false;
  // QuickTime's sound description versions 1 and 2 carry more fields; the
  // second keeps the real rate, channels and sample size there.
  if (version == 1) {
    r.Skip(16);
  } else if (version == 2) {
    r.Skip(4);
    uint64_t rate_bits = r.U64();
    uint32_t channels = r.U32();
    r.Skip(4);
    uint32_t bits = r.U32();
    r.Skip(12);
    double rate;
    // The rate is stored as the bits of a 64-bit floating-point number.
    std::memcpy(&rate, &rate_bits, sizeof rate);
    if (!r.ok()) return false;
    a.channelcount = uint16_t(channels > 0xFFFF ? 0 : channels);
    a.samplesize = uint16_t(bits > 0xFFFF ? 0 : bits);
    // Brought to the 16.16 form of the other versions: 48000 becomes 48000 << 16. The range test
    // keeps the shift within 32 bits and turns a NaN into 0.
    a.samplerate = rate > 0 && rate < 65536 ? uint32_t(rate) << 16 : 0;
  }
  if (!r.ok()) return false;
  // Later audio entries are still checked for length, but the first one is kept.
  if (clip.have_audio) return true;
  clip.audio = a;
  clip.have_audio = true;
  clip.audio_track = int32_t(clip.tracks.size()) - 1;
  if (entry.type != FourCC("mp4a")) return true;
  // A damaged descriptor only drops the audio entry.
  if (!FindEsds(r, clip.audio, 0)) {
    // This lets a later audio entry take the place, while audio_damaged stays set.
    clip.have_audio = false;
    clip.audio_damaged = true;
  }
  return true;
}

bool ParseStsd(ByteReader r, ClipState& clip, const TrackTables& t) {
  uint8_t v;
  FullBox(r, &v);
  uint32_t count = r.U32();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    Box entry;
    if (!NextBox(r, entry)) return false;
    // Entries of a track with another handler, or with none read yet, are stepped over unread.
    if (t.handler == FourCC("vide")) {
      if (!ParseVideoEntry(entry, clip)) return false;
    } else if (t.handler == FourCC("soun")) {
      if (!ParseAudioEntry(entry, clip)) return false;
    } else if (t.handler == FourCC("hint")) {
      ByteReader e(entry.payload, entry.size);
      e.Skip(6);
      e.U16();
      if (!e.ok()) return false;
    }
  }
  return r.ok();
}

bool ParseStbl(ByteReader r, ClipState& clip, TrackTables& t) {
  while (r.left() > 0) {
    Box b;
    if (!NextBox(r, b)) return false;
    ByteReader body(b.payload, b.size);
    uint8_t v;
    bool ok = true;
    switch (b.type) {
      case FourCC("stsd"):
        ok = ParseStsd(body, clip, t);
        break;
      case FourCC("stts"):
        FullBox(body, &v);
        ok = ReadTable(body, 2, t.stts);
        break;
      case FourCC("ctts"):
        FullBox(body, &v);
        ok = ReadTable(body, 2, t.ctts);
        break;
      case FourCC("stss"):
        FullBox(body, &v);
        ok = ReadTable(body, 1, t.stss);
        break;
      case FourCC("stsc"):
        FullBox(body, &v);
        ok = ReadTable(body, 3, t.stsc);
        break;
      case FourCC("stsz"): {
        FullBox(body, &v);
        uint32_t sample_size = body.U32();
        if (sample_size == 0) {
          // With size 0 a table follows whose count ReadTable reads itself; otherwise only the
          // count follows.
          ok = ReadTable(body, 1, t.stsz);
          t.stsz_count = uint32_t(t.stsz.size());
        } else {
          t.stsz_count = body.U32();
          ok = body.ok();
        }
        t.stsz_constant = sample_size;
        t.has_stsz = ok;
        break;
      }
      case FourCC("stco"): {
        FullBox(body, &v);
        std::vector<uint32_t> offsets;
        ok = ReadTable(body, 1, offsets);
        t.chunk_offsets.assign(offsets.begin(), offsets.end());
        break;
      }
      case FourCC("co64"): {
        FullBox(body, &v);
        std::vector<uint32_t> words;
        // Each 64-bit offset is read as two words, high word first: 1 and 5 give 2^32 + 5.
        ok = ReadTable(body, 2, words);
        t.co64 = true;
        t.chunk_offsets.clear();
        for (size_t i = 0; ok && i + 1 < words.size(); i += 2) {
          t.chunk_offsets.push_back(uint64_t(words[i]) << 32 | words[i + 1]);
        }
        break;
      }
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
}

bool ParseContainer(ByteReader r, ClipState& clip, TrackTables* t);

bool ParseChild(const Box& b, ClipState& clip, TrackTables* t) {
  ByteReader body(b.payload, b.size);
  switch (b.type) {
    case FourCC("mvhd"):
      return ParseMvhd(body);
    case FourCC("trak"): {
      // Growing a deque at its end leaves its elements in place, so a trak nested in another does
      // not invalidate the pointer its parent is using.
      clip.tracks.emplace_back();
      return ParseContainer(body, clip, &clip.tracks.back());
    }
    case FourCC("tkhd"):
      return ParseTkhd(body);
    case FourCC("edts"):
    case FourCC("mdia"):
    case FourCC("minf"):
    case FourCC("dinf"):
      return ParseContainer(body, clip, t);
    case FourCC("elst"):
      return ParseElst(body);
    case FourCC("mdhd"):
      return ParseMdhd(body, t);
    case FourCC("hdlr"):
      // Outside a trak there is no track to fill, so hdlr and stbl are accepted unread.
      return t ? ParseHdlr(body, *t) : true;
    case FourCC("dref"):
      return ParseDref(body);
    case FourCC("stbl"):
      return t ? ParseStbl(body, clip, *t) : true;
    default:
      return true;
  }
}

bool ParseContainer(ByteReader r, ClipState& clip, TrackTables* t) {
  while (r.left() > 0) {
    Box b;
    // Even a few stray bytes at the end of a container fail here, unlike those after a sample
    // entry's boxes.
    if (!NextBox(r, b)) return false;
    if (!ParseChild(b, clip, t)) return false;
  }
  return true;
}

}  // namespace

bool ParseMovie(const uint8_t* payload, uint64_t size, ClipState& clip) {
  // No track exists until a 'trak' is met, hence the null.
  return ParseContainer(ByteReader(payload, size), clip, nullptr);
}

}  // namespace cam
