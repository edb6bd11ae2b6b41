#pragma once
// imagefiles: still pictures for the converter modules' background fill.
// Images are BGRA, rows top to bottom without gaps, alpha 255 opaque. The
// same buffer may instead hold a YUYV picture (2 bytes a pixel) followed at
// byte width * height * 2 by one 16-bit alpha word a pixel (4096 opaque).
//
// Pixel buffers and extra-data records are allocated with malloc and freed
// with free: a caller that replaces an image's buffer itself must do the
// same. Results are 1 for success and 0 for failure unless said otherwise.
//
// Sides of a picture are refused (result 0) unless 1 <= side <= 65535 and
// width * height <= IMG_MAX_PIXELS.
#include <stdint.h>

#ifdef __cplusplus
#define IMG_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define IMG_EXPORT __attribute__((visibility("default")))
#endif

#define IMG_MAX_SIDE 65535
#define IMG_MAX_PIXELS (1 << 26)

// Text fields of a TGA 2.0 extension area, each NUL-terminated.
typedef struct IMG_ExtraData {
  char authorName[41];
  char authorComments[324];
  char jobName[41];
  char softwareId[41];
  uint16_t softwareVersion;  // version number times 100
  char softwareVersionLetter;
} IMG_ExtraData;

typedef struct IMG_Image {
  int32_t width;   // 0 for a new image
  int32_t height;  // 0 for a new image
  int32_t aspectNumerator;
  int32_t aspectDenominator;
  uint8_t* pixels;           // owned by the image, or null
  IMG_ExtraData* extraData;  // owned by the image, or null
} IMG_Image;

typedef struct IMG_Size {
  int32_t width;
  int32_t height;
} IMG_Size;

// Image objects.
IMG_EXPORT IMG_Image* IMG_Create(void);
IMG_EXPORT void IMG_Destroy(IMG_Image* image);
// A buffer of width * height * 4 bytes, not cleared; a refused size or a
// failed allocation leaves the image as it was.
IMG_EXPORT int32_t IMG_SetSize(IMG_Image* image, int32_t width, int32_t height);
// (-1, -1) when the image has no buffer.
IMG_EXPORT IMG_Size IMG_GetSize(const IMG_Image* image);
IMG_EXPORT uint8_t* IMG_GetImage(const IMG_Image* image);
// The alpha plane behind a YUYV picture: buffer + width * height * 2.
IMG_EXPORT uint8_t* IMG_GetAlpha(const IMG_Image* image);
// Size, pixels (when the source has any) and aspect; not the extra data.
IMG_EXPORT int32_t IMG_Duplicate(IMG_Image* dst, const IMG_Image* src);

// Extra data.
IMG_EXPORT IMG_ExtraData* IMG_CreateExtraData(void);
IMG_EXPORT void IMG_DestroyExtraData(IMG_ExtraData* data);
// The image takes the record over, freeing the one it held; attaching the
// record the image already holds changes nothing.
IMG_EXPORT void IMG_AttachExtraData(IMG_Image* image, IMG_ExtraData* data);
IMG_EXPORT void IMG_DetachExtraData(IMG_Image* image);
IMG_EXPORT IMG_ExtraData* IMG_GetExtraData(const IMG_Image* image);

// Start and stop of the still-picture services. IMG_Initialize returns 1
// when they are usable (a second call does not count again); otherwise it
// writes the reason to standard error and returns 0. The first
// IMG_Terminate after a successful start stops them.
IMG_EXPORT int32_t IMG_Initialize(void);
IMG_EXPORT void IMG_Terminate(void);

