/*
 * Turns each interlaced source picture into two output pictures, one per field, and passes them
 * through a ring to the caller. The first pull starts a thread that makes the pictures and waits
 * when the ring is full; progressive input is only converted where it is planar. All state is in
 * gDeint, with three pictures and three motion analyses kept by index modulo 3. Each analysis can
 * run in the background while output is built from earlier ones, so it must be joined before its
 * result is read. Destroying joins the threads before anything is freed.
 */
#include "video/deinterlacer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "common/byte_queue.h"
#include "common/job_timeline.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "video/deinterlace_interpolate.h"
#include "video/deinterlace_motion.h"
#include "video/field_lines.h"
#include "video/picture_convert.h"
#include "video/picture_stage.h"

namespace {

// Must be even, so that a padding line has the same parity as the picture line it copies.
constexpr int32_t kPad = 4;
// The ring holds four picture pointers, not pixels; whoever takes a pointer out owns the picture.
constexpr uint32_t kRingBytes = 4 * sizeof(VideoPicture*);
// Waits are cut into steps so that their loops look at JobKeepsRunning again even when no event
// comes.
constexpr uint32_t kWaitStepMs = 250;

struct Frame {
  std::vector<uint8_t> pixels;  // (H + 8) lines; the picture from line 4
  std::vector<uint8_t> alpha;
  PictureInfo info;
  uint32_t word = 1;
  bool available = false;  // a source picture, not a stand-in copy
};

// Once the thread runs, it alone steps the frames, analyses and counter; the pulling side shares
// the ring and the ended flag with it.
struct Deinterlacer {
  DeinterlacerConfig config;
  bool created = false;
  bool allocated = false;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pitch = 0;
  bool alpha = false;
  // Pictures n - 1, n and n + 1 by index modulo 3; the analysis of the
  // pair (i, i + 1) likewise.
  Frame frames[3];
  MotionAnalysis analyses[3];
  std::vector<uint8_t> persistence;
  int64_t counter = 0;
  std::thread analysis;
  ByteQueue* ring = nullptr;
  std::thread thread;
  bool threadStarted = false;
  std::atomic<bool> ended{false};
};
Deinterlacer gDeint;
std::atomic<bool> gThreads{true};

// The remainder of a negative number is negative in C++, so 3 is added: index -1 gives slot 2,
// which FirstStep relies on.
Frame& FrameOf(int64_t picture) { return gDeint.frames[((picture % 3) + 3) % 3]; }
MotionAnalysis& AnalysisOf(int64_t pair) { return gDeint.analyses[((pair % 3) + 3) % 3]; }

uint8_t* Line(std::vector<uint8_t>& frame, int32_t line) {
  return frame.data() + size_t(line + kPad) * gDeint.pitch;
}

// Takes the size from the sequence and the presence of alpha from the first picture; both then
// hold for the whole run, as the buffers are not sized again until the deinterlacer is destroyed.
bool Allocate(const VideoPicture& first) {
  Deinterlacer& d = gDeint;
  const SequenceInfo* s = gSequenceInfo;
  if (s == nullptr) return SetJobError(-99), false;
  d.width = s->width;
  d.height = s->height;
  d.pitch = YuyvPitch(d.width);
  d.alpha = !first.planar() && first.plane[1] != nullptr;
  const size_t frameBytes = size_t(d.height + 2 * kPad) * d.pitch;
  try {
    for (Frame& f : d.frames) {
      f.pixels.assign(frameBytes, 0);
      if (d.alpha) f.alpha.assign(frameBytes, 0);
    }
    d.persistence.assign(size_t(d.width) * d.height, 0);
  } catch (const std::bad_alloc&) {
    SetErrorNoMemory();
    return false;
  }
  for (MotionAnalysis& m : d.analyses) {
    if (!m.Allocate(d.width, d.height, d.pitch, d.alpha)) {
      SetErrorNoMemory();
      return false;
    }
  }
  d.allocated = true;
  return true;
}

// Lines 0-1 of the picture stand above it twice, its last two below it
// twice, so that each field's padding holds that field's own lines.
void PadFrame(std::vector<uint8_t>& f) {
  const int32_t h = gDeint.height;
  const size_t p = gDeint.pitch;
  for (int32_t i = 0; i < kPad; ++i) {
    std::memcpy(Line(f, -kPad + i), Line(f, std::min(i % 2, h - 1)), p);
    std::memcpy(Line(f, h + i), Line(f, std::max(0, h - 2 + i % 2)), p);
  }
}

// Takes the picture into frame f and frees it.
void LoadFramePadded(VideoPicture* picture, Frame& f) {
  const size_t bytes = size_t(gDeint.pitch) * gDeint.height;
  if (picture->planar()) {
    ConvertDecodedPictureToYuyv(Line(f.pixels, 0), *picture);
  } else {
    // A packed plane must hold pitch * height bytes in the same layout as the frame, since it is
    // copied in one piece.
    std::memcpy(Line(f.pixels, 0), picture->plane[0], bytes);
  }
  PadFrame(f.pixels);
  if (gDeint.alpha) {
    if (!picture->planar() && picture->plane[1] != nullptr) {
      std::memcpy(Line(f.alpha, 0), picture->plane[1], bytes);
    } else {
      // The slot still holds the alpha of an older picture, so a picture without alpha gets zeros.
      std::memset(Line(f.alpha, 0), 0, bytes);
    }
    PadFrame(f.alpha);
  }
  f.info = picture->info;
  f.word = picture->pictureWord;
  f.available = true;
  FreeVideoPicture(&picture);
}

// The stand-in for a picture after the source's last: a copy of it.
void CopyFrame(const Frame& from, Frame& to) {
  to.pixels = from.pixels;
  to.alpha = from.alpha;
  to.info = from.info;
  to.word = from.word;
  to.available = false;
}

// Pulls the next source picture into f, or copies before into it at the end.
void LoadNext(const Frame& before, Frame& f) {
  VideoPicture* p = nullptr;
  if (before.available && PullSourcePicture(&p) == 1) {
    LoadFramePadded(p, f);
  } else {
    CopyFrame(before, f);
  }
}

void Analyse(MotionAnalysis& m, Frame& a, Frame& b) {
  AnalyseMotion(m, Line(a.pixels, 0), Line(b.pixels, 0));
  if (gDeint.alpha) DetectAlphaMotion(m, Line(a.alpha, 0), Line(b.alpha, 0));
}

// The thread keeps references to m, a and b. They are slots of gDeint and outlive it, but must not
// be written until WaitAnalysis returns.
void StartAnalysis(MotionAnalysis& m, Frame& a, Frame& b) {
  if (!gThreads.load()) {
    Analyse(m, a, b);
    return;
  }
  // Assigning to a thread that is still joinable ends the program, so WaitAnalysis has to come
  // before each new start.
  gDeint.analysis = std::thread([&m, &a, &b] { Analyse(m, a, b); });
}

void WaitAnalysis() {
  if (gDeint.analysis.joinable()) gDeint.analysis.join();
}

// Hands a packed picture on as it is; a planar one is converted into a new picture and freed. In
// both cases the caller owns what it gets.
int32_t PassProgressive(VideoPicture** out) {
  VideoPicture* source = nullptr;
  if (PullSourcePicture(&source) != 1) return 0;
  if (!source->planar()) {
    *out = source;
    return 1;
  }
  VideoPicture* p = nullptr;
  if (AllocYuyvPicture(&p) != 1) {
    FreeVideoPicture(&source);
    return 0;
  }
  ConvertDecodedPictureToYuyv(p->plane[0], *source);
  p->info = source->info;
  p->pictureWord = source->pictureWord;
  FreeVideoPicture(&source);
  *out = p;
  return 1;
}

// Loads the first two pictures and analyses them at once instead of in the background, because the
// first output already needs the result.
int32_t FirstStep() {
  Deinterlacer& d = gDeint;
  VideoPicture* first = nullptr;
  if (PullSourcePicture(&first) != 1) return 0;
  if (!d.allocated && !Allocate(*first)) {
    FreeVideoPicture(&first);
    return 0;
  }
  LoadFramePadded(first, FrameOf(0));
  LoadNext(FrameOf(0), FrameOf(1));
  Analyse(AnalysisOf(0), FrameOf(0), FrameOf(1));
  // The pair before the first picture is taken as the first pair itself.
  AnalysisOf(-1).motion = AnalysisOf(0).motion;
  // Only motion and alphaMap are copied, as BuildFrame reads nothing else from an analysis.
  AnalysisOf(-1).alphaMap = AnalysisOf(0).alphaMap;
  std::memset(d.persistence.data(), 0, d.persistence.size());
  return 1;
}

// Builds one output picture: lines of parity keep come from picture itself, the others are made
// from the same field in before and after and from the lines around them. A null outAlpha leaves
// the alpha part out.
void BuildFrame(const Frame& picture, const Frame& before, const Frame& after,
                const MotionAnalysis& motion, const MotionAnalysis& neighbour, int32_t keep,
                uint8_t* out, uint8_t* outAlpha) {
  Deinterlacer& d = gDeint;
  const int32_t missing = keep ^ 1;
  const uint32_t fieldPitch = d.pitch * 2;
  // An odd height gives the upper field one line more: with 5 lines, parity 0 has 3 and parity 1
  // has 2.
  const int32_t keptLines = (d.height - keep + 1) / 2;
  const int32_t missingLines = (d.height - missing + 1) / 2;
  auto at = [&](const std::vector<uint8_t>& f, int32_t line) {
    return f.data() + size_t(line + kPad) * d.pitch;
  };
  uint8_t* outKeep = out + size_t(keep) * d.pitch;
  uint8_t* outMissing = out + size_t(missing) * d.pitch;
  CopyPictureLines(at(picture.pixels, keep), outKeep, fieldPitch, d.width, keptLines);
  // The temporal blend is written first, into the same lines that the interpolation then gets as
  // its output.
  BlendFieldLines(at(before.pixels, missing), at(after.pixels, missing), outMissing, fieldPitch,
                  d.width, missingLines);
  FieldInterpolation f;
  f.source = at(picture.pixels, missing);
  f.output = outMissing;
  f.pitch = d.pitch;
  f.width = d.width;
  f.height = d.height;
  f.parity = missing;
  f.motion = motion.motion.data();
  f.neighbour = neighbour.motion.data();
  f.persistence = d.persistence.data();
  InterpolateFieldParallel(f, gThreads.load());
  if (outAlpha == nullptr) return;
  uint8_t* alphaKeep = outAlpha + size_t(keep) * d.pitch;
  uint8_t* alphaMissing = outAlpha + size_t(missing) * d.pitch;
  for (int32_t i = 0; i < keptLines; ++i) {
    std::memcpy(alphaKeep + size_t(i) * fieldPitch,
                at(picture.alpha, keep) + size_t(i) * fieldPitch, size_t(d.width) * 2);
  }
  AverageAlphaLines(at(before.alpha, missing), at(after.alpha, missing), alphaMissing, fieldPitch,
                    d.width, missingLines);
  // The description is reused for alpha: only source and output change, and the block map takes
  // the place of the motion per sample.
  f.source = at(picture.alpha, missing);
  f.output = alphaMissing;
  InterpolateAlphaField(f, motion.alphaMap.data());
}

}  // namespace

