/*
 * Turns uncompressed 8- and 16-bit TIFF pictures into BGRA. TiffFile supplies the directory,
 * readFields gathers the entries that matter, and loadTiff checks them, together with the place of
 * every strip, before it allocates the picture. Rows are then read strip by strip into one buffer
 * and converted by photometric type. The image is not changed until all rows have been converted,
 * so a refused file leaves it as it was.
 */
#include "tiff_reader.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image_limits.h"
#include "tiff_file.h"

namespace img {
namespace {

enum Tag : uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kColorMap = 320,
};

enum Photometric : uint32_t { kWhiteIsZero = 0, kBlackIsZero = 1, kRgb = 2, kPalette = 3 };

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// The initial values stand for entries the file lacks. The two pointers refer to elements of the
// TiffFile's entry table and are valid only while that object lives.
struct Fields {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;
  // Tells an absent entry from one that holds 0; the same goes for rowsPerStripGiven.
  bool compressionGiven = false;
  uint32_t compression = 0;
  uint32_t photometric = kWhiteIsZero;
  const TiffEntry* stripOffsets = nullptr;
  uint32_t samples = 1;
  bool rowsPerStripGiven = false;
  uint32_t rowsPerStrip = 0;
  const TiffEntry* colorMap = nullptr;
};

// Sides: the 32-bit value of a LONG entry, the low 16 bits otherwise.
uint32_t sideOf(const TiffEntry& e) { return e.type == 4 ? e.value32 : e.value16[0]; }

// Entries are taken in file order, so a repeated tag overrides the earlier one. An entry whose
// value cannot be read fails the load, while unknown tags are passed over.
bool readFields(TiffFile& file, Fields& f) {
  for (const TiffEntry& e : file.entries()) {
    switch (e.tag) {
      case kImageWidth:
        f.width = sideOf(e);
        break;
      case kImageLength:
        f.height = sideOf(e);
        break;
      case kBitsPerSample: {
        std::vector<uint32_t> v;
        if (!file.values(e, 65535, v)) return false;
        // The first depth stands for all samples. It exists, because values refuses an empty
        // entry.
        f.bits = v[0];
        break;
      }
      case kCompression:
        f.compressionGiven = true;
        if (!TiffFile::firstValue(e, f.compression)) return false;
        break;
      case kPhotometric:
        if (!TiffFile::firstValue(e, f.photometric)) return false;
        break;
      case kStripOffsets:
        f.stripOffsets = &e;
        break;
      case kSamplesPerPixel:
        if (!TiffFile::firstValue(e, f.samples)) return false;
        break;
      case kRowsPerStrip:
        f.rowsPerStripGiven = true;
        if (!TiffFile::firstValue(e, f.rowsPerStrip)) return false;
        break;
      case kColorMap:
        f.colorMap = &e;
        break;
      default:
        break;
    }
  }
  return true;
}

// A 16-bit sample brought down to a byte, rounding down.
inline uint8_t down16(uint32_t v) { return uint8_t(v * 255 / 65535); }

}  // namespace