// Files. Loads give the image top-down BGRA; a failed load leaves the
// image's size and pixels as they were.
IMG_EXPORT int32_t IMG_LoadBMP(const char* path, IMG_Image* image);
// BMP files are not written by this library: always 0.
IMG_EXPORT int32_t IMG_SaveBMP(const char* path, IMG_Image* image, int32_t flag);
IMG_EXPORT int32_t IMG_LoadTARGA(const char* path, IMG_Image* image);
// An uncompressed 32-bit TGA 2.0 file with extension area and footer. The
// file is replaced only when it was written completely.
IMG_EXPORT int32_t IMG_SaveTARGA(const char* path, const IMG_Image* image, int32_t flag);
// The same from a caller's BGRA (bgra non-zero) or YUYV picture and a plane
// of 16-bit alpha words (4096 opaque); pitches are bytes a row.
IMG_EXPORT int32_t IMG_SaveTARGA_RAW(const char* path, const uint8_t* pixels, int32_t pitch,
                                     const void* alphaPlane, int32_t alphaPitch, int32_t width,
                                     int32_t height, int32_t unused, int32_t aspectNumerator,
                                     int32_t bgra);

// Pixel operations. Images without a buffer are refused with 0.
// Resizes the BGRA source into the destination's size and buffer.
IMG_EXPORT int32_t IMG_StretchARGB(IMG_Image* dst, const IMG_Image* src);
// BGRA to YUYV with an alpha plane (full-range BT.601) and back; 0 when the
// sizes differ. In a row of odd width the last pixel stands alone: it takes
// the Y and U bytes of its half group, and is read back with V = 128.
IMG_EXPORT int32_t IMG_ARGB2YUVA(IMG_Image* dst, const IMG_Image* src);
IMG_EXPORT int32_t IMG_YUVA2ARGB(IMG_Image* dst, const IMG_Image* src);

// TIFF files: the first picture of a file in either byte order, 8 or 16
// bits a sample, uncompressed; written as one uncompressed RGB strip, with
// a fourth (alpha) sample when alpha is non-zero. The file is replaced only
// when it was written completely.
IMG_EXPORT int32_t IMG_LoadTIFF(const char* path, IMG_Image* image);
IMG_EXPORT int32_t IMG_SaveTIFF(const char* path, const IMG_Image* image, int32_t alpha);

// Files by extension (without regard to case): TIFF, BMP and TGA through
// this library's own readers and writers, then, when the still-picture
// services are started, through them. The flag goes to the writer (the TIFF
// writer's alpha).
IMG_EXPORT int32_t IMG_Load(const char* path, IMG_Image* image);
IMG_EXPORT int32_t IMG_Save(const char* path, const IMG_Image* image, int32_t flag);

// The four-character file type of a path's extension ("TIFF" as
// 0x54494646), for loading (direction non-zero) or saving (0); 0 when the
// extension has none in that direction.
IMG_EXPORT uint32_t IMG_GetQTFileType(const char* path, int32_t direction);
// Constant file-dialog filter texts for selectors 1, 2, 6, 10, 14 (loading)
// and 17, 18, 22, 26, 30 (saving); null for any other.
IMG_EXPORT const char* IMG_GetExtensionList(int32_t selector);

// Through the still-picture services (0 when they are not started). A load
// takes the format from the file's content; a picture whose alpha is 0
// everywhere comes out opaque.
IMG_EXPORT int32_t IMG_LoadQUICKTIME(const char* path, IMG_Image* image);
IMG_EXPORT int32_t IMG_SaveQUICKTIME(const char* path, const IMG_Image* image, int32_t unused);
// Writes bottom-up unpadded rows of 24 or 32 bits a pixel (B, G, R first),
// in the format of the path's extension; other depths are refused.
IMG_EXPORT int32_t IMG_Save_RGB(const char* path, const uint8_t* data, int32_t width,
                                int32_t height, int32_t bits);
// A packed DIB in a movable global-memory block (plat/global_memory.h),
// returned unlocked; the caller frees it. The 40-byte header (positive
// height: rows bottom-up), then the rows of 24 or 32 bits a pixel, then four
// zero bytes. Sides are the picture's rounded up to multiples of 4: a TGA
// picture sits at the top left with zero margins, other pictures (through
// the started still-picture services) are scaled to the rounded size. Null
// for other depths and for anything that cannot be read.
IMG_EXPORT void* IMG_Load_DIB(const char* path, int32_t bits);
