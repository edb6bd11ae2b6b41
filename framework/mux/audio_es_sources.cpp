/*
 * Cuts MPEG audio and AC-3 frames out of a byte queue and hands them out as timed access units. An
 * open call parses the first header at once, so the bit rate is known before a unit is pulled, and
 * marks that frame as ready; the first pull hands it out without parsing again. Later pulls parse
 * for themselves. A parse runs on to the following sync word, which is both the end of its unit
 * and the start of the next parse.
 */
#include "mux/audio_es_sources.h"

#include <cstring>
#include <new>

#include "probecommon/job_error.h"
#include "system/mux/mxe.h"

namespace {

constexpr uint32_t kJoinedUnitBytes = 1880;

// Bit rates in kbit/s by [MPEG-1][layer - 1][index].
const int16_t kMpegKbit[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
};
const int32_t kMpegRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

const int16_t kAc3Kbit[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                              192, 224, 256, 320, 384, 448, 512, 576, 640};
const int32_t kAc3Rates[3] = {48000, 44100, 32000};

// Byte by byte to the next place whose first `bits` bits are `sync`; false
// when the data ends first.
bool SeekSync(QueueBitReader* r, int32_t bits, uint32_t sync) {
  QueueBitsAlign(r);
  while (QueueBitsPeek(r, bits) != sync) {
    if (QueueBitsExhausted(r)) return false;
    QueueBitsSkip(r, 8);
  }
  return !QueueBitsPastEnd(r);
}

// Skips n bytes; false when the data ends within them.
bool SkipBytes(QueueBitReader* r, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) QueueBitsGet(r, 8);
  return !QueueBitsPastEnd(r);
}

// Copies the bytes from start up to end into unit, which must hold 10240 bytes. An empty, larger
// or uncopyable range leaves the length at 0 and the sample count as it was.
void HandOut(QueueBitReader* r, uint32_t start, uint32_t end, uint8_t* unit, int64_t* samplesOut,
             int32_t samples, int32_t rate, mxe_access_unit* au) {
  if (end <= start || end - start > 10240 || !QueueBitsTakeCopy(r, start, end, unit)) return;
  au->data = unit;
  au->length = int32_t(end - start);
  // Worked out from the running total, so rounding does not add up: after one frame of 1152
  // samples at 48000 Hz the next stamp is 1152 * 27000000 / 48000 = 648000.
  au->pts = au->dts = *samplesOut * 27000000 / rate;
  *samplesOut += samples;
}

void ClearUnit(mxe_access_unit* au) {
  au->length = 0;
  au->flags = 0;
  au->start_offset = 0;
  au->private_header[0] = au->private_header[1] = au->private_header[2] = 0;
  au->end_time = 0;
}

}  // namespace

int32_t ParseMpegAudioEsHeader(MpegAudioEsSource* s) {
  QueueBitReader* r = &s->reader;
  if (!SeekSync(r, 12, 0xFFF)) return 0;
  const uint32_t start = QueueBitsTell(r);
  QueueBitsSkip(r, 12);
  const uint32_t id = QueueBitsGet(r, 1);
  const uint32_t layerBits = QueueBitsGet(r, 2);
  QueueBitsSkip(r, 1);
  const uint32_t rateIndex = QueueBitsGet(r, 4);
  const uint32_t sampleIndex = QueueBitsGet(r, 2);
  const uint32_t padding = QueueBitsGet(r, 1);
  QueueBitsSkip(r, 9);
  if (layerBits == 0 || sampleIndex == 3) return 0;
  const int32_t layer = 4 - int32_t(layerBits);
  const int32_t bitRate = kMpegKbit[id][layer - 1][rateIndex] * 1000;
  // Indexes 0 and 15 have no rate in the table, so no frame length follows from them.
  if (bitRate == 0) return 0;
  const int32_t rate = kMpegRates[id][sampleIndex];
  const int32_t samples = layer == 1 ? 384 : layer == 2 || id == 1 ? 1152 : 576;
  const int32_t slotBits = layer == 1 ? 32 : 8;
  const int64_t bytes = (int64_t(samples) / slotBits * bitRate / rate + padding) * slotBits / 8;
  if (bytes < 4 || !SkipBytes(r, uint32_t(bytes - 4))) return 0;
  // The result is not needed: without a further sync the last frame ends with the data. Bytes
  // between the frame and the next sync stay in this unit.
  SeekSync(r, 12, 0xFFF);
  s->unitStart = start;
  s->unitEnd = QueueBitsTell(r);
  s->unitSamples = samples;
  s->sampleRate = rate;
  s->bitRate = bitRate;
  return 1;
}

