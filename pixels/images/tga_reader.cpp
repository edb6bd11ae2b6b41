/*
 * Decodes TGA pictures into top-down BGRA. After the header checks, loadTarga looks at the end of
 * the source for the footer and extension area, because the attributes type found there helps
 * decide whether alpha counts. It then moves one cursor forward through the ID field, the colour
 * map and the pixels. Rows pass through a single row buffer, filled directly or by
 * RunLengthDecoder, which reads from the same cursor. The finished pixels are handed to the image
 * only after the whole picture has decoded.
 */
#include "tga_reader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "image_limits.h"
#include "little_endian.h"
#include "tga_format.h"

namespace img {
namespace {

using namespace tga;

// The pixel buffer comes from malloc, so an early return must give it back with free and not
// delete.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// Copies a text field, always terminated, never more than the field holds.
void copyText(char* dst, const uint8_t* src, size_t fieldBytes) {
  // The loop stops one byte short to leave room for the terminator: a 41-byte field gives at most
  // 40 characters, even when the file has no NUL in it.
  size_t n = 0;
  while (n + 1 < fieldBytes && src[n]) ++n;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// A 5-bit value spread over 0 to 255.
inline uint8_t expand5(unsigned v) { return uint8_t((v & 31) * 255 / 31); }

// Blue sits in the low five bits, then green, then red: 0x7C00 gives 0, 0, 255. Bit 15 is clear
// there, so alpha is 0 when alphaPresent is set and 255 otherwise.
void convert16(uint16_t v, bool alphaPresent, uint8_t* out) {
  out[0] = expand5(v);
  out[1] = expand5(v >> 5);
  out[2] = expand5(v >> 10);
  out[3] = alphaPresent && !(v & 0x8000) ? 0 : 255;
}

// Run-length packets: a header byte with bit 7 set repeats the one value
// that follows (header & 127) + 1 times, with bit 7 clear as many values
// follow. Packets run on across rows.
class RunLengthDecoder {
 public:
  RunLengthDecoder(StreamCursor& in, size_t pixelBytes) : in_(in), pixelBytes_(pixelBytes) {}
  // Packet state outlives the call, so a packet may end in a later row. With a width of 4, header
  // 0x85 promises six pixels: four fill this row and left_ stays at 2 for the next call.
  bool readPixels(uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i, out += pixelBytes_) {
      if (left_ == 0) {
        uint8_t header;
        if (!in_.readByte(header)) return false;
        left_ = (header & 127u) + 1;
        run_ = header & 128u;
        // A run's value is read once, together with its header; the values of a raw packet are
        // read one by one as they are needed.
        if (run_ && !in_.read(value_, pixelBytes_)) return false;
      }
      if (run_)
        std::memcpy(out, value_, pixelBytes_);
      else if (!in_.read(out, pixelBytes_))
        return false;
      --left_;
    }
    return true;
  }
  // Pixels a packet promised beyond the picture's last one.
  bool overran() const { return left_ != 0; }

 private:
  StreamCursor& in_;
  size_t pixelBytes_;
  unsigned left_ = 0;
  bool run_ = false;
  // Four bytes hold the deepest pixel, since loadTarga refuses depths above 32 bits before it
  // makes a decoder.
  uint8_t value_[4] = {};
};

}  // namespace

int32_t loadTarga(ByteSource& source, IMG_Image* image) {
  if (!image) return 0;
  StreamCursor in(source);
  uint8_t h[kHeaderBytes];
  if (!in.read(h, sizeof h)) return 0;
  const unsigned mapType = h[kColourMapType];
  const unsigned type = h[kImageType];
  const unsigned firstIndex = le16(h + kFirstIndex);
  const unsigned mapLength = le16(h + kMapLength);
  const unsigned entryBits = h[kEntryBits];
  const int64_t width = le16(h + kWidth);
  const int64_t height = le16(h + kHeight);
  const unsigned bits = h[kPixelBits];
  const uint8_t descriptor = h[kDescriptor];
  if (mapType > 1) return 0;
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return 0;
  if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return 0;
  if (!sizeAllowed(width, height)) return 0;
  const bool runLength = type >= 9;
  const bool grey = type == 3 || type == 11;
  // Pixels of up to 16 bits may index a colour map; deeper pixels are
  // colours themselves, and a map such a file carries is skipped.
  const bool indexed = bits <= 16 && (mapType || firstIndex || mapLength || entryBits);
  const bool skipMap = !indexed && mapType == 1;
  // The entry depth sets the size of each map entry and the conversion below, so an unknown depth
  // is refused before the map is read.
  if (indexed && entryBits != 8 && entryBits != 15 && entryBits != 16 && entryBits != 24 &&
      entryBits != 32)
    return 0;

  // The footer of a TGA 2.0 file, and its extension area.
  bool footerWithoutExtension = false;
  // Stays at -1 without an extension area, so that the descriptor alone then decides about alpha.
  int attributesType = -1;  // none
  uint8_t footer[kFooterBytes];
  if (source.size() < kFooterBytes ||
      !source.readAt(source.size() - kFooterBytes, footer, sizeof footer)) {
    IMG_DetachExtraData(image);
  } else if (std::memcmp(footer + kFooterSignature, kSignature, kSignatureBytes) == 0) {
    const uint32_t extensionOffset = le32(footer);
    if (extensionOffset != 0) {
      uint8_t ext[kExtensionBytes];
      // A footer that points to an extension area which cannot be read in full makes the whole
      // load fail.
      if (!source.readAt(extensionOffset, ext, sizeof ext)) return 0;
      attributesType = ext[kAttributesType] & 0x0F;
      IMG_ExtraData* extra = IMG_CreateExtraData();
      if (extra) {
        copyText(extra->authorName, ext + kAuthorName, sizeof extra->authorName);
        copyText(extra->authorComments, ext + kAuthorComments, sizeof extra->authorComments);
        copyText(extra->jobName, ext + kJobName, sizeof extra->jobName);
        copyText(extra->softwareId, ext + kSoftwareId, sizeof extra->softwareId);
        extra->softwareVersion = le16(ext + kSoftwareVersion);
        extra->softwareVersionLetter = char(ext[kVersionLetter]);
      }
      IMG_AttachExtraData(image, extra);
    } else {
      IMG_DetachExtraData(image);
      footerWithoutExtension = true;
    }
  }

  in.seek(kHeaderBytes);
  if (!in.skip(h[kIdLength])) return 0;
  // Descriptor 0x28 has 8 attribute bits, so a 32-bit file counts as having alpha when the
  // attributes type is 3 or absent, but not when it is 2.
  const bool alphaPresent = (bits == 16 || bits == 32) &&
                            (descriptor & kDescriptorAttributeBits) != 0 &&
                            !(attributesType >= 0 && attributesType <= 2);

  // Rounds up to whole bytes, so 15-bit entries take 2.
  const size_t entryBytes = (entryBits + 7) / 8;
  std::vector<uint8_t> map;  // BGRA entries
  if (indexed) {
    std::vector<uint8_t> raw(size_t(mapLength) * entryBytes);
    if (!in.read(raw.data(), raw.size())) return 0;
    map.resize(size_t(mapLength) * 4);
    // Entries are converted once here, so that the pixel loop only copies 4 bytes. With 8-bit
    // indices alphaPresent is false and every entry comes out opaque.
    for (size_t i = 0; i < mapLength; ++i) {
      const uint8_t* e = raw.data() + i * entryBytes;
      uint8_t* out = map.data() + i * 4;
      switch (entryBits) {
        case 8:
          out[0] = out[1] = out[2] = e[0];
          out[3] = 255;
          break;
        case 15:
        case 16:
          convert16(le16(e), alphaPresent, out);
          break;
        default:  // 24 and 32
          std::memcpy(out, e, 3);
          out[3] = entryBits == 32 && alphaPresent ? e[3] : 255;
      }
    }
  } else if (skipMap && !in.skip(uint64_t(mapLength) * entryBytes)) {
    return 0;
  }

  // Refuse pictures the file cannot hold before allocating them: raw pixels
  // take their full size, run-length packets at least one header and one
  // value for every 128 pixels.
  const size_t pixelBytes = (bits + 7) / 8;
  const uint64_t pixelCount = uint64_t(width * height);
  // For 300 run-length pixels of 24 bits this is (300 + 127) / 128 = 3 packets of 4 bytes, so 12;
  // raw pixels would need 900.
  const uint64_t leastBytes =
      runLength ? (pixelCount + 127) / 128 * (1 + pixelBytes) : pixelCount * pixelBytes;
  if (in.remaining() < leastBytes) return 0;

  std::unique_ptr<uint8_t, FreeDeleter> pixels(
      static_cast<uint8_t*>(std::malloc(bgraBytes(width, height))));
  if (!pixels) return 0;
  std::vector<uint8_t> row(size_t(width) * pixelBytes);
  RunLengthDecoder packets(in, pixelBytes);
  const bool topDown = descriptor & kDescriptorTopToBottom;
  const bool rightToLeft = descriptor & kDescriptorRightToLeft;
  for (int64_t r = 0; r < height; ++r) {
    if (runLength ? !packets.readPixels(row.data(), size_t(width))
                  : !in.read(row.data(), row.size()))
      return 0;
    uint8_t* line = pixels.get() + size_t(topDown ? r : height - 1 - r) * size_t(width) * 4;
    for (int64_t x = 0; x < width; ++x) {
      const uint8_t* p = row.data() + size_t(x) * pixelBytes;
      uint8_t* out = line + size_t(rightToLeft ? width - 1 - x : x) * 4;
      if (bits == 8 || ((bits == 15 || bits == 16) && !grey && indexed)) {
        const unsigned index = bits == 8 ? p[0] : le16(p);
        if (indexed) {
          // The lower bound is tested first because the unsigned subtraction would wrap. With
          // firstIndex 16 and mapLength 4, indices 16 to 19 select entries 0 to 3.
          if (index < firstIndex || index - firstIndex >= mapLength) return 0;
          std::memcpy(out, map.data() + size_t(index - firstIndex) * 4, 4);
        } else {
          out[0] = out[1] = out[2] = p[0];
          out[3] = 255;
        }
      } else if (bits == 15 || bits == 16) {
        if (grey) {
          out[0] = out[1] = out[2] = p[0];
          // Sixteen-bit grey pixels are a level byte followed by an alpha byte.
          out[3] = alphaPresent ? p[1] : 255;
        } else {
          convert16(le16(p), alphaPresent, out);
        }
      } else {
        std::memcpy(out, p, 3);
        // The stored alpha is kept even when it is not declared; the pass after the loop decides
        // whether it means anything.
        out[3] = bits == 32 ? p[3] : 255;
      }
    }
  }
  // A last packet of four pixels with only three left to fill leaves left_ at 1, and the picture
  // is refused.
  if (runLength && packets.overran()) return 0;

  // A 32-bit picture whose alpha bytes are all 0 and not declared as alpha
  // was written by a tool that leaves them unset: it is opaque.
  if (bits == 32 && (!alphaPresent || footerWithoutExtension)) {
    uint8_t* p = pixels.get();
    const size_t bytes = bgraBytes(width, height);
    bool allZero = true;
    // A single non-zero alpha byte ends the scan and keeps all alpha values as stored.
    for (size_t i = 3; i < bytes && allZero; i += 4) allZero = p[i] == 0;
    if (allZero)
      for (size_t i = 3; i < bytes; i += 4) p[i] = 255;
  }
  replacePixels(image, pixels.release(), int32_t(width), int32_t(height));
  return 1;
}

}  // namespace img

int32_t IMG_LoadTARGA(const char* path, IMG_Image* image) {
  if (!image) return 0;
  img::FileSource file(path);
  if (!file.ok()) return 0;
  return img::loadTarga(file, image);
}
