/*
 * Decodes one frame slot just far enough to get a picture and combines that picture, the
 * recorder's descriptor and the SPS into gAvcProbe. ProbeDecodeThread feeds the slot's NAL units
 * to a decoder, which calls ProbePictureCallback during decoding or flushing; the callback raises
 * videoFound, and that flag ends the feeding loop. ResetAvcProbeFindings has to run before another
 * probe, since a videoFound left at 1 would make the callback ignore the new picture.
 */
#include "avcsource/avc_probe_decode.h"

#include "avcsource/avc_stream_rates.h"
#include "avcsource/nal_source.h"
#include "avcsource/sequential_decode.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"

AvcProbeFindings gAvcProbe;

namespace {

constexpr int kSliceNonIdr = 1, kSliceIdr = 5, kEndOfSequence = 10;
constexpr int32_t kErrorNoPicture = -18;

int NalTypeOf(const uint8_t* nal) { return nal[0] & 0x1F; }

// Once slotFreed is set the slot has already been given back, so neither its units nor the slot
// may be released again. Otherwise the units that an early stop left unread are released before
// the slot goes.
void DropSlot(FrameSlot* slot, NalSource* source) {
  ReleaseNalSource(source);
  if (source->slotFreed) return;
  while (EsUnit* unit = TakeFrameSlotUnit(slot)) ReleaseEsUnit(unit);
  FreeAvcFrameSlot(slot);
}

void DecodeUntilPicture(avcd_decoder* decoder, NalSource* source) {
  avcd_slice_decoder* slice = avcd_init_slice_decoder(decoder);
  if (slice == nullptr) {
    SetErrorNoMemory();
    return;
  }
  const uint8_t* nal = nullptr;
  uint32_t size = 0;
  while (gAvcProbe.videoFound.load() == 0 && (size = NextNalUnit(source, &nal)) != 0) {
    const int type = NalTypeOf(nal);
    if (type == kSliceNonIdr || type == kSliceIdr) {
      avcd_decode_slice(slice, nal, size);
    } else {
      // Whatever is not a slice of type 1 or 5 goes to the decoder as a parameter NAL. An end of
      // sequence also flushes, so pictures held for reordering can come out here and end the loop.
      avcd_set_parameter(decoder, nal, size);
      if (type == kEndOfSequence) avcd_flush_decoder(decoder);
    }
  }
  // The decoder hands a picture out only once the next one begins or it
  // is flushed, and holds reordered ones back: a short group would
  // otherwise end with its pictures still inside.
  if (gAvcProbe.videoFound.load() == 0) avcd_flush_decoder(decoder);
  avcd_deinit_slice_decoder(slice);
}

}  // namespace

void ResetAvcProbeFindings() {
  AvcProbeFindings& p = gAvcProbe;
  p.videoFound = 0;
  p.width = p.height = p.decodedWidth = p.decodedHeight = 0;
  p.firstScanWord = 0;
  p.secondScanWord = 2;
  p.decoderProgressive = 0;
  p.rateNum = 30000;
  p.rateDen = 1001;
  p.descriptorRead = false;
  p.descriptor = AvcVideoDescriptor{};
  p.geometry = SequenceInfo{};
  p.decodesDependentView = 0;
  p.sps = AvcSpsInfo{};
  p.spsParsed = false;
  p.picTiming = AvcPicTiming{};
  p.picTimingParsed = false;
}

void ProbeDecodeThread(FrameSlot* slot) {
  AvcProbeFindings& p = gAvcProbe;
  // The reader parsed the first access unit's records just before.
  p.spsParsed = gAvcSpsParsed != 0;
  if (p.spsParsed) p.sps = gAvcSps;
  p.picTimingParsed = gAvcPicTimingParsed != 0;
  if (p.picTimingParsed) p.picTiming = gAvcPicTiming;

  NalSource source;
  source.slot = slot;
  avcd_callbacks callbacks{};
  callbacks.picture_out = ProbePictureCallback;
  avcd_decoder* decoder = avcd_init_decoder(&callbacks);
  if (decoder == nullptr) {
    SetErrorNoMemory();
  } else {
    decoder->option = 1;
    decoder->frame_output = 0;
    p.decodesDependentView = avcd_decodes_dependent_view(decoder);
    const int32_t missing = FeedAvcParameterSets(decoder, &source);
    if (missing == 1) SendHostText("\nno 1st SPS\n");
    if (missing == 2) SendHostText("\nno 1st PPS\n");
    if (missing != 0) SetErrorBadStream();
    if (missing == 0) DecodeUntilPicture(decoder, &source);
    avcd_deinit_decoder(decoder);
  }
  DropSlot(slot, &source);
  if (p.videoFound.load() == 0) SetJobError(kErrorNoPicture);
  // Raised on every path, failures included, and only after the slot is dropped, so whoever waits
  // for the flag finds the results final.
  gProbeDone = 1;
}

void ProbePictureCallback(const avcd_picture* picture) {
  AvcProbeFindings& p = gAvcProbe;
  if (p.videoFound.load() != 0) return;
  p.decodedWidth = picture->width;
  p.decodedHeight = picture->height;
  p.width = picture->width;
  p.height = picture->height;
  p.decoderProgressive = picture->progressive_frame != 0 ? 1 : 0;
  if (picture->progressive_frame != 0) {
    p.firstScanWord = 1;
    p.secondScanWord = 2;
  } else {
    p.firstScanWord = 0;
    p.secondScanWord = picture->field_order == 4 ? 1 : 0;
    // A camera that codes progressive frames as field pairs says so in
    // its pic_timing.
    if (GetPicTimingScanType() == 0) {
      p.firstScanWord = 1;
      p.secondScanWord = 2;
    }
  }

  // The scan words must be settled first, because the descriptor is read with the interlaced flag
  // taken from firstScanWord.
  p.descriptorRead =
      ReadAvcVideoDescriptor(gReader.videoDescriptors, p.firstScanWord == 0, &p.descriptor);
  if (p.descriptorRead) {
    p.rateNum = p.descriptor.rateNum;
    p.rateDen = p.descriptor.rateDen;
    // Only trims, never enlarges: a decoded height of 1088 with a display height of 1080 gives
    // height 1080, while decodedHeight stays 1088.
    if (p.descriptor.mp4 && p.descriptor.displayHeight > 0 &&
        p.descriptor.displayHeight < p.height) {
      p.height = p.descriptor.displayHeight;
    }
  } else if (!p.spsParsed || !AvcSpsFrameRate(p.sps, &p.rateNum, &p.rateDen)) {
    // A stream without a recorder's descriptor has its rate in its SPS
    // when the encoder wrote one; 30000/1001 only where neither says.
    p.rateNum = 30000;
    p.rateDen = 1001;
  }

  SequenceInfo& g = p.geometry;
  g = SequenceInfo{};
  g.width = picture->width;
  g.height = picture->height;
  g.lumaWidth = picture->luma_pitch;
  g.lumaHeight = picture->height;
  g.chromaWidth = picture->chroma_pitch;
  g.chromaHeight = picture->chroma_height;
  g.progressiveSequence = p.firstScanWord;
  // The trimmed height is carried into both planes, with chroma rounded up: 1080 gives 540, 1081
  // would give 541. Widths and pitches stay the decoder's.
  if (p.height < g.height) {
    g.height = p.height;
    g.lumaHeight = p.height;
    g.chromaHeight = (p.height + 1) / 2;
  }
  // Stored last: whoever sees videoFound at 1 may rely on the fields written above it.
  p.videoFound = 1;
}
