// The extension tables: file types of the still-picture services and the
// file-dialog filter texts.
#include <strings.h>

#include <cstring>

#include "imagefiles.h"
#include "still_backend.h"

namespace {

// Bits, so that a row can carry both directions and be tested with one mask.
constexpr uint32_t kLoad = 1, kSave = 2;

struct FileTypeRow {
  // Without the dot, unlike the extensions in the IMG_Load table; IMG_GetQTFileType checks for the
  // dot itself.
  const char* extension;
  uint32_t type;
  uint32_t directions;
};

// Several extensions may share one type, as BMP, DIB and RLE do. FPX and GIF carry kLoad alone, so
// asking for their type when saving gives 0.
const FileTypeRow kFileTypes[] = {
    {"BMP", img::fourCc("BMPf"), kLoad | kSave},  {"DIB", img::fourCc("BMPf"), kLoad | kSave},
    {"JPG", img::fourCc("JPEG"), kLoad | kSave},  {"FPX", img::fourCc("FPix"), kLoad},
    {"TIF", img::fourCc("TIFF"), kLoad | kSave},  {"TIFF", img::fourCc("TIFF"), kLoad | kSave},
    {"TGA", img::fourCc("TPIC"), kLoad | kSave},  {"TARGA", img::fourCc("TPIC"), kLoad | kSave},
    {"VDA", img::fourCc("TPIC"), kLoad | kSave},  {"ICB", img::fourCc("TPIC"), kLoad | kSave},
    {"VST", img::fourCc("TPIC"), kLoad | kSave},  {"PSD", img::fourCc("8BPS"), kLoad | kSave},
    {"RLE", img::fourCc("BMPf"), kLoad | kSave},  {"JPEG", img::fourCc("JPEG"), kLoad | kSave},
    {"JFIF", img::fourCc("JPEG"), kLoad | kSave}, {"PNTG", img::fourCc("PNTG"), kLoad | kSave},
    {"PNT", img::fourCc("PNTG"), kLoad | kSave},  {"MAC", img::fourCc("PNTG"), kLoad | kSave},
    {"PNG", img::fourCc("PNGf"), kLoad | kSave},  {"PIC", img::fourCc("PICT"), kLoad | kSave},
    {"PCT", img::fourCc("PICT"), kLoad | kSave},  {"PICT", img::fourCc("PICT"), kLoad | kSave},
    {"QTIF", img::fourCc("qtif"), kLoad | kSave}, {"QTI", img::fourCc("qtif"), kLoad | kSave},
    {"QIF", img::fourCc("qtif"), kLoad | kSave},  {"SGI", img::fourCc(".SGI"), kLoad | kSave},
    {"RGB", img::fourCc(".SGI"), kLoad | kSave},  {"GIF", img::fourCc("GIFf"), kLoad},
};
// Adding or removing a row must change this count too, or the build stops.
static_assert(sizeof kFileTypes / sizeof kFileTypes[0] == 28);

// These texts are written out by hand and nothing ties them to kFileTypes, so a new extension has
// to be entered in both places.
#define LOAD_EXTENSIONS                                                                      \
  "*.bmp;*.dib;*.rle;*.fpx;*.gif;*.jpg;*.jpeg;*.jfif;*.pic;*.pct;*.pict;*.png;*.pntg;*.pnt;" \
  "*.mac;*.psd;*.qti;*.qtif;*.sgi;*.rgb;*.tga;*.targa;*.vda;*.icb;*.vst;*.tif;*.tiff"
// The loading list without *.fpx and *.gif, the two types whose table rows lack kSave.
#define SAVE_EXTENSIONS                                                                      \
  "*.bmp;*.dib;*.rle;*.jpg;*.jpeg;*.jfif;*.pic;*.pct;*.pict;*.png;*.pntg;*.pnt;*.mac;*.psd;" \
  "*.qti;*.qtif;*.sgi;*.rgb;*.tga;*.targa;*.vda;*.icb;*.vst;*.tif;*.tiff"
// Filter texts are label|pattern| pairs. Each macro ends with a bar, so that neighbouring string
// literals join into one valid longer list.
#define ALL_FILES "All Files (*.*)|*.*|"
#define BITMAP_PAIR "Windows BITMAP (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|"
#define LOAD_ONLY_PAIRS "FlashPix (*.fpx)|*.fpx|ConpuServe GIF (*.gif)|*.gif|"
#define OTHER_PAIRS                                                                     \
  "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|JFIF (*.jfif)|*.jfif|"                              \
  "PICT (*.pic;*.pct;*.pict)|*.pic;*.pct;*.pict|PNG (*.png)|*.png|"                     \
  "MacPaint (*.pntg;*.pnt;*.mac)|*.pntg;*.pnt;*.mac|Photoshop (*.psd)|*.psd|"           \
  "Quick Time Image (*.qti;*.qtif)|*.qti;*.qtif|"                                       \
  "Silicon Graphics Image File (*.sgi;*.rgb)|*.sgi;*.rgb|"                              \
  "TrueVision Targa (*.tga;*.targa;*.vda;*.icb;*.vst)|*.tga;*.targa;*.vda;*.icb;*.vst|" \
  "TIFF (*.tif;*.tiff)|*.tif;*.tiff|"
#define LOAD_PAIRS BITMAP_PAIR LOAD_ONLY_PAIRS OTHER_PAIRS
#define SAVE_PAIRS BITMAP_PAIR OTHER_PAIRS

}  // namespace

