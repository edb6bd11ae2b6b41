// The audio threads of an MP4/MOV source: AAC frames as ADTS PES packets and
// LPCM blocks as LPCM PES packets, from the video's start time on, into the
// demultiplexed-audio queue.
#include <new>
#include <vector>

#include "avcsource/audio_pid_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/mp4_audio_units.h"
#include "avcsource/mp4_source.h"
#include "avcsource/ts_demux.h"
#include "common/job_words.h"
#include "plat/clock.h"
#include "probecommon/job_error.h"

namespace {

constexpr uint32_t kInputBuffer = 65536;
constexpr uint32_t kAdtsStreamType = 0x0F;
constexpr uint32_t kLpcmStreamType = 0xF0;
// The probe needs only the first frames for the format.
constexpr uint64_t kProbeAudioBytes = 3840;

bool Collecting() {
  return JobKeepsRunning() && gReaderStopRequest.load() == 0 &&
         gAvcSource.collectionStopped.load() == 0;
}

// The last block whose presentation time is not later than the start time
// (the first when none is).
size_t FirstBlock(const std::vector<Mp4SampleEntry>& t, int64_t start) {
  size_t first = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].decodeTime + t[i].compositionOffset <= start) first = i;
  }
  return first;
}

// header: the bytes between the PES header and the samples.
using HeaderWriter = int32_t (*)(uint8_t* out, uint32_t bytes);

AdtsFields gAdts;
int32_t AdtsHeader(uint8_t* out, uint32_t bytes) { return WriteAdtsHeader(out, gAdts, bytes); }
int32_t LpcmHeader(uint8_t* out, uint32_t bytes) {
  WriteMp4LpcmHeader(out, Mp4State().sound, bytes);
  return 1;
}

void ReadAudio(const std::vector<Mp4SampleEntry>& table, uint32_t streamType, uint32_t headerBytes,
               HeaderWriter header) {
  StreamReaderState& r = gReader;
  Mp4SourceState& m = gMp4Source;
  r.audioPid = kMp4AudioPid;
  if (gAvcDemux.audio != nullptr) gAvcDemux.audio->streamType = streamType;
  m.audioStreamType = streamType;
  SegmentedFile* f = nullptr;
  if (OpenSegmentedFile(&f, m.source.group(), 0, kInputBuffer) != 1) return;
  while (m.startTime.load() == kUnknownStamp && m.videoEnded.load() == 0 && JobKeepsRunning()) {
    plat::sleepMs(gAvcTiming.stopStepMs);
  }
  AvcEsBuffer* pes = nullptr;
  if (m.startTime.load() == kUnknownStamp || CreateAvcEsBuffer(&pes) != 1) {
    CloseSegmentedFile(&f);
    return;
  }
  pes->streamType = streamType;
  const uint32_t lead = kMp4AudioPesHeader + headerBytes;
  // The video's stamps are made relative to its base time, the audio's are
  // not: the audio begins where the video's first stamp lies on that time
  // line (compared with the absolute start time, the blocks before the
  // pictures' composition delay would be lost to silence).
  const int64_t firstVideoStamp = m.startTime.load() - m.baseTime;
  for (size_t i = FirstBlock(table, firstVideoStamp); i < table.size() && Collecting(); ++i) {
    const Mp4SampleEntry& e = table[i];
    pes->used = 0;
    if (GrowEsUnit(pes, lead + e.size) != 1) break;
    WriteMp4AudioPesHeader(pes->data, e.decodeTime + e.compositionOffset);
    const int32_t rc = header(pes->data + kMp4AudioPesHeader, e.size);
    if (rc != 1) {
      SetJobError(rc);
      break;
    }
    if (SeekFile(f, int64_t(e.fileOffset), 0) < 0 ||
        ReadFileBytes(f, pes->data + lead, e.size) != e.size) {
      break;  // a short read ends the track
    }
    pes->used = lead + e.size;
    if (HandleAudioPesAvc(pes, false) != 1) break;
    // The video thread may have handed on all its pictures before the
    // first audio stamp came; the offset is then taken here, not left to
    // the end of the input (which would start both streams together).
    UpdateAvStartOffset();
    if (gAvcSource.probeRun && r.firstAudioStamp.load() != kUnknownStamp &&
        r.audioBytes.load() >= kProbeAudioBytes) {
      break;
    }
  }
  ReleaseEsUnit(pes);
  CloseSegmentedFile(&f);
}

void EndAudio() {
  gReader.audioReaderEnded = 1;
  gMp4Source.audioEnded = 1;
}

}  // namespace

void Mp4AudioReadThread() {
  std::vector<Mp4SampleEntry> table;
  const int32_t rc = BuildMp4SampleTable(Mp4State().audio, &table);
  if (rc != 1) {
    SetJobError(rc);
  } else {
    gAdts = Mp4AdtsFields(Mp4State().sound);
    ReadAudio(table, kAdtsStreamType, 7, AdtsHeader);
  }
  EndAudio();
}

void Mp4LpcmReadThread() {
  const Mp4AudioEntry& sound = Mp4State().sound;
  const uint32_t frame = uint32_t(sound.channels) * ((sound.bits + 7u) / 8u);
  std::vector<Mp4SampleEntry> table;
  const int32_t rc = BuildMp4LpcmBlocks(Mp4State().audio, frame, sound.sampleRate, &table);
  if (rc != 1) {
    SetJobError(rc);
  } else {
    ReadAudio(table, kLpcmStreamType, 4, LpcmHeader);
  }
  EndAudio();
}
