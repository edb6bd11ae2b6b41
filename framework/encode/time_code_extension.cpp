/*
 * Writes the camera's words into a 48-byte little-endian record for each coded picture. A state
 * remembers the last known words: it is seeded once from the job's source, then updated by each
 * picture that brings its own. Presence flags mostly follow the source, while the values come from
 * the state. A caller without a state of its own shares the one kept here, so its pictures must
 * arrive one after another.
 */
#include "encode/time_code_extension.h"

#include <cstring>

#include "video/encoder/core/mve.h"

namespace {

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The value is written even when the entry is absent; an unknown -1 then reads 0xFFFFFFFF.
void PutGroup(uint8_t* p, bool present, int64_t value) {
  p[0] = present ? 1 : 0;
  Put32(p + 1, uint32_t(value));
}

// Frame f of 24 becomes f x 30 / 24, so that 24-frame material keeps a time
// code a 30-frame reader counts correctly. 0x3F in the frames field marks
// an unknown frame and stays.
uint32_t ScaleFilmFrames(uint32_t tc) {
  const uint32_t frames = tc & 0x3F;
  if (frames == 0x3F) return tc;
  // Units are in bits 0 to 3 and tens in bits 4 and 5: 0x23 is frame 23.
  const uint32_t f = (frames & 15) + 10 * ((frames >> 4) & 3);
  // Numbers from 24 up cannot come from a 24-frame count and pass unchanged.
  if (f >= 24) return tc;
  const uint32_t g = f * 30 / 24;
  return (tc & ~0x3Fu) | ((g / 10) << 4) | (g % 10);
}

TimeCodeState gSequentialState;
TimeCodeJob gTimeCodeJob;

}  // namespace

SourceCameraWords gEncodeCameraWords;

TimeCodeState& SequentialTimeCodeState() { return gSequentialState; }
TimeCodeJob& CurrentTimeCodeJob() { return gTimeCodeJob; }

void BuildTimeCodeExtension(uint8_t* record, const PictureInfo& info, TimeCodeState& state,
                            const TimeCodeJob& job) {
  // Runs once per state; later changes to the job's source words no longer reach it.
  if (state.marker == -1) {
    state.marker = 0;
    state.timeCode = job.source.timeCode;
    state.userWord = job.source.userWord;
    state.date = job.source.date;
    state.time = job.source.time;
  }
  // Each word is replaced separately, so a picture with only a new time code keeps the earlier
  // date and time.
  if (info.timeCode != -1) state.timeCode = info.timeCode;
  if (info.userWord != -1) state.userWord = info.userWord;
  if (info.date != -1) state.date = info.date;
  if (info.time != -1) state.time = info.time;

  Put32(record, 44);
  Put32(record + 4, 100);
  // Scaled in a local copy. Scaling the state itself would scale again on the next picture without
  // a time code: 12 to 15, then 18.
  int64_t tc = state.timeCode;
  if (job.film24 && tc != -1) tc = ScaleFilmFrames(uint32_t(tc));
  PutGroup(record + 8, job.source.timeCode != -1, tc);
  PutGroup(record + 13, job.source.date != -1, state.date);
  PutGroup(record + 18, job.source.time != -1, state.time);
  bool userPresent = job.source.userWord != -1;
  int64_t user = state.userWord;
  // With camera packs, a picture lacking a user word gets a present entry of -1, not the word
  // remembered from an earlier picture.
  if (info.userWord == -1 && job.cameraPackStream) {
    userPresent = true;
    user = -1;
  }
  PutGroup(record + 23, userPresent, user);
  record[28] = 0;
  Put32(record + 44, 0);
}

void AttachTimeCodeExtension(mve_instance* instance, const PictureInfo& info,
                             TimeCodeState* state) {
  if ((instance->head.flags & mve_io_ext_area) == 0 || instance->ext_area == nullptr) return;
  BuildTimeCodeExtension(instance->ext_area, info, state != nullptr ? *state : gSequentialState,
                         gTimeCodeJob);
}