int32_t loadTiff(ByteSource& source, IMG_Image* image) {
  if (!image) return 0;
  TiffFile file(source);
  if (!file.open()) return 0;
  Fields f;
  if (!readFields(file, f)) return 0;
  if (!f.stripOffsets || !f.compressionGiven || f.compression != 1) return 0;
  if ((f.bits != 8 && f.bits != 16) || f.photometric > kPalette) return 0;
  if (!sizeAllowed(f.width, f.height)) return 0;
  // Set before the row size is computed, so a palette file's own sample count has no effect: its
  // rows are one index per pixel.
  if (f.photometric == kPalette) f.samples = 1;
  // Fewer samples than the conversion reads would read past the row.
  if (f.samples == 0 || (f.photometric == kRgb && f.samples < 3)) return 0;
  if (f.rowsPerStripGiven && f.rowsPerStrip == 0) return 0;
  // The limit makes a huge value harmless: 0xFFFFFFFF rows per strip in a picture of 3 rows become
  // 3, one strip.
  const uint64_t rowsPerStrip =
      f.rowsPerStripGiven ? std::min<uint64_t>(f.rowsPerStrip, f.height) : f.height;
  // Rounds up: 5 rows at 2 per strip give (5 + 1) / 2 = 3 strips.
  const uint64_t strips = (f.height + rowsPerStrip - 1) / rowsPerStrip;

  std::vector<uint32_t> offsets;
  // More offsets than strips are accepted and the surplus is ignored; fewer would make the row
  // loop index past the list.
  if (!file.values(*f.stripOffsets, 0xFFFFFFFFu, offsets) || offsets.size() < strips) return 0;
  const unsigned sampleBytes = f.bits / 8;
  const uint64_t rowBytes = uint64_t(f.width) * f.samples * sampleBytes;
  // Every strip must lie inside the file before anything is allocated.
  for (uint64_t s = 0; s < strips; ++s) {
    // The last strip may be short: with 5 rows at 2 per strip, strip 2 has min(2, 5 - 4) = 1 row.
    const uint64_t rows = std::min<uint64_t>(rowsPerStrip, f.height - s * rowsPerStrip);
    if (offsets[s] > source.size() || rows * rowBytes > source.size() - offsets[s]) return 0;
  }

  // Palette: three tables of 2^bits values, each brought to a byte: the
  // high byte of every value when any reaches 256, else the value itself.
  std::vector<uint8_t> palette;
  if (f.photometric == kPalette) {
    const uint32_t entries = 1u << f.bits;
    std::vector<uint32_t> map;
    if (!f.colorMap || f.colorMap->type != 3 || f.colorMap->count != 3 * entries ||
        !file.values(*f.colorMap, 3 * entries, map))
      return 0;
    bool wide = false;
    // One large value decides for the whole map, so a dark entry such as 200 becomes 0 beside an
    // entry of 0xFF00.
    for (uint32_t v : map) wide = wide || v >= 256;
    palette.resize(map.size());
    for (size_t i = 0; i < map.size(); ++i) palette[i] = uint8_t(wide ? map[i] >> 8 : map[i]);
  }

  std::unique_ptr<uint8_t, FreeDeleter> pixels(
      static_cast<uint8_t*>(std::malloc(bgraBytes(f.width, f.height))));
  if (!pixels) return 0;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  StreamCursor in(source);
  const uint32_t entries = f.photometric == kPalette ? 1u << f.bits : 0;
  for (uint64_t y = 0; y < f.height; ++y) {
    // The cursor is moved only at the first row of a strip; the other rows follow one another in
    // the file.
    if (y % rowsPerStrip == 0) in.seek(offsets[size_t(y / rowsPerStrip)]);
    if (!in.read(row.data(), row.size())) return 0;
    uint8_t* out = pixels.get() + size_t(y) * f.width * 4;
    const uint8_t* p = row.data();
    // The step covers all samples of a pixel, so samples beyond those converted are skipped.
    for (uint32_t x = 0; x < f.width; ++x, out += 4, p += size_t(f.samples) * sampleBytes) {
      auto sample = [&](unsigned k) -> uint32_t {
        return sampleBytes == 1 ? p[k] : file.get16(p + 2 * k);
      };
      auto level = [&](unsigned k) -> uint8_t {
        return sampleBytes == 1 ? uint8_t(sample(k)) : down16(sample(k));
      };
      switch (f.photometric) {
        case kWhiteIsZero:
        case kBlackIsZero: {
          uint8_t v = level(0);
          // Inverted after the reduction to a byte: a 16-bit 32768 becomes 127 and then 128. The
          // alpha below is not inverted.
          if (f.photometric == kWhiteIsZero) v = uint8_t(255 - v);
          out[0] = out[1] = out[2] = v;
          out[3] = f.samples >= 2 ? level(1) : 255;
          break;
        }
        case kRgb:
          // The file stores red first and the image blue first, so samples 0 and 2 change places.
          out[0] = level(2);
          out[1] = level(1);
          out[2] = level(0);
          out[3] = f.samples > 3 ? level(3) : 255;
          break;
        default: {
          const uint32_t k = sample(0);  // below 2^bits, the tables' length
          // The map holds all reds, then all greens, then all blues: with 8 bits, index 1 finds
          // them at 1, 257 and 513.
          out[0] = palette[2 * entries + k];
          out[1] = palette[entries + k];
          out[2] = palette[k];
          out[3] = 255;
          break;
        }
      }
    }
  }
  // release gives up the buffer here, so the deleter no longer frees it.
  replacePixels(image, pixels.release(), int32_t(f.width), int32_t(f.height));
  IMG_DetachExtraData(image);
  return 1;
}

}  // namespace img

int32_t IMG_LoadTIFF(const char* path, IMG_Image* image) {
  if (!image) return 0;
  img::FileSource file(path);
  if (!file.ok()) return 0;
  return img::loadTiff(file, image);
}