uint32_t IMG_GetQTFileType(const char* path, int32_t direction) {
  if (!path) return 0;
  const size_t n = std::strlen(path);
  const uint32_t wanted = direction ? kLoad : kSave;
  for (const FileTypeRow& row : kFileTypes) {
    // The length test below also keeps the unsigned n - ext - 1 from wrapping. For PNG, ".png" has
    // n = 4, which is not above 3 + 1, and is skipped; "a.png" has n = 5 and passes.
    const size_t ext = std::strlen(row.extension);
    // At least one character before the dot.
    if (n <= ext + 1 || !(row.directions & wanted)) continue;
    // Testing for the dot at the exact place keeps a short extension from matching the inside of a
    // longer one. For "a.tiff" the TIF row looks at index 6 - 3 - 1 = 2, finds 't' and moves on;
    // the TIFF row looks at index 1 and finds the dot.
    if (path[n - ext - 1] == '.' && strcasecmp(path + n - ext, row.extension) == 0) return row.type;
  }
  return 0;
}

// The accepted selectors add up from parts: 1 is the bare pattern list, 2 the label and pattern
// pairs, 4 adds ALL_FILES at the end, 8 puts an "Image Files" entry in front, and 16 switches from
// loading to saving. So 26 = 16 + 8 + 2 is the saving pairs led by "Image Files". Only the sums
// listed here work; 3 or 4 gives null. The results are string literals, which the caller must not
// free.
const char* IMG_GetExtensionList(int32_t selector) {
  switch (selector) {
    case 1:
      return LOAD_EXTENSIONS;
    case 2:
      return LOAD_PAIRS;
    case 6:
      return LOAD_PAIRS ALL_FILES;
    case 10:
      return "Image Files|" LOAD_EXTENSIONS "|" LOAD_PAIRS;
    case 14:
      return "Image Files|" LOAD_EXTENSIONS "|" LOAD_PAIRS ALL_FILES;
    case 17:
      return SAVE_EXTENSIONS;
    case 18:
      return SAVE_PAIRS;
    case 22:
      return SAVE_PAIRS ALL_FILES;
    case 26:
      return "Image Files|" SAVE_EXTENSIONS "|" SAVE_PAIRS;
    case 30:
      return "Image Files|" SAVE_EXTENSIONS "|" SAVE_PAIRS ALL_FILES;
    default:
      return nullptr;
  }
}
