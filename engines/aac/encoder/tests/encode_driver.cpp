/*
 * Runs one complete encode over in-memory float planes and gathers what comes out. encodePlanes
 * sets up the encoder and a Feed that both callbacks reach through enc->user: input hands over one
 * frame per call, and output copies each finished block, its element list and the reservoir fill
 * into the EncodeRun. The loop goes on past the end of the input until an encode call yields no
 * bytes, which drains the delayed blocks. adtsWrap is separate and puts an ADTS header around one
 * block.
 */
#include "encoder/tests/encode_driver.h"

#include <algorithm>
#include <cstring>

namespace {

struct Feed {
  const std::vector<std::vector<float>>* planes;
  int32_t channels;
  int32_t frames;
  int32_t next = 0;
  bool silence;
  EncodeRun* run;
  aac_enc* enc = nullptr;
};

int32_t input(aac_enc* e, void** slot) {
  Feed* f = static_cast<Feed*>(e->user);
  ++f->run->inputCalls;
  // The low bits of the slot pointer carry status flags, so they are masked off before the buffer
  // is written.
  float* buffer =
      reinterpret_cast<float*>(reinterpret_cast<uintptr_t>(*slot) & ~AAC_BLOCK_STATUS_MASK);
  if (f->next < f->frames) {
    for (int32_t c = 0; c < f->channels; ++c)
      std::memcpy(buffer + AAC_FRAME_SAMPLES * c,
                  (*f->planes)[c].data() + static_cast<size_t>(f->next) * AAC_FRAME_SAMPLES,
                  AAC_FRAME_SAMPLES * sizeof(float));
  } else if (f->next == f->frames && f->silence) {
    std::memset(buffer, 0, sizeof(float) * AAC_FRAME_SAMPLES * f->channels);
  } else {
    *slot = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(*slot) | AAC_BLOCK_EMPTY);
  }
  // Counts calls past the end too; the loop in encodePlanes needs that to know that the end was
  // signalled.
  ++f->next;
  return 0;
}

int32_t output(aac_enc* e, const AacElementList* list) {
  Feed* f = static_cast<Feed*>(e->user);
  // The block is copied because e->output is one buffer, reused for every block.
  f->run->blocks.emplace_back(e->output, e->output + e->frame_bytes);
  f->run->lists.push_back(*list);
  f->run->reservoirFill.push_back(e->reservoir_fill);
  return 0;
}

}  // namespace

int32_t channelsOfCode(int32_t code) {
  // Indexed by code without a check, so code must be 0 to 10; code 7 stands for 8 channels.
  static const int32_t kChannels[11] = {0, 1, 2, 3, 4, 5, 6, 8, 3, 4, 2};
  return kChannels[code];
}

EncodeRun encodePlanes(const EncodeSettings& s, const std::vector<std::vector<float>>& planes) {
  EncodeRun run;
  const int32_t channels = channelsOfCode(s.code);
  aac_enc_config config{};
  config.profile = 1;
  config.sampling_index = s.samplingIndex;
  config.channel_config = s.code;
  aac_enc* enc = nullptr;
  run.createCode = aac_enc_create(&enc, &config);
  if (run.createCode) return run;
  aac_frame_alloc* alloc = nullptr;
  aac_frame_alloc_create(&alloc, channels);
  static const int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                     24000, 22050, 16000, 12000, 11025, 8000};
  Feed feed{&planes, channels,          static_cast<int32_t>(planes[0].size() / AAC_FRAME_SAMPLES),
            0,       s.trailingSilence, &run};
  std::vector<uint8_t> out(6144 / 8 * channels + 64);
  enc->user = &feed;
  enc->output = out.data();
  enc->output_capacity = static_cast<int32_t>(out.size());
  std::copy(s.gains, s.gains + 8, enc->channel_gains);
  enc->frame_alloc = alloc;
  enc->input = input;
  enc->output_block = output;
  enc->frame_bits_num = s.bitRate * 1024;
  enc->frame_bits_den = kRates[s.samplingIndex];
  enc->max_frame_bits = s.maxFrameBits >= 0 ? s.maxFrameBits : 6144 * channels;
  enc->min_frame_bits = s.minFrameBits;
  enc->reservoir_size = s.reservoirBits >= 0 ? s.reservoirBits : 6144 * channels;
  // The fill is counted in 1/frame_bits_den bits, so that fractional frame sizes add up exactly.
  // It starts full: 12,288 bits at 48 kHz are 589,824,000 units.
  enc->reservoir_fill = enc->reservoir_size * enc->frame_bits_den;
  enc->pce_interval = s.pceInterval;
  enc->bandwidth = s.bandwidth;
  run.frameBitsNum = enc->frame_bits_num;
  run.frameBitsDen = enc->frame_bits_den;
  run.reservoirSize = enc->reservoir_size;
  for (;;) {
    ++run.calls;
    const aac_error_code rc = aac_enc_encode(enc);
    if (rc) {
      run.encodeCode = rc;
      break;
    }
    if (feed.next > feed.frames + 1 && enc->frame_bytes == 0) break;
  }
  aac_enc_destroy(enc);
  alloc->ops->destroy(alloc);
  return run;
}

std::vector<uint8_t> adtsWrap(int32_t samplingIndex, int32_t code,
                              const std::vector<uint8_t>& block, const AacElementList* crcList) {
  const int32_t config = code <= 7 ? code : 0;
  const int32_t headerBytes = crcList ? 9 : 7;
  const uint32_t length = static_cast<uint32_t>(block.size() + headerBytes);
  std::vector<uint8_t> f(length);
  f[0] = 0xFF;
  f[1] = crcList ? 0xF0 : 0xF1;
  f[2] = static_cast<uint8_t>((1 << 6) | (samplingIndex << 2) | (config >> 2));
  f[3] = static_cast<uint8_t>(((config & 3) << 6) | (length >> 11));
  f[4] = static_cast<uint8_t>(length >> 3);
  f[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  f[6] = 0xFC;
  std::copy(block.begin(), block.end(), f.begin() + headerBytes);
  if (crcList) {
    // The CRC covers the first seven header bytes, then the elements, so the header must be
    // complete by now.
    uint32_t crc = aac_calc_crc_bytes(0xFFFF, 7, f.data());
    crc = aac_calc_crc_syn_elems(crc, crcList, block.data());
    f[7] = static_cast<uint8_t>(crc >> 8);
    f[8] = static_cast<uint8_t>(crc);
  }
  return f;
}
