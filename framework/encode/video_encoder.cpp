/*
 * Turns an output description into the engine's parameter record, creates the encoder and feeds it
 * pictures. Optional settings travel as a linked chain of extension nodes hanging from the record.
 * During encoding the engine calls back for each picture, which is pulled from the picture stage,
 * given its time-code record, copied into the engine's planes and freed. The plane sizes are
 * globals that must match the encoder's geometry before the first copy. Buffer warnings are read
 * from the instance's flags, counted and cleared.
 */
#include "encode/video_encoder.h"

#include <cstring>

#include "common/job_words.h"
#include "encode/time_code_extension.h"
#include "probecommon/job_error.h"
#include "video/picture_stage.h"

std::atomic<uint32_t> gVbvEvents{0};

namespace {

// The record's first word; the encoder does not read it.
constexpr uint32_t kRecordWord = 0x4D503256;

}  // namespace

int32_t VbvBytesByLevel(int32_t level) {
  switch (level) {
    case 4:
      return 1222656;
    case 6:
      return 917504;
    case 10:
      return 59392;
    default:
      return 229376;
  }
}

// The size is in bytes and the result in bits, so times 4 is half the buffer and times 6 three
// quarters. At 720 x 480 the border is 2,000,000 bit/s: with a buffer of 229,376 bytes, 8 Mbit/s
// gives 1,376,256 bits.
int32_t RunBufferTarget(const mp2::OutputStreamParams& out) {
  int32_t vbv = out.vbvSize;
  if (vbv == 0) vbv = out.mpeg2Switch ? VbvBytesByLevel(out.level) : 40960;
  // Needs 64 bits: 2,000,000 x 720 x 480 is about 691 thousand million before the division.
  const int64_t low = 2000000ll * out.width * out.height / (720 * 480);
  return int64_t(out.bitRate) < low ? vbv * 4 : vbv * 6;
}

void BuildMpegVideoParams(const mp2::OutputStreamParams& out, mve_params& p, MpegVideoNodes& n,
                          mve_source_fn source, bool trial, const MpegVideoRun* run) {
  // Clearing both drops links from an earlier use and leaves the last node's next pointer null,
  // which ends the chain.
  p = mve_params{};
  n = MpegVideoNodes{};
  ext_node* chain = nullptr;
  ext_node** tail = &chain;
  // The tail points at the link to fill next, so nodes keep the order of the calls and the first
  // needs no special case.
  auto link = [&](ext_node* node) {
    *tail = node;
    tail = &node->next;
  };
  if (out.mpeg2Switch) {
    n.mpeg2.tag = mve_tag_mpeg2;
    n.mpeg2.profile = out.profile;
    n.mpeg2.level = out.level;
    n.mpeg2.progressive_sequence = out.progressive;
    n.mpeg2.dts_delay = out.repeatPattern;
    n.mpeg2.field_order = out.fieldOrder;
    n.mpeg2.chroma_format = out.chromaFormat;
    n.mpeg2.structure_mode = out.wordAfterChroma;
    n.mpeg2.intra_dc_precision = out.intraDcPrecision;
    // The cast relies on every node type beginning with the fields of ext_node, as the link is
    // written through it.
    link(reinterpret_cast<ext_node*>(&n.mpeg2));
  }
  // Rate control and splice exclude each other: a run gets the splice node only when the
  // rate-control switch is off.
  if (!trial && out.rateControlSwitch) {
    n.rate.tag = mve_tag_vbr;
    n.rate.passes = 1;
    n.rate.fixed_quant = out.rateControl[0];
    n.rate.peak_rate = uint32_t(out.rateControl[1]);
    n.rate.min_rate = uint32_t(out.rateControl[2]);
    // A run has no byte budget of its own to keep.
    n.rate.excess_bytes = run != nullptr ? 0 : out.rateControl[3];
    n.rate.margin_bytes = run != nullptr ? 0 : out.rateControl[4];
    link(reinterpret_cast<ext_node*>(&n.rate));
  } else if (!trial && run != nullptr) {
    const int32_t target = RunBufferTarget(out);
    n.splice.tag = mve_tag_splice;
    // Each run ends at the level where the next one starts, so runs encoded apart can be joined.
    // The first has no predecessor and passes 0.
    n.splice.initial_vbv_bits = run->firstRun ? 0 : target;
    n.splice.final_vbv_bits = target;
    link(reinterpret_cast<ext_node*>(&n.splice));
  }
  if (!trial && out.frameRepeatSwitch) {
    n.pulldown.tag = mve_tag_pulldown;
    n.pulldown.source_period = out.sourceFramePeriod;
    link(reinterpret_cast<ext_node*>(&n.pulldown));
  }
  if (!trial && out.displayExtensionSwitch) {
    n.display.tag = mve_tag_display;
    n.display.video_format = out.displayExtension[0];
    n.display.colour_primaries = out.displayExtension[1];
    n.display.transfer_characteristics = out.displayExtension[2];
    n.display.matrix_coefficients = out.displayExtension[3];
    n.display.display_horizontal_size = out.displayExtension[4];
    n.display.display_vertical_size = out.displayExtension[5];
    link(reinterpret_cast<ext_node*>(&n.display));
  }
  // Lending needs both functions; with just one set, the node is left out and pictures go through
  // the record's source.
  if (!trial && run != nullptr && run->lend != nullptr && run->giveBack != nullptr) {
    n.lent.tag = mve_tag_lent_source;
    n.lent.lend = run->lend;
    n.lent.give_back = run->giveBack;
    link(reinterpret_cast<ext_node*>(&n.lent));
  }
  p.reserved = kRecordWord;
  p.ext = chain;
  p.flags = uint32_t(out.encoderFlags);
  p.seq_header_period = out.groupPeriod;
  p.width = out.width;
  p.height = out.height;
  p.aspect_ratio_code = out.aspectCode;
  // Passed on as given, zero included; the fallback sizes in RunBufferTarget serve only the splice
  // levels.
  p.vbv_buffer_bytes = out.vbvSize;
  p.bit_rate = uint32_t(out.bitRate);
  p.frame_rate_code = out.frameRateCode;
  p.gop_length = out.gopLength;
  p.anchor_distance = out.anchorDistance;
  p.preset = out.encoderPreset;
  // A run counts from its own first picture, so its time codes continue the whole stream's instead
  // of restarting.
  p.time_code_start = run != nullptr ? run->firstPicture : out.timeCodeStart;
  p.source = source;
}

