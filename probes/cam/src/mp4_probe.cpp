// The MP4/MOV source's view of a clip or numbered clip group: every file is
// walked as its own movie by the same parser CamProbe uses, and its video and
// audio tables become one node each of the group's tracks.
#include "camprobe/mp4_probe.h"

#include <new>

#include "box_reader.h"
#include "clip_probe.h"
#include "clip_state.h"
#include "probecommon/job_error.h"

namespace {

constexpr uint32_t kFileBufferSize = 65536;

Mp4ParseState gMp4;

// The node of one file's track; false when its tables are missing or cut.
bool TakeNode(const cam::TrackTables& t, uint64_t start, uint64_t size, Mp4SampleTableNode* n) {
  if (t.stts.size() % 2 != 0 || t.ctts.size() % 2 != 0 || t.stsc.size() % 3 != 0) return false;
  if (!t.has_stsz) return false;
  for (size_t i = 0; i + 1 < t.stts.size(); i += 2) n->stts.push_back({t.stts[i], t.stts[i + 1]});
  for (size_t i = 0; i + 1 < t.ctts.size(); i += 2) {
    n->ctts.push_back({t.ctts[i], int32_t(t.ctts[i + 1])});
  }
  for (size_t i = 0; i + 2 < t.stsc.size(); i += 3) {
    n->stsc.push_back({t.stsc[i], t.stsc[i + 1], t.stsc[i + 2]});
  }
  n->chunkOffsets = t.chunk_offsets;
  n->chunkOffsets64 = t.co64;
  n->constantSize = t.stsz_constant;
  n->sizes = t.stsz;
  n->sampleCount = t.stsz_count;
  n->fileStart = start;
  n->fileSize = size;
  return true;
}

void TakeEntries(const cam::ClipState& clip, Mp4ParseState& s) {
  s.visual.type = clip.video.type;
  s.visual.width = clip.video.width;
  s.visual.height = clip.video.height;
  s.visual.horizontalResolution = clip.video.horizresolution;
  s.visual.verticalResolution = clip.video.vertresolution;
  s.avc.lengthSizeMinusOne = clip.config.length_size_minus_one;
  s.avc.sps = clip.config.sps;
  s.avc.pps = clip.config.pps;
  if (clip.have_audio && clip.audio_track >= 0) {
    s.sound.type = clip.audio.type;
    s.sound.channels = clip.audio.channelcount;
    s.sound.bits = clip.audio.samplesize;
    s.sound.sampleRate = clip.audio.samplerate >> 16;
    s.sound.objectType = clip.audio.object_type;
    s.sound.configChannels = clip.audio.config_channels;
  }
  const cam::VendorRecords& v = clip.vendor;
  if (v.satt) {
    s.camcorder.divided = v.satt_stereo;
    s.camcorder.horizontalPosition = v.satt_left;
    s.camcorder.verticalPosition = v.satt_right;
    s.camcorder.overlap = v.satt_attribute;
  }
  if (v.sifo) s.camcorder.previousFileNumber = v.sifo_extra;
}

// One file of the group into the state. 1 or -8.
int32_t TakeFile(const cam::ClipState& clip, bool first, uint64_t start, uint64_t size,
                 Mp4ParseState& s) {
  if (!clip.have_video || clip.video.type != cam::FourCC("avc1") || !clip.have_config ||
      clip.video_track < 0) {
    return -8;
  }
  // AAC without a readable decoder description cannot be framed.
  if (clip.audio_damaged) return -8;
  // Four-byte lengths are the common case; three is no length size at all.
  if (clip.config.length_size_minus_one == 2) return -8;
  if (first) {
    TakeEntries(clip, s);
    s.video.present = true;
    s.video.timescale = clip.tracks[size_t(clip.video_track)].timescale;
    s.audio.present = s.sound.type != 0;
    if (s.audio.present) s.audio.timescale = clip.tracks[size_t(clip.audio_track)].timescale;
  } else if (clip.config.length_size_minus_one != s.avc.lengthSizeMinusOne ||
             clip.tracks[size_t(clip.video_track)].timescale != s.video.timescale) {
    // The group's times run on in the first file's timescale.
    return -8;
  }
  Mp4SampleTableNode video;
  if (!TakeNode(clip.tracks[size_t(clip.video_track)], start, size, &video)) return -8;
  s.video.nodes.push_back(std::move(video));
  if (s.audio.present) {
    // Every file of a group carries the same audio; one without it cannot be
    // read as part of the track.
    if (clip.audio_damaged || !clip.have_audio || clip.audio_track < 0 ||
        clip.audio.type != s.sound.type ||
        clip.tracks[size_t(clip.audio_track)].timescale != s.audio.timescale) {
      return -8;
    }
    Mp4SampleTableNode audio;
    if (!TakeNode(clip.tracks[size_t(clip.audio_track)], start, size, &audio)) return -8;
    s.audio.nodes.push_back(std::move(audio));
  }
  return 1;
}

bool IsLpcm(uint32_t type) { return type == cam::FourCC("twos") || type == cam::FourCC("sowt"); }

// The tables of both tracks hold together. 1 or -8.
int32_t CheckTracks(const Mp4ParseState& s) {
  std::vector<Mp4SampleEntry> entries;
  if (BuildMp4SampleTable(s.video, &entries) != 1 || entries.empty()) return -8;
  if (!s.audio.present) return 1;
  if (s.sound.type == cam::FourCC("mp4a")) return BuildMp4SampleTable(s.audio, &entries);
  if (IsLpcm(s.sound.type)) {
    const uint32_t frame = uint32_t(s.sound.channels) * ((s.sound.bits + 7u) / 8u);
    return BuildMp4LpcmBlocks(s.audio, frame, s.sound.sampleRate, &entries);
  }
  return 1;  // audio the reader does not take
}

int32_t ParseGroup(SegmentedFile* f, Mp4ParseState& s) {
  const int64_t total = SeekFile(f, 0, 2);
  if (total < 0) return GetJobResult();
  s.groupSize = uint64_t(total);
  const int32_t files = f->count > 0 ? f->count : 1;
  for (int32_t i = 0; i < files; ++i) {
    const uint64_t start = f->count > 0 ? f->segments[i].start : 0;
    const uint64_t size = f->count > 0 ? f->segments[i].size : uint64_t(total);
    cam::ClipState clip;
    clip.file_size = size;
    ResultCode rc = cam::WalkClip(f, start, start + size, clip);
    if (rc != 1) return rc;
    if (TakeFile(clip, i == 0, start, size, s) != 1) return SetErrorBadStream();
  }
  if (CheckTracks(s) != 1) return SetErrorBadStream();
  return 1;
}

}  // namespace

Mp4ParseState& Mp4State() { return gMp4; }

extern "C" int32_t Mp4ProbeFile(const SourceFileGroup* source) {
  Mp4FreeAll();
  SegmentedFile* f = nullptr;
  if (OpenSegmentedFile(&f, source, 0, kFileBufferSize) != 1) {
    gMp4.state = -1;
    return GetJobResult();
  }
  int32_t rc = 1;
  try {
    rc = ParseGroup(f, gMp4);
  } catch (const std::bad_alloc&) {
    rc = SetErrorNoMemory();
  }
  CloseSegmentedFile(&f);
  if (rc != 1) {
    Mp4FreeAll();
    gMp4.state = -1;
    return rc;
  }
  gMp4.state = 1;
  return 1;
}

extern "C" void Mp4FreeAll() { gMp4 = Mp4ParseState{}; }
