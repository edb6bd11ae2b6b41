#pragma once
// Runs conversions through the module's exports the way a front end does,
// and inspects what they wrote with ffprobe and ffmpeg.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace convert_test {

struct ConvertArgs {
  int32_t optionWord = 0;
  int32_t outputPreset = 2;  // 1 program stream, 2 transport stream
  int32_t audioMode = 1;
  int32_t videoBitRate = 0;
  int32_t audioKbps = 0;
  int32_t pmtPid = 0, pcrPid = 0, videoPid = 0, audioPid = 0;
  int32_t muxFactor = 0;
  // Words 14 to 18: picture formats and field modes (0: as the source) and
  // the resize mode; words 22 and 23: the still file for the border.
  int32_t sourceFormat = 0, sourceField = 0, targetFormat = 0, targetField = 0;
  int32_t resizeMode = 0;
  std::string stillPath;
  int32_t stillFlags = 0;
  // Words 29 to 31: decode workers, encode workers, groups per encode run.
  int32_t decodeWorkers = 0, encodeWorkers = 0, runsFactor = 0;
  // Answer of the host's progress call; counted calls before cancelling.
  int32_t cancelAtProgress = -1;
  // The module and its full export.
  const char* module = "Mp2ToMp2Par.dll";
  const char* extEntry = "Mp2ToMp2Ext";
};

struct ConvertOutcome {
  int32_t result = 0;
  int32_t progressCalls = 0;
  std::string texts;
  // The last progress pair.
  uint32_t progressValue = 0, progressTotal = 0;
};

// The module's full export with the worker words of args (0: the
// sequential paths); an empty output asks for the probe only.
ConvertOutcome ConvertExt(const std::filesystem::path& source, const std::filesystem::path& output,
                          const ConvertArgs& args);
// The plain Mp2ToMp2 entry (transport-stream words as its callers give them).
ConvertOutcome ConvertPlain(const std::filesystem::path& source,
                            const std::filesystem::path& output, int32_t outputPreset);

// The 9-word HdToMp2 export of an H.264 module (program stream, Layer II).
ConvertOutcome ConvertHdToMp2(const std::filesystem::path& source,
                              const std::filesystem::path& output, const char* module,
                              int32_t videoBitRate);

std::filesystem::path OutputPath(const std::string& name);
// Unloads a module the calls above loaded (they keep it loaded otherwise); the
// next call loads it again.
void UnloadModule(const std::string& name = "Mp2ToMp2Par.dll");

struct StreamView {
  std::string codec;
  std::string codecType;
  int width = 0, height = 0;
  int64_t frames = 0;  // packets counted
  double duration = 0;
  double startTime = 0;
  int id = -1;  // PID in a transport stream
  int sampleRate = 0;
};
std::vector<StreamView> Ffprobe(const std::filesystem::path& path);
// ffmpeg's strict decode of the whole file: what it printed, without its one
// report of the final sequence end code when allowed.
std::string StrictDecodeErrors(const std::filesystem::path& path, bool allowEndCodeReport = false);
// The reports of ffmpeg's strict decode less the one its reading of our
// closing sequence_end_code gives, for a picture of `height` lines.
std::string KeepDecodeReports(const std::string& text, int height);
// Seconds from the first stamp of the selected stream (ffprobe's selector,
// "a:0") to the end of its last frame, read from its parsed packets.
// ffprobe's own duration of a program stream is the last PES stamp plus one
// frame, short of the truth when a PES packet carries several frames.
double PacketSpan(const std::filesystem::path& path, const std::string& selector);
// ffmpeg's decode of path as interleaved 16-bit samples; outputArgs holds
// the stream choice, filters and channel options.
std::vector<int16_t> DecodeS16(const std::filesystem::path& path, const std::string& outputArgs);
// Bytes of the first video stream's packets, as ffprobe demultiplexes them.
int64_t VideoBytes(const std::filesystem::path& path);
// Average luma-and-chroma PSNR of the output's video against the source's,
// the source first through ffmpeg's filter chain when one is given.
double VideoPsnr(const std::filesystem::path& output, const std::filesystem::path& source,
                 const std::string& sourceChain = "");
// ffmpeg's decode of the output's first audio stream against its decode of
// the source's, in dB: mono at 48 kHz, aligned by the streams' own start
// times relative to their video and behind the Layer II coder's delay (481
// samples at the output's rate), searched within 1 ms of that. Silence, a
// halved signal or a shifted one gives a low figure, provided the signal
// does not repeat: a steady tone shifted by whole periods lines up again.
double AudioSnrDb(const std::filesystem::path& output, const std::filesystem::path& source);
// ffprobe's field order of the first video stream ("tt", "bb", "progressive").
std::string FieldOrder(const std::filesystem::path& path);
// Luma of one sample of the first picture.
int FirstPictureLuma(const std::filesystem::path& path, int x, int y);

}  // namespace convert_test