mve_instance* TryMpegVideoEncoder(const mp2::OutputStreamParams& out) {
  return CreateMpegVideoEncoder(out, MpegVideoInputCallback, true);
}

// The record and its nodes are locals and end with this call, so the instance may not depend on
// their addresses afterwards.
mve_instance* CreateMpegVideoEncoder(const mp2::OutputStreamParams& out, mve_source_fn source,
                                     bool trial, const MpegVideoRun* run) {
  mve_params params;
  MpegVideoNodes nodes;
  BuildMpegVideoParams(out, params, nodes, source, trial, run);
  mve_instance* inst = mve_initialize(&params);
  if (inst == nullptr) {
    SetErrorMpegEncode();
    SendHostText("\nmve_initialize failed\n");
    return nullptr;
  }
  // Here an instance exists despite the failure, so it must be released, and its error code is
  // sent before that. The flag counts as a failure only with a nonzero code.
  if ((inst->head.flags & io_failed) != 0 && inst->head.error != 0) {
    SetErrorMpegEncode();
    SendHostTextF("\nmve_initialize failed, error code = %d\n", inst->head.error);
    mve_deinitialize(inst);
    return nullptr;
  }
  return inst;
}

// The luma and chroma widths are strides and the heights are stored rows, which may exceed the
// coded size; buffers should be sized from these.
EncoderPictureHead EncoderPictureHeadOf(const mve_instance* inst) {
  EncoderPictureHead h;
  h.progressive = inst->progressive_sequence;
  h.width = inst->coded_width;
  h.height = inst->coded_height;
  h.lumaWidth = inst->luma_stride;
  h.lumaHeight = inst->luma_rows;
  h.chromaWidth = inst->chroma_stride;
  h.chromaHeight = inst->chroma_rows;
  return h;
}

// The words are attached and the planes copied before the picture is freed, because both read from
// it. The null state selects the sequential encoder's shared one.
int32_t MpegVideoInputCallback(mve_instance* inst, mve_planes* planes) {
  VideoPicture* p = nullptr;
  if (PullEncoderPicture(&p) == 0) return 0;
  AttachTimeCodeExtension(inst, p->info, nullptr);
  CopyToEncoderPlanes(p, planes->y, planes->cb, planes->cr);
  FreeVideoPicture(&p);
  return 1;
}

// Each plane is copied as one block without regard to rows, so the picture must already have the
// encoder's strides and row counts.
void CopyToEncoderPlanes(const VideoPicture* picture, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  std::memcpy(y, picture->plane[0], gEncoderLumaSize);
  std::memcpy(cb, picture->plane[1], gEncoderChromaSize);
  std::memcpy(cr, picture->plane[2], gEncoderChromaSize);
}

// The flags are taken by reference so that clearing them reaches the instance; a flag left set
// would be reported and counted again on the next call. One call can count both events.
void ReportVbvFlags(mve_instance* inst) {
  uint32_t& flags = inst->head.flags;
  if (flags & mve_io_vbv_underflow) {
    SendHostText("\nVBV buffer underflowed\n");
    gVbvEvents += 1;
    flags &= ~uint32_t(mve_io_vbv_underflow);
  }
  if (flags & mve_io_vbv_overflow) {
    SendHostText("\nVBV buffer overflowed\n");
    gVbvEvents += 1;
    flags &= ~uint32_t(mve_io_vbv_overflow);
  }
}
