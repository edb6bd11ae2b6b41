/*
 * Builds small MP4 clips in memory as byte vectors, from the innermost box outwards, because a
 * box's size can be written only once its payload is complete. MinimalClip assembles a clip from a
 * recipe, whose fields can also plant a wrong count or length. WithVendorBoxes takes a finished
 * clip and returns a copy with a new ftyp and a 'free' box of vendor records in front. Nothing
 * here writes files or keeps state between calls.
 */
#include "clip_writer.h"

#include <cstring>

Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The size counts the 8 header bytes too, so a 16-byte payload gives 24. type must have at least
// four characters.
Bytes BoxOf(const char* type, const Bytes& payload) {
  Bytes b = Be32(uint32_t(payload.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

namespace {

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// Each Be16 is the length of the bytes right after it, so changing a parameter set means changing
// its length too.
Bytes AvcConfig() {
  return Cat(
      {{1, 100, 0, 40, 0xFF, 0xE1}, Be16(4), {0x67, 100, 0, 40}, {1}, Be16(2), {0x68, 0xEE}});
}

// Always writes three sizes, 100, 101 and 102, whatever stsz_count says; a count other than 3 is
// how a caller makes a damaged table.
Bytes Track(const char* handler, const Bytes& entry, uint32_t stsz_count) {
  Bytes stsz = Cat({Zeros(4), Be32(0), Be32(stsz_count)});
  for (uint32_t i = 0; i < 3; ++i) stsz = Cat({stsz, Be32(100 + i)});
  Bytes stbl =
      BoxOf("stbl", Cat({BoxOf("stsd", Cat({Zeros(4), Be32(1), entry})),
                         BoxOf("stts", Cat({Zeros(4), Be32(1), Be32(3), Be32(1001)})),
                         BoxOf("stss", Cat({Zeros(4), Be32(1), Be32(1)})),
                         BoxOf("stsc", Cat({Zeros(4), Be32(1), Be32(1), Be32(3), Be32(1)})),
                         BoxOf("stsz", stsz), BoxOf("stco", Cat({Zeros(4), Be32(1), Be32(48)}))}));
  Bytes dinf = BoxOf("dinf", BoxOf("dref", Cat({Zeros(4), Be32(1), BoxOf("url ", {0, 0, 0, 1})})));
  Bytes hdlr = BoxOf("hdlr", Cat({Zeros(8), Bytes(handler, handler + 4), Zeros(12), {'h', 0}}));
  // All zeros means a timescale of 0, which BuildMp4SampleTable refuses, so these clips suit only
  // checks that do not build sample tables.
  Bytes mdhd = BoxOf("mdhd", Cat({Zeros(4), Zeros(16), Zeros(4)}));
  Bytes tkhd = BoxOf("tkhd", Cat({{0, 0, 0, 3}, Zeros(80)}));
  return BoxOf("trak",
               Cat({tkhd, BoxOf("mdia", Cat({mdhd, hdlr, BoxOf("minf", Cat({dinf, stbl}))}))}));
}

}  // namespace

Bytes MinimalClip(const ClipRecipe& s) {
  Bytes ftyp = BoxOf("ftyp", Cat({Bytes{'i', 's', 'o', 'm'}, Be32(512), Bytes{'i', 's', 'o', 'm'},
                                  Bytes{'a', 'v', 'c', '1'}}));
  Bytes children = BoxOf("avcC", AvcConfig());
  if (s.mvcc) children = Cat({children, BoxOf("mvcC", AvcConfig())});
  Bytes name(32, 0);
  // The fields before children add up to 78 bytes, the fixed part of a visual sample entry. A
  // reader looks for avcC right after them, so the total must not change.
  Bytes ventry = BoxOf(s.video_entry, Cat({Zeros(6),
                                           Be16(1),
                                           Zeros(16),
                                           Be16(s.width),
                                           Be16(s.height),
                                           Be32(0x480000),
                                           Be32(0x480000),
                                           Zeros(4),
                                           Be16(1),
                                           name,
                                           Be16(24),
                                           {0xFF, 0xFF},
                                           children}));
  Bytes mvhd = BoxOf("mvhd", Cat({Zeros(4), Zeros(96)}));
  Bytes moov = Cat({mvhd, Track("vide", ventry, s.stsz_count)});
  if (s.audio) {
    Bytes dcfg = Cat({{4, 13, 0x40, 0x15}, Zeros(3), Be32(128000), Be32(128000)});
    // The true length is 3 + 15 + 3 = 21. A nonzero esds_length replaces only this number and
    // leaves the bytes that follow as they are.
    Bytes es = Cat({{3},
                    {uint8_t(s.esds_length ? s.esds_length : 3 + dcfg.size() + 3)},
                    {0, 1, 0},
                    dcfg,
                    {6, 1, 2}});
    // The sample rate is 16.16 fixed point, hence the shift by 16; the unsigned literal matters
    // because the result is above the int range.
    Bytes aentry = BoxOf("mp4a", Cat({Zeros(6), Be16(1), Zeros(8), Be16(2), Be16(16), Zeros(4),
                                      Be32(48000u << 16), BoxOf("esds", Cat({Zeros(4), es}))}));
    moov = Cat({moov, Track("soun", aentry, 3)});
  }
  // The mdat is filler: the chunk offset of 48 written by Track falls inside moov, not here.
  return Cat({ftyp, BoxOf("moov", moov), BoxOf("mdat", Zeros(64))});
}

Bytes WithVendorBoxes(const Bytes& clip, const VendorSpec& v) {
  // The clip must start with an ftyp that has a 32-bit size; that many bytes are dropped and
  // replaced by the new ftyp.
  uint32_t ftyp_size =
      uint32_t(clip[0]) << 24 | uint32_t(clip[1]) << 16 | uint32_t(clip[2]) << 8 | clip[3];
  Bytes ftyp = BoxOf("ftyp", Cat({Bytes{'a', 'v', 'c', '1'}, Be32(0), Bytes{'a', 'v', 'c', '1'},
                                  Bytes{'i', 's', 'o', 'm'}, Bytes{'m', 'p', '4', '1'}}));
  Bytes pifo(24, 0);
  pifo[4] = uint8_t(v.pifo_kind >> 8);
  pifo[5] = uint8_t(v.pifo_kind);
  Bytes inner = BoxOf(v.pifo_type, pifo);
  Bytes sifo(2232, 0);
  // High byte first: 0x1234 puts 0x12 at 37 and 0x34 at 38, counted from the start of the payload.
  sifo[37] = uint8_t(v.extra >> 8);
  sifo[38] = uint8_t(v.extra);
  // A record left out is written as 'xxxx' with the same size, so the positions of the others do
  // not move.
  inner = Cat({inner, BoxOf(v.sifo ? "sifo" : "xxxx", sifo)});
  Bytes satt(56, 0);
  satt[8] = v.attribute;
  satt[11] = v.stereo;
  satt[16] = uint8_t(v.left >> 8);
  satt[17] = uint8_t(v.left);
  satt[18] = uint8_t(v.right >> 8);
  satt[19] = uint8_t(v.right);
  inner = Cat({inner, BoxOf(v.satt ? "satt" : "xxxx", satt)});
  Bytes out = Cat({ftyp, BoxOf("free", inner)});
  // The rest is copied unchanged, so chunk offsets still hold their values from before the
  // insertion.
  out.insert(out.end(), clip.begin() + ftyp_size, clip.end());
  return out;
}
