// The record that StreamProbe fills: 150 little-endian 32-bit words that
// cross the library boundary, so its layout is fixed to the byte.
#pragma once

#include <cstddef>
#include <cstdint>

// Flags of word 0.
constexpr uint32_t kProbeHasVideo = 0x1;
constexpr uint32_t kProbeHasAudio = 0x2;
constexpr uint32_t kProbeMpeg2Pes = 0x4;
constexpr uint32_t kProbeTransport = 0x8;

// Flags of word 1.
constexpr uint32_t kPsPackHeader = 0x1;
constexpr uint32_t kPsMpeg1Pes = 0x2;
constexpr uint32_t kPsMpeg2Pes = 0x4;

struct StreamProbeInfo {
  uint32_t flags;            // 0
  uint32_t ps_flags;         // 1
  uint32_t video_kind;       // 2: 0 none, 1 MPEG-1, 2 MPEG-2, 3 MPEG-4 visual, 4 H.264
  uint32_t audio_kind;       // 3
  uint32_t duration_frames;  // 4
  uint32_t timecode_source;  // 5: 0 GOP, 1 DV packs, 2 picture records
  uint32_t stream_ids;       // 6: video id << 24 | audio id << 8 | private substream id
  uint32_t ts_pmt_pcr_pid;   // 7: PMT PID << 16 | PCR PID
  uint32_t ts_av_pid;        // 8: video PID << 16 | audio PID
  uint32_t reserved9;
  uint32_t horizontal_size;           // 10
  uint32_t vertical_size;             // 11
  uint32_t aspect_ratio_information;  // 12
  uint32_t frame_rate_code;           // 13
  uint32_t bit_rate;                  // 14: units of 400 bit/s
  uint32_t vbv_buffer_size;           // 15
  uint32_t profile_and_level;         // 16
  uint32_t progressive_sequence;      // 17
  uint32_t chroma_format;             // 18
  uint32_t low_delay;                 // 19
  uint32_t frame_rate_extension_n;    // 20
  uint32_t frame_rate_extension_d;    // 21
  uint32_t video_format;              // 22
  uint32_t colour_primaries;          // 23
  uint32_t transfer_characteristics;  // 24
  uint32_t matrix_coefficients;       // 25
  uint32_t display_horizontal_size;   // 26
  uint32_t display_vertical_size;     // 27
  uint32_t reserved28;
  uint32_t pulldown;            // 29
  uint32_t vbv_delay;           // 30
  uint32_t picture_structure;   // 31
  uint32_t top_field_first;     // 32
  uint32_t repeat_first_field;  // 33
  uint32_t progressive_frame;   // 34
  uint32_t reserved35[5];
  uint32_t audio_header;  // 40
  // 41-52: layer code, protection_bit, bitrate_index, sampling_frequency,
  // padding_bit, private_bit, mode, mode_extension, copyright, original,
  // emphasis, ID.
  uint32_t mpa[12];
  uint32_t reserved53[6];
  uint32_t mc_config;      // 59
  uint32_t mc_header[12];  // 60-71
  uint32_t reserved72[8];
  uint32_t ac3[33];  // 80-112: syncinfo and bsi fields in stream order
  uint32_t reserved113[7];
  uint32_t lpcm[6];  // 120-125
  uint32_t reserved126[4];
  uint32_t ts_lpcm[3];  // 130-132
  uint32_t reserved133[7];
  uint32_t adts[8];  // 140-147
  uint32_t reserved148[2];
};

static_assert(sizeof(StreamProbeInfo) == 600);
static_assert(offsetof(StreamProbeInfo, duration_frames) == 4 * 4);
static_assert(offsetof(StreamProbeInfo, ts_av_pid) == 8 * 4);
static_assert(offsetof(StreamProbeInfo, horizontal_size) == 10 * 4);
static_assert(offsetof(StreamProbeInfo, display_vertical_size) == 27 * 4);
static_assert(offsetof(StreamProbeInfo, pulldown) == 29 * 4);
static_assert(offsetof(StreamProbeInfo, progressive_frame) == 34 * 4);
static_assert(offsetof(StreamProbeInfo, audio_header) == 40 * 4);
static_assert(offsetof(StreamProbeInfo, mpa) == 41 * 4);
static_assert(offsetof(StreamProbeInfo, mc_config) == 59 * 4);
static_assert(offsetof(StreamProbeInfo, mc_header) == 60 * 4);
static_assert(offsetof(StreamProbeInfo, ac3) == 80 * 4);
static_assert(offsetof(StreamProbeInfo, lpcm) == 120 * 4);
static_assert(offsetof(StreamProbeInfo, ts_lpcm) == 130 * 4);
static_assert(offsetof(StreamProbeInfo, adts) == 140 * 4);

// Index of the AC-3 fields inside StreamProbeInfo::ac3.
enum Ac3Field {
  kAc3Fscod,
  kAc3Frmsizecod,
  kAc3Bsid,
  kAc3Bsmod,
  kAc3Acmod,
  kAc3Cmixlev,
  kAc3Surmixlev,
  kAc3Dsurmod,
  kAc3Lfeon,
  kAc3Dialnorm,
  kAc3Compre,
  kAc3Compr,
  kAc3Langcode,
  kAc3Langcod,
  kAc3Audprodie,
  kAc3Mixlevel,
  kAc3Roomtyp,
  kAc3Dialnorm2,
  kAc3Compr2e,
  kAc3Compr2,
  kAc3Langcod2e,
  kAc3Langcod2,
  kAc3Audprodi2e,
  kAc3Mixlevel2,
  kAc3Roomtyp2,
  kAc3Copyrightb,
  kAc3Origbs,
  kAc3Timecod1e,
  kAc3Timecod1,
  kAc3Timecod2e,
  kAc3Timecod2,
  kAc3Addbsie,
  kAc3Addbsil,
  kAc3FieldCount
};
static_assert(kAc3FieldCount == 33);
