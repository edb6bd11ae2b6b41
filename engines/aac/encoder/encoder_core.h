#pragma once
// The encoder's back-end state: the configuration's elements, the rate
// fields, the band records of the block being coded, the frame arenas and
// the three result buffers of rate control.
#include <cstdint>

#include "aac/aaccodec.h"
#include "decoder/band_tables.h"
#include "encoder/analysed_block.h"
#include "encoder/band_node.h"
#include "encoder/program_config.h"
#include "encoder/sectioning.h"

struct AacEncChannelResult {
  int32_t maxSfb;
  int32_t tnsOn;
  int32_t globalGain;                                // the first scale factor + 100
  int32_t dataBits;                                  // section, scale factor and spectral bits
  int32_t scalefactor[kAacMaxGroups][kAacMaxBands];  // as sent
  AacBandNode* node[kAacMaxGroups][kAacMaxBands];
  AacChannelSections sections;
};

struct AacEncResult {
  int32_t j;
  int32_t filled;  // 0: empty
  int32_t bytes;
  int64_t bits;
  int32_t elementBits[kAacMaxElements];
  AacEncChannelResult channels[kAacEncMaxChannels];
};

enum AacResultPlace : int32_t { kResultLow = 0, kResultMiddle = 1, kResultHigh = 2 };

struct AacEncCore;
// Fills the block to code and makes its band choices (the block analysis);
// tests stand in synthetic blocks here.
using aac_enc_decide_fn = void (*)(AacEncCore* core, void* user);

struct AacEncCore {
  int32_t samplingIndex;
  int32_t channelCode;
  AacBandTables bands;
  int32_t channels;
  int32_t nonLfeChannels;
  int32_t elementCount;
  int32_t elementKind[kAacMaxElements];  // kSce, kCpe or kLfe
  int32_t elementTag[kAacMaxElements];
  int32_t firstChannel[kAacMaxElements];
  int32_t bandLimitLong;
  int32_t bandLimitShort;
  AacEncPce pce;
  int32_t headerBits;  // the fixed estimate of a block's PCE
  int32_t pceInterval;
  int32_t pceCounter;
  int32_t pceDue;
  int32_t nmrIndex;  // carried to the next frame
  int64_t frameBitsNum, frameBitsDen;
  int64_t maxFrameBits, minFrameBits;
  int64_t reservoirFill, reservoirSize;
  AacQuantArenas arenas;
  const AacEncBlock* block;
  AacBandRecord* records[kAacEncMaxChannels];  // group after group, bands of the window
  float nmrLow, nmrHigh;
  int32_t nmrSeen;
  AacEncResult* results[3];
  aac_enc_decide_fn decide;
  void* decideUser;
  int32_t frameBytes;
  int32_t evaluations;  // frame_bytes_at calls of the last rate control
};

// Set-up of the back end for a channel configuration code 1 to 10 and a
// sampling index; rate fields are the caller's. Raises AAC_ERR_NO_MEMORY; release
// undoes a partial set-up.
void aac_enc_core_init(AacEncCore* core, int32_t code, int32_t samplingIndex, float bandwidth);
void aac_enc_core_release(AacEncCore* core);
// Marks the result buffers empty and resets both arenas.
void aac_enc_core_new_frame(AacEncCore* core);

// Band records of every channel of core->block, and the frame's NMR bounds.
void aac_enc_block_choices(AacEncCore* core);
void aac_enc_channel_choices(AacEncCore* core, int32_t channel);

// The result buffer that an evaluation at j goes into.
AacEncResult* result_buffer_for(AacEncCore* core, int32_t j);
// The buffer that holds j, or null.
AacEncResult* result_buffer_holding(AacEncCore* core, int32_t j);
int32_t frame_bytes_at(AacEncCore* core, int32_t j);
// The channel's choices at target x; max_sfb, scale factors and nodes.
void aac_enc_channel_at(AacEncCore* core, int32_t channel, float x, AacEncChannelResult* out);

int32_t aac_enc_rate_control(AacEncCore* core);
// The next frame's J after a block of `frameBytes` bytes.
void aac_enc_rate_feedback(AacEncCore* core, int32_t frameBytes);

// Writes the block of the chosen J padded to frameBytes; raises
// AAC_ERR_BITSTREAM when capacity cannot hold it.
void write_raw_data_block(AacEncCore* core, const AacEncResult* result, int32_t frameBytes,
                          uint8_t* out, int32_t capacity, AacElementList* list);
