// IMG_Load and IMG_Save: this library's own readers and writers by
// extension, then the still-picture services.
#include <strings.h>

#include <filesystem>

#include "imagefiles.h"
#include "still_backend.h"

namespace {

struct OwnFormat {
  const char* extension;
  int32_t (*load)(const char*, IMG_Image*);
  int32_t (*save)(const char*, const IMG_Image*, int32_t);
};

// IMG_SaveBMP takes a non-const image, so its address does not fit the save pointer of OwnFormat;
// this wrapper has the signature the table needs.
int32_t saveBmp(const char* path, const IMG_Image* image, int32_t flag) {
  return IMG_SaveBMP(path, const_cast<IMG_Image*>(image), flag);
}

const OwnFormat kOwnFormats[] = {
    {".TIF", IMG_LoadTIFF, IMG_SaveTIFF},     {".TIFF", IMG_LoadTIFF, IMG_SaveTIFF},
    {".BMP", IMG_LoadBMP, saveBmp},           {".TGA", IMG_LoadTARGA, IMG_SaveTARGA},
    {".TARGA", IMG_LoadTARGA, IMG_SaveTARGA}, {".VDA", IMG_LoadTARGA, IMG_SaveTARGA},
    {".ICB", IMG_LoadTARGA, IMG_SaveTARGA},   {".VST", IMG_LoadTARGA, IMG_SaveTARGA},
};

// The file name's extension with its dot; any length.
std::string extensionOf(const char* path) {
  // Only the last suffix counts: "a.tar.TIF" gives ".TIF". A name that is nothing but ".tif" has
  // an empty extension and matches no row.
  return std::filesystem::path(path).extension().string();
}

}  // namespace

int32_t IMG_Load(const char* path, IMG_Image* image) {
  if (!path || !image) return 0;
  const std::string extension = extensionOf(path);
  // A reader that fails does not end the call. No other row has the same extension, so the loop
  // runs out and the started services get a second try at the file.
  for (const OwnFormat& f : kOwnFormats)
    if (strcasecmp(extension.c_str(), f.extension) == 0 && f.load(path, image)) return 1;
  return img::stillBackendStarted() ? IMG_LoadQUICKTIME(path, image) : 0;
}

int32_t IMG_Save(const char* path, const IMG_Image* image, int32_t flag) {
  if (!path || !image) return 0;
  const std::string extension = extensionOf(path);
  // IMG_SaveBMP returns 0, so a ".bmp" path falls through to the services.
  for (const OwnFormat& f : kOwnFormats)
    if (strcasecmp(extension.c_str(), f.extension) == 0 && f.save(path, image, flag)) return 1;
  return img::stillBackendStarted() ? IMG_SaveQUICKTIME(path, image, 0) : 0;
}
