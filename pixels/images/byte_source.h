#pragma once
// Where the readers take their bytes from: a file or a span in memory (the
// fuzz targets and tests feed bytes directly). Reads are positional and
// either deliver every byte asked for or fail.
#include <cstddef>
#include <cstdint>

namespace img {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  virtual bool readAt(uint64_t offset, void* dst, size_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t size() const override { return size_; }
  bool readAt(uint64_t offset, void* dst, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// A regular file opened for reading; ok() is false when it could not be.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const char* path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool ok() const { return fd_ >= 0; }
  uint64_t size() const override { return size_; }
  bool readAt(uint64_t offset, void* dst, size_t n) override;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Sequential reading with a buffer, so that byte-sized reads (run-length
// packets) do not each reach the file.
class StreamCursor {
 public:
  explicit StreamCursor(ByteSource& source, uint64_t position = 0)
      : source_(source), position_(position) {}
  uint64_t position() const { return position_; }
  uint64_t remaining() const { return position_ < source_.size() ? source_.size() - position_ : 0; }
  void seek(uint64_t position) { position_ = position; }
  bool skip(uint64_t n);
  bool read(void* dst, size_t n);
  bool readByte(uint8_t& b) { return read(&b, 1); }

 private:
  ByteSource& source_;
  uint64_t position_;
  uint8_t buffer_[65536];
  uint64_t bufferStart_ = 0;
  size_t bufferLength_ = 0;
};

}  // namespace img