// Covers the analysis and interpolation work here and the splits inside the motion code; the
// thread that fills the ring runs either way.
void SetDeinterlacerThreads(bool threads) {
  gThreads = threads;
  SetMotionThreads(threads);
}

// Clears the state of an earlier run and stores the settings; buffers and threads come with the
// first pull.
int32_t CreateDeinterlacer(const DeinterlacerConfig& config) {
  DestroyDeinterlacer();
  gDeint.config = config;
  gDeint.created = true;
  return 1;
}

// Makes the next output picture. Counter values 2n and 2n + 1 give the two fields of picture n, so
// two source pictures give four outputs. Returns 0 at the end of the source or on failure.
int32_t NextDeinterlacedPicture(VideoPicture** out) {
  *out = nullptr;
  Deinterlacer& d = gDeint;
  if (d.config.progressive) return PassProgressive(out);
  const int64_t c = d.counter;
  const int64_t n = c / 2;
  if (c == 0) {
    if (FirstStep() != 1) return 0;
  } else if ((c & 1) == 0 && !FrameOf(n).available) {
    return 0;
  }
  if ((c & 1) != 0) {
    // Joins the analysis of pair n, which this step reads. Picture n + 2 then takes the slot of
    // picture n - 1, which is no longer needed, and the next pair starts in the background while
    // this output is built.
    WaitAnalysis();
    LoadNext(FrameOf(n + 1), FrameOf(n + 2));
    StartAnalysis(AnalysisOf(n + 1), FrameOf(n + 1), FrameOf(n + 2));
  }
  // With the top field first, even steps keep parity 0 and odd steps parity 1; bottomFirst swaps
  // them.
  const int32_t keep = int32_t(c & 1) ^ (d.config.bottomFirst ? 1 : 0);
  const Frame& picture = FrameOf(n);
  // The missing field is taken from just before and just after the kept one. For a picture's first
  // field that is the second field of pictures n - 1 and n; for its second field, the first field
  // of pictures n and n + 1. Picture 0 has none before it, so picture 1 stands in.
  const Frame& before = (c & 1) != 0 ? FrameOf(n) : FrameOf(n == 0 ? 1 : n - 1);
  const Frame& after = (c & 1) != 0 ? FrameOf(n + 1) : FrameOf(n);
  // Follows the same choice: the pair (n, n + 1) on odd steps, (n - 1, n) on even ones.
  const MotionAnalysis& motion = (c & 1) != 0 ? AnalysisOf(n) : AnalysisOf(n - 1);
  const MotionAnalysis& neighbour = AnalysisOf(n - 1);
  const size_t bytes = size_t(d.pitch) * d.height;
  VideoPicture* p = new (std::nothrow) VideoPicture;
  if (p != nullptr) {
    p->plane[0] = static_cast<uint8_t*>(std::malloc(bytes));
    if (d.alpha) p->plane[1] = static_cast<uint8_t*>(std::malloc(bytes));
  }
  if (p == nullptr || p->plane[0] == nullptr || (d.alpha && p->plane[1] == nullptr)) {
    FreeVideoPicture(&p);
    SetErrorNoMemory();
    return 0;
  }
  BuildFrame(picture, before, after, motion, neighbour, keep, p->plane[0], p->plane[1]);
  p->info = picture.info;
  p->pictureWord = picture.word;
  d.counter += 1;
  *out = p;
  return 1;
}

