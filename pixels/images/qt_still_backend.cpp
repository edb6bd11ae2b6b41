// Qt's image readers and writers as the still-picture services. Formats are
// taken from the file's content; only those the file-type table offers are
// accepted. Qt's reader allocation limit stays in force as the cap on what
// a file may make the reader allocate.
#include "qt_still_backend.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>
#include <cstring>

#include "image_limits.h"

namespace img {
namespace {

// Qt's names of the readable formats of the file-type table.
bool offeredForLoading(const QByteArray& format) {
  for (const char* name : {"bmp", "jpeg", "png", "gif", "tiff", "tga"})
    if (format == name) return true;
  return false;
}

const char* writerFor(uint32_t fileType) {
  if (fileType == fourCc("BMPf")) return "bmp";
  if (fileType == fourCc("JPEG")) return "jpeg";
  if (fileType == fourCc("PNGf")) return "png";
  if (fileType == fourCc("TIFF")) return "tiff";
  return nullptr;
}

inline int roundUp4(int v) { return (v + 3) / 4 * 4; }

class QtStillBackend final : public StillBackend {
 public:
  bool start() override { return !QImageReader::supportedImageFormats().isEmpty(); }
  void stop() override {}
  bool canExport() override {
    for (const char* name : {"bmp", "jpeg", "png", "tiff"})
      if (QImageWriter::supportedImageFormats().contains(name)) return true;
    return false;
  }

  bool load(const char* path, bool roundToFour, StillPicture& out) override {
    QImageReader reader(QString::fromLocal8Bit(path));
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead() || !offeredForLoading(reader.format())) return false;
    QImage picture = reader.read();
    if (picture.isNull() || !sizeAllowed(picture.width(), picture.height())) return false;
    const bool oneBit = picture.depth() == 1;
    if (roundToFour) {
      const int w = roundUp4(picture.width()), h = roundUp4(picture.height());
      if (!sizeAllowed(w, h)) return false;
      if (w != picture.width() || h != picture.height()) {
        // Scale in colour: a one-bit picture is made black and white again
        // below.
        picture = picture.convertToFormat(QImage::Format_ARGB32)
                      .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      }
    }
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull()) return false;
    const size_t rowBytes = size_t(picture.width()) * 4;
    auto* pixels = static_cast<uint8_t*>(std::malloc(rowBytes * size_t(picture.height())));
    if (!pixels) return false;
    for (int y = 0; y < picture.height(); ++y)
      std::memcpy(pixels + rowBytes * size_t(y), picture.constScanLine(y), rowBytes);
    if (oneBit) {
      // Black where the picture is black, white elsewhere.
      for (size_t i = 0; i < rowBytes * size_t(picture.height()); i += 4) {
        const unsigned grey = (pixels[i] * 29u + pixels[i + 1] * 150u + pixels[i + 2] * 77u) >> 8;
        const uint8_t v = grey < 128 ? 0 : 255;
        pixels[i] = pixels[i + 1] = pixels[i + 2] = v;
        pixels[i + 3] = 255;
      }
    }
    std::free(out.pixels);
    out.pixels = pixels;
    out.width = picture.width();
    out.height = picture.height();
    out.oneBit = oneBit;
    return true;
  }

  bool save(const char* path, uint32_t fileType, const uint8_t* bgra, int32_t width,
            int32_t height) override {
    const char* format = writerFor(fileType);
    if (!format || !sizeAllowed(width, height)) return false;
    // Format_ARGB32 keeps each pixel as one 32-bit word 0xAARRGGBB: on this
    // little-endian machine its bytes are B, G, R, A like an image's.
    const QImage picture(bgra, width, height, width * 4, QImage::Format_ARGB32);
    QSaveFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&file, format);
    if (!writer.write(picture)) {
      file.cancelWriting();
      return false;
    }
    return file.commit();
  }
};

}  // namespace

StillBackend& qtStillBackend() {
  static QtStillBackend backend;
  return backend;
}

}  // namespace img
