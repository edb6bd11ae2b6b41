#pragma once
// Streams made by ffmpeg for the video tests, and ffmpeg's own decode of
// them as the reference.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct SourceFileGroup;

namespace video_test {

// An MPEG-2 stream of a moving test pattern: size "WxH", frames, extra
// ffmpeg arguments, container by extension (m2v, ts, mpg).
std::filesystem::path MakeMpeg2(const std::string& name, const std::string& size, int frames,
                                const std::string& extra);
// A transport stream of field pictures made by our own encoder (two coded
// fields per frame) from ffmpeg's moving pattern, 25 frames a second,
// interlaced top field first; empty when it cannot be made.
std::filesystem::path MakeFieldPictures(const std::string& name, int width, int height,
                                        int frames);
// ffmpeg's decode of the first video stream as yuv420p frames.
std::vector<std::vector<uint8_t>> ReferenceFrames(const std::filesystem::path& path, int width,
                                                  int height);
double Psnr(const uint8_t* a, const uint8_t* b, size_t n);

// The probe run a job makes before converting: it reads up to the first
// group of pictures and leaves the frame rate and the sequence header for
// the conversion run. The reader's result.
int32_t Probe(const SourceFileGroup* source);

}  // namespace video_test
