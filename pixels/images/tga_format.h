#pragma once
// Truevision TGA: the byte offsets of the header, the 2.0 extension area and
// the footer, as both the reader and the writer use them.
#include <cstddef>
#include <cstdint>

namespace img::tga {

constexpr size_t kHeaderBytes = 18;
enum HeaderField : size_t {
  kIdLength = 0,
  kColourMapType = 1,
  kImageType = 2,
  kFirstIndex = 3,
  kMapLength = 5,
  kEntryBits = 7,
  kWidth = 12,
  kHeight = 14,
  kPixelBits = 16,
  kDescriptor = 17,
};
constexpr uint8_t kDescriptorAttributeBits = 0x0F;
constexpr uint8_t kDescriptorRightToLeft = 0x10;
constexpr uint8_t kDescriptorTopToBottom = 0x20;

constexpr size_t kExtensionBytes = 495;
enum ExtensionField : size_t {
  kExtensionSize = 0,
  kAuthorName = 2,
  kAuthorComments = 43,
  kJobName = 379,
  kSoftwareId = 426,
  kSoftwareVersion = 467,
  kVersionLetter = 469,
  kAspectNumerator = 474,
  kAspectDenominator = 476,
  kAttributesType = 494,
};
constexpr size_t kNameBytes = 41;
constexpr size_t kCommentBytes = 324;
// Attributes types of the extension area: 3 alpha present, 4 premultiplied;
// 0 to 2 say that the attribute bits hold no alpha.
constexpr uint8_t kAttributesAlpha = 3;

constexpr size_t kFooterBytes = 26;
constexpr size_t kFooterSignature = 8;
// "TRUEVISION-XFILE", ".", NUL.
constexpr char kSignature[] = "TRUEVISION-XFILE.";
constexpr size_t kSignatureBytes = sizeof kSignature;  // with its NUL

}  // namespace img::tga
