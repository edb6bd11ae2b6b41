#pragma once
// The per-picture record that carries the camera's time code, user word,
// date and time into the coded video, where the multiplexer finds it.
#include <cstdint>

#include "common/es_unit.h"

struct mve_instance;

constexpr uint32_t kTimeCodeExtensionBytes = 48;

// The last known camera words of an encoder's pictures; marker -1 until the
// first picture fills it from the source's first words.
struct TimeCodeState {
  int64_t marker = -1;
  int64_t timeCode = -1;
  int64_t userWord = -1;
  int64_t date = -1;
  int64_t time = -1;
};

// The camera words of the whole source (time code, user word, date, time),
// -1 where the source has none.
struct SourceCameraWords {
  int64_t timeCode = -1;
  int64_t userWord = -1;
  int64_t date = -1;
  int64_t time = -1;
};

// The camera words of the job's source, filled by the source's start from
// what its stream-information run read.
extern SourceCameraWords gEncodeCameraWords;

struct TimeCodeJob {
  SourceCameraWords source;
  bool film24 = false;            // 24-frame material: frame numbers scaled to 30
  bool cameraPackStream = false;  // the output carries camera packs
};

// Fills the 48 bytes of record. A value the source never had is written
// absent.
void BuildTimeCodeExtension(uint8_t* record, const PictureInfo& info, TimeCodeState& state,
                            const TimeCodeJob& job);
// Builds the record into the encoder's area when the encoder asks for one.
// A null state uses the encoder's job-wide one.
void AttachTimeCodeExtension(mve_instance* instance, const PictureInfo& info, TimeCodeState* state);

// The job-wide state of the sequential encoder and what it reads of the job.
TimeCodeState& SequentialTimeCodeState();
TimeCodeJob& CurrentTimeCodeJob();
