// The video thread of an MP4/MOV source: the sample table over every file
// of the group, the descriptor block, then each sample from the start
// sample as an access unit for the sequential handler or the GOP reader.
#include <algorithm>
#include <new>
#include <vector>

#include "avcsource/avc_gop_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/mp4_source.h"
#include "avcsource/mp4_video_description.h"
#include "avcsource/mp4_video_unit.h"
#include "avcsource/ts_demux.h"
#include "avcsource/video_pes_handler.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"

namespace {

constexpr uint32_t kInputBuffer = 65536;
constexpr uint32_t kBaseSamples = 30;
constexpr uint32_t kStartSamples = 10;

int64_t Presentation(const Mp4SampleEntry& e) { return e.decodeTime + e.compositionOffset; }

int64_t SmallestPresentation(const std::vector<Mp4SampleEntry>& t, size_t from, size_t n) {
  int64_t least = kUnknownStamp;
  for (size_t i = from; i < t.size() && i < from + n; ++i)
    least = std::min(least, Presentation(t[i]));
  return least == kUnknownStamp ? 0 : least;
}

uint32_t LastNonzeroDelta(const Mp4Track& track) {
  uint32_t delta = 0;
  for (const Mp4SampleTableNode& n : track.nodes) {
    for (const Mp4SttsRun& r : n.stts) {
      if (r.delta != 0 && r.count != 0) delta = r.delta;
    }
  }
  return delta;
}

// 1 to go on, 0 at a short read (the input ends there), or an error.
int32_t ReadSample(SegmentedFile* f, const Mp4SampleEntry& e, std::vector<uint8_t>& bytes) {
  try {
    bytes.resize(e.size);
  } catch (const std::bad_alloc&) {
    return SetErrorNoMemory();
  }
  if (SeekFile(f, int64_t(e.fileOffset), 0) < 0) return 0;
  return ReadFileBytes(f, bytes.data(), e.size) == e.size ? 1 : 0;
}

// One sample as a unit, handed on. 1 to go on, or the handler's result.
int32_t HandSample(const std::vector<uint8_t>& bytes, const Mp4SampleEntry& e, bool first) {
  const Mp4ParseState& clip = Mp4State();
  Mp4SourceState& m = gMp4Source;
  if (first && gAvcSource.probeRun) {
    std::vector<Mp4Nal> nals;
    if (SplitMp4Sample(bytes.data(), uint32_t(bytes.size()), clip.avc.lengthSizeMinusOne + 1u,
                       &nals) == 1 &&
        Mp4FirstPictureSlices(bytes.data(), nals) > 1) {
      gReader.videoDescriptors[kMp4MultiSliceAt] = 1;
    }
  }
  Mp4UnitStamps stamps;
  stamps.pts = Presentation(e) - m.baseTime;
  stamps.dts = e.decodeTime - m.baseTime;
  stamps.ptsOnly = e.compositionOffset < 0;
  AvcEsBuffer* unit = nullptr;
  if (CreateAvcEsBuffer(&unit) != 1) return GetJobResult();
  unit->streamType = 0x1B;
  Mp4UnitResult built;
  const int32_t rc =
      BuildMp4VideoUnit(bytes.data(), uint32_t(bytes.size()), clip.avc, stamps, unit, &built);
  if (rc != 1) {
    ReleaseEsUnit(unit);
    return SetJobError(rc);
  }
  if (built.mvcSlice) gAvcDemux.viewModeInForce = gAvcViewMode.load();
  return HandleVideoUnitAvc(unit, false);
}

void ReadVideo() {
  const Mp4ParseState& clip = Mp4State();
  Mp4SourceState& m = gMp4Source;
  std::vector<Mp4SampleEntry> table;
  int32_t rc = BuildMp4SampleTable(clip.video, &table);
  if (rc != 1) {
    SetJobError(rc);
    return;
  }
  m.baseTime = SmallestPresentation(table, 0, kBaseSamples);
  int64_t last = kUnknownStamp;
  for (const Mp4SampleEntry& e : table) {
    last = last == kUnknownStamp ? Presentation(e) : std::max(last, Presentation(e));
  }
  if (last != kUnknownStamp) RaiseAvcLastStamp(last - m.baseTime);

  const int32_t rate = Mp4FrameRateCode(clip.video.timescale, LastNonzeroDelta(clip.video));
  if (rate < 0) {
    SetJobError(rate);
    return;
  }
  WriteMp4VideoDescriptors(gReader.videoDescriptors, uint8_t(rate), clip);

  SegmentedFile* f = nullptr;
  if (OpenSegmentedFile(&f, m.source.group(), 0, kInputBuffer) != 1) return;
  m.startTime = SmallestPresentation(table, m.startSample, kStartSamples);
  std::vector<uint8_t> bytes;
  bool whole = true;
  for (size_t i = m.startSample; i < table.size(); ++i) {
    if (!JobKeepsRunning()) {
      whole = false;
      break;
    }
    m.currentSample = uint32_t(i);
    rc = ReadSample(f, table[i], bytes);
    if (rc == 0) break;
    if (rc == 1) rc = HandSample(bytes, table[i], i == m.startSample);
    if (rc != 1) {
      whole = false;
      break;
    }
  }
  if (whole) m.currentSample = uint32_t(table.size());
  CloseSegmentedFile(&f);
  if (!whole || !JobKeepsRunning()) return;
  // The end of the input: a first field held alone goes on, and the GOP
  // reader closes its last group.
  if (gAvcSource.gopMode != 0) {
    HandleVideoPesAvcGop(nullptr, true);
  } else {
    HandleVideoPesAvc(nullptr, true);
  }
}

}  // namespace

void Mp4VideoReadThread() {
  ReadVideo();
  gMp4Source.videoEnded = 1;
}
