// The probe driver: first scan with its read limits, the duration search over
// the tail of the file, and the duration formula.
#include <algorithm>
#include <cstring>

#include "parsers.h"
#include "probe_driver.h"
#include "probe_state.h"
#include "scanners.h"

namespace sp {

namespace {

// Scans a file from its start until enough headers are known, then, for MPEG-1/2 video, reads its
// tail for the last time stamps and computes a duration in frames. The scanners and parsers share
// the state g, so the buffers and the file must exist before the first scan step. Headers go to
// the record that g.rec points at; the tail search redirects it to a scratch copy, while time
// codes and PTS limits keep accumulating in g. The formula needs the parsers flushed first.
constexpr uint32_t kFileBufferSize = 65536;
constexpr uint64_t kTailStep = 20000000;

ResultCode ScanStep() {
  if (!g.packet_test_done) RunPacketSizeTest();
  return g.is_transport ? TransportStreamStep() : ProgramStreamStep();
}

ResultCode FinishParsers() {
  // Equal start and end offsets tell RunVideoParser to flush, so that the unit still open at the
  // end of the data is examined.
  uint32_t vu = g.vbuf->used, au = g.abuf->used;
  ResultCode rc = 1;
  if (g.dispatch == kDispatchUndecided) {
    rc = RunVideoDispatcher(vu, vu);
  } else if (g.dispatch == kDispatchMpeg12) {
    rc = RunVideoParser(vu, vu);
  }
  if (rc != 1) return GetJobResult();
  if (RunAudioParser(au, au) != 1) return GetJobResult();
  return 1;
}

// 1 done (stopped early), 0 end of the data, or a failure.
ResultCode FirstScan() {
  for (;;) {
    ResultCode rc = ScanStep();
    if (rc != 1) return rc;
    if (VideoComplete() && g.audio_found) return 1;
    if (g.source_kind == kSourceBareVideo && g.seq_seen && g.gop_count >= 1 && g.pic_seen) return 1;
    if ((g.source_kind == kSourceBareAudio || g.source_kind == kSourceBareAc3) && g.audio_found) {
      return 1;
    }
    // The limit is in thousands of bytes: 96,000 bytes for bare audio, 20,000,000 for other
    // sources. Reaching it still succeeds when either video or audio is known.
    uint64_t limit =
        (g.source_kind == kSourceBareAudio || g.source_kind == kSourceBareAc3) ? 96 : 20000;
    if (TellFile(g.file) / 1000 >= limit) {
      if (VideoComplete() || g.audio_found) return 1;
      return SetErrorBadStream();
    }
  }
}

// Resets the elementary-stream state before a read from a new position.
ResultCode ResetBuffers() {
  if (ResetTransportBuffers() != 1) return GetJobResult();
  FreeByteBuffer(&g.vbuf);
  FreeByteBuffer(&g.abuf);
  if (CreateEsBuffer(&g.vbuf) != 1 || CreateEsBuffer(&g.abuf) != 1) return GetJobResult();
  return 1;
}

ResultCode DurationSearch() {
  g.scratch = g.work;
  g.rec = &g.scratch;
  g.second_pass = true;
  uint64_t k = 2;
  // Without a seek the read goes on from the current position. A scan that stopped at 1,000,000
  // reads a 30,000,000-byte file to its end; in a 100,000,000-byte file it first jumps to
  // 60,000,000.
  bool seek = TellFile(g.file) + 2 * kTailStep < g.file_size;
  for (;;) {
    if (seek) {
      if (ResetBuffers() != 1) return GetJobResult();
      uint64_t pos = g.file_size - k * kTailStep;
      // TransportStreamStep moves in whole packets and does not search for a sync byte, so the
      // position must be a packet boundary: with 188-byte packets 60,000,000 becomes 59,999,824.
      pos -= pos % g.ts.packet_size;
      if (SeekFile(g.file, int64_t(pos), 0) < 0) return GetJobResult();
    }
    g.pic_seen = false;
    g.gop_count = 0;
    ResultCode rc;
    do {
      rc = ScanStep();
    } while (rc == 1);
    if (rc != 0) return GetJobResult();
    if (g.work.bit_rate == 0 || (g.pic_seen && g.gop_count > 0) || g.timecode_source != 0 ||
        k > 16) {
      break;
    }
    // k takes the values 2, 4, 8, 16 and at most 32. The size check keeps the next position from
    // wrapping below zero.
    k *= 2;
    if (k * kTailStep >= g.file_size) break;
    seek = true;
  }
  // Must run before g.rec is put back, since the flush can still write headers from the tail.
  ResultCode rc = FinishParsers();
  g.rec = &g.work;
  return rc;
}

int64_t RatePeriod27(uint32_t code) {  // frame period in 27 MHz ticks
  uint32_t num = 0, den = 0;
  ProbeFrameRate(code, &num, &den);
  return int64_t(den) * 27000000 / num;
}

void DurationFormula() {
  StreamProbeInfo* r = &g.work;
  if (g.first_tc != kNoTime) {
    // Time codes count hundredths of a picture: from 0 to 25000, plus 1200 units since the last
    // GOP, gives 262 frames.
    int64_t d = (g.last_tc + g.units_since_gop - g.first_tc) / 100;
    r->duration_frames = static_cast<uint32_t>(std::max<int64_t>(d, 0));
  }
  uint32_t code = r->frame_rate_code;
  uint32_t pd = 0;
  // The result is itself a frame rate code, with 0 for none. ExaminePicture collects the bits: 2
  // and 4 together on code 4 give code 1, the film rate behind 3:2 pulldown; bit 2 without 4 on
  // code 7 gives code 4, half the rate.
  uint32_t bits = g.pulldown_bits;
  if ((bits & 2) && !(bits & 4)) {
    if (code == 3 || code == 6) pd = 3;
    if (code == 4 || code == 7) pd = 4;
    if (code == 5 || code == 8) pd = 5;
  } else if ((bits & 2) && (bits & 4)) {
    if (code == 4 || code == 7) pd = 1;
    if (code == 5 || code == 8) pd = 2;
  }
  r->pulldown = pd;
  r->timecode_source = g.timecode_source;

  int64_t first, last;
  if (g.timecode_source == 0) {
    // While the GOP time codes are continuous, the count above stands; PTS replace it only after a
    // jump.
    if (!g.discontinuous || g.last_pts == kNoTime) return;
    auto ticks = [&](int64_t units) { return units * g.frame_den * 90000 / g.frame_num / 100; };
    first = g.min_pts - ticks(g.lead_units);
    last = g.last_pts + ticks(g.trail_units);
  } else {
    if (g.max_pts == kNoTime) return;
    first = g.min_pts;
    last = g.max_pts;
  }
  int64_t t = RatePeriod27(code);
  int64_t c = RatePeriod27(pd != 0 ? pd : code);
  // Scales 90 kHz to 27 MHz, adds the last picture's own period and rounds up: at 25 frames per
  // second a span of 360000 gives (108000000 + 1080000) / 1080000 = 101 frames.
  int64_t d = ((last - first) * 300 + c + t - 1) / t;
  r->duration_frames = static_cast<uint32_t>(std::max<int64_t>(d, 0));
}

// The first failure stays in the job error word; the probe's own -7 becomes -8.
ResultCode EndOfInputAsBadStream() {
  ResultCode word = GetJobResult();
  if (word == 1 || word == -7) {
    ClearJobError();
    SetErrorBadStream();
  }
  return -8;
}

}  // namespace

ResultCode Probe(const SourceFileGroup* source) {
  ResetProbeState();
  if (ResetTransportBuffers() != 1) return GetJobResult();
  if (OpenSegmentedFile(&g.file, source, 0, kFileBufferSize) != 1) return GetJobResult();
  SetJobInputFile(g.file);
  int64_t size = SeekFile(g.file, 0, 2);
  if (size < 0 || SeekFile(g.file, 0, 0) < 0) return GetJobResult();
  g.file_size = uint64_t(size);
  if (CreateEsBuffer(&g.vbuf) != 1 || CreateEsBuffer(&g.abuf) != 1) return GetJobResult();

  ResultCode rc = FirstScan();
  if (rc == -7) return EndOfInputAsBadStream();
  bool at_end = rc == 0;
  if (rc == 0) {
    if (FinishParsers() != 1) return GetJobResult();
  } else if (rc != 1) {
    return GetJobResult();
  }
  StreamProbeInfo* r = &g.work;
  if (!(r->flags & (kProbeHasVideo | kProbeHasAudio)) ||
      (r->video_kind == 0 && r->audio_kind == 0)) {
    return SetErrorBadStream();
  }
  if (r->video_kind != 1 && r->video_kind != 2) return 1;

  bool search = false;
  if ((r->flags & 3) == kProbeHasVideo && g.source_kind == kSourceStream) {
    // Video only: read again from the start as if the scan had stopped early.
    if (SeekFile(g.file, 0, 0) < 0) return GetJobResult();
    if (ResetBuffers() != 1) return GetJobResult();
    search = true;
  } else if (g.timecode_source != 0 && g.seq_seen && g.gop_count > 0 && !g.pic_seen &&
             g.pic_seen_tc) {
    if (SeekFile(g.file, 0, 0) < 0) return GetJobResult();
    if (ResetBuffers() != 1) return GetJobResult();
    search = true;
  } else if (!at_end) {
    search = (r->flags & kProbeHasVideo) != 0;
    if (!search) return 1;
  }
  if (search) {
    rc = DurationSearch();
    if (rc != 1) return GetJobResult();
  }
  DurationFormula();
  return 1;
}

}  // namespace sp