namespace {

// Makes pictures until a step gives none or the job stops. A picture that could not be put into
// the ring is still owned here and is freed.
void DeinterlaceThread() {
  Deinterlacer& d = gDeint;
  job_timeline::NameThread("deinterlace");
  while (JobKeepsRunning()) {
    VideoPicture* p = nullptr;
    {
      job_timeline::Span busy("next");
      if (NextDeinterlacedPicture(&p) != 1) break;
    }
    job_timeline::Span wait(d.ring->free.load() < sizeof(p) ? "wait-ring" : nullptr);
    // Room for a whole pointer is awaited before the put.
    while (JobKeepsRunning() && d.ring->free.load() < sizeof(p)) {
      d.ring->spaceEvent.wait(kWaitStepMs);
    }
    if (!JobKeepsRunning() || ByteQueuePut(d.ring, &p, sizeof(p)) != 1) {
      FreeVideoPicture(&p);
      break;
    }
  }
  // Set before the event, so that a woken pull finds the flag already up.
  d.ended = true;
  // Wakes a pull that waits on an empty ring.
  d.ring->dataEvent.set();
}

}  // namespace

// Gives the next picture and its ownership to the caller, waiting while the ring is empty. Returns
// 0 when the job stops or the last picture has been taken.
int32_t PullDeinterlacedPicture(VideoPicture** out) {
  *out = nullptr;
  Deinterlacer& d = gDeint;
  if (!d.created) return SetJobError(-99), 0;
  if (!d.threadStarted) {
    // Stays set when the ring cannot be made, so later pulls do not try again.
    d.threadStarted = true;
    if (CreateByteQueue(&d.ring, kRingBytes) != 1) {
      d.ended = true;
      return 0;
    }
    d.thread = std::thread(DeinterlaceThread);
  }
  if (d.ring == nullptr) return 0;
  // The ring is looked at again after the ended flag. A last picture put between the first look
  // and the flag would otherwise be lost.
  for (;;) {
    if (!JobKeepsRunning()) return 0;
    if (d.ring->stored.load() >= sizeof(VideoPicture*)) break;
    // The thread sets the flag after its last put.
    if (d.ended.load() && d.ring->stored.load() < sizeof(VideoPicture*)) return 0;
    d.ring->dataEvent.wait(kWaitStepMs);
  }
  VideoPicture* p = nullptr;
  if (ByteQueueGet(d.ring, &p, sizeof(p)) != 1) return 0;
  *out = p;
  return 1;
}

// Returns everything to the state before creation, so it can be called at any stage and also
// serves CreateDeinterlacer.
void DestroyDeinterlacer() {
  Deinterlacer& d = gDeint;
  if (d.threadStarted) {
    // The thread leaves its loop when a step gives no picture or the job stops; this waits for
    // that.
    while (d.thread.joinable() && !d.ended.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (d.thread.joinable()) d.thread.join();
  }
  // Comes after the join above, since that thread starts the analyses, and before the frames are
  // cleared, since an analysis reads them.
  WaitAnalysis();
  if (d.ring != nullptr) {
    // Pictures still in the ring have no other owner and are freed before it goes.
    VideoPicture* p = nullptr;
    while (d.ring->stored.load() >= sizeof(p) && ByteQueueGet(d.ring, &p, sizeof(p)) == 1) {
      FreeVideoPicture(&p);
    }
    DestroyByteQueue(&d.ring);
  }
  for (Frame& f : d.frames) f = Frame{};
  for (MotionAnalysis& m : d.analyses) m = MotionAnalysis{};
  d.persistence = {};
  d.config = DeinterlacerConfig{};
  d.created = false;
  d.allocated = false;
  d.counter = 0;
  d.threadStarted = false;
  d.ended = false;
}