MpegAudioEsSource* OpenMpegAudioEsSource(ByteQueue* queue, const std::atomic<int32_t>* endFlag) {
  auto* s = new (std::nothrow) MpegAudioEsSource();
  if (s == nullptr || InitQueueBitReader(&s->reader, queue, endFlag) != 0 ||
      ParseMpegAudioEsHeader(s) != 1) {
    CloseAudioEsSource(s);
    SetErrorBadStream();
    return nullptr;
  }
  s->ready = 1;
  return s;
}

void NextMpegAudioAccessUnit(void* source, mxe_access_unit* au) {
  auto* s = static_cast<MpegAudioEsSource*>(source);
  ClearUnit(au);
  if (s->ready == 0 && ParseMpegAudioEsHeader(s) != 1) return;
  s->ready = 0;
  const uint32_t start = s->unitStart;
  int32_t samples = s->unitSamples;
  if (s->joinFrames != 0) {
    // Whole frames are added until the unit has at least 1880 bytes, so it may pass that size:
    // frames of 576 bytes are joined in fours, giving 2304 bytes and 4608 samples.
    while (s->unitEnd - start < kJoinedUnitBytes && ParseMpegAudioEsHeader(s) == 1) {
      samples += s->unitSamples;
    }
  }
  HandOut(&s->reader, start, s->unitEnd, s->unit, &s->samplesOut, samples, s->sampleRate, au);
}

int32_t ParseAc3EsHeader(Ac3EsSource* s) {
  QueueBitReader* r = &s->reader;
  if (!SeekSync(r, 16, 0x0B77)) return 0;
  const uint32_t start = QueueBitsTell(r);
  QueueBitsSkip(r, 16);
  QueueBitsSkip(r, 16);
  const uint32_t fscod = QueueBitsGet(r, 2);
  const uint32_t frmsizecod = QueueBitsGet(r, 6);
  // fscod 3 has no rate: no frame length can be worked out.
  if (fscod == 3 || frmsizecod >= 38) return 0;
  const int32_t rate = kAc3Rates[fscod];
  const int32_t bitRate = kAc3Kbit[frmsizecod / 2] * 1000;
  // The 1536 samples of a frame make the factor 96 for a length in 16-bit words: 448 kbit/s at
  // 48000 Hz gives 896 words, 1792 bytes.
  int32_t bytes = bitRate * 96 / rate * 2;
  // At 44100 Hz the division leaves a remainder, and an odd size code means one word more: 1952
  // bytes instead of 1950 at 448 kbit/s.
  if (rate == 44100 && (frmsizecod & 1) != 0) bytes += 2;
  if (!SkipBytes(r, uint32_t(bytes - 5))) return 0;
  SeekSync(r, 16, 0x0B77);
  s->frameStart = start;
  s->frameEnd = QueueBitsTell(r);
  s->sampleRate = rate;
  s->bitRate = bitRate;
  return 1;
}

// The queue must begin on a sync word here: the peek comes before the parse, which would search
// past leading bytes.
Ac3EsSource* OpenAc3EsSource(ByteQueue* queue, const std::atomic<int32_t>* endFlag) {
  auto* s = new (std::nothrow) Ac3EsSource();
  if (s == nullptr || InitQueueBitReader(&s->reader, queue, endFlag) != 0 ||
      QueueBitsPeek(&s->reader, 16) != 0x0B77 || ParseAc3EsHeader(s) != 1) {
    CloseAudioEsSource(s);
    return nullptr;
  }
  s->ready = 1;
  return s;
}

void NextAc3AccessUnit(void* source, mxe_access_unit* au) {
  auto* s = static_cast<Ac3EsSource*>(source);
  ClearUnit(au);
  if (s->ready == 0 && ParseAc3EsHeader(s) != 1) return;
  s->ready = 0;
  HandOut(&s->reader, s->frameStart, s->frameEnd, s->unit, &s->samplesOut, 1536, s->sampleRate, au);
}

void CloseAudioEsSource(MpegAudioEsSource* s) {
  if (s == nullptr) return;
  FreeQueueBitReader(&s->reader);
  delete s;
}

void CloseAudioEsSource(Ac3EsSource* s) {
  if (s == nullptr) return;
  FreeQueueBitReader(&s->reader);
  delete s;
}
