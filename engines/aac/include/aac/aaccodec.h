/* aaccodec: the system's AAC library. The public C interface: records,
 * callbacks and exports. Every entry that can fail returns an aac_error_code;
 * an out address is written only on success. */
#ifndef AAC_AACCODEC_H
#define AAC_AACCODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(AAC_BUILDING_LIBRARY)
#define AAC_API __attribute__((visibility("default")))
#else
#define AAC_API
#endif

/* 0 success; every other code is negative. A negative answer of a caller's
 * callback comes back unchanged. */
typedef int32_t aac_error_code;
#define AAC_OK ((aac_error_code)0)
#define AAC_ERR_NO_MEMORY ((aac_error_code)0x80000002u)
#define AAC_ERR_BITSTREAM ((aac_error_code)0x80000003u)
#define AAC_ERR_UNSUPPORTED ((aac_error_code)0x80000004u)

/* The allocation routines that every allocation and release of the library
 * goes through. realloc is kept for the caller's convenience and never called;
 * free must accept a null pointer. */
typedef struct aac_malloc_func_table {
  void* (*malloc_fn)(size_t bytes);
  void* (*calloc_fn)(size_t count, size_t size);
  void* (*realloc_fn)(void* block, size_t bytes);
  void (*free_fn)(void* block);
} aac_malloc_func_table;

/* Float PCM: one plane of AAC_FRAME_SAMPLES floats per channel, plane c at
 * float index 1024*c, the frame on a 16-byte boundary. */
#define AAC_FRAME_SAMPLES 1024
#define AAC_FRAME_UNIT_BYTES 4096

/* A pool of equal frame buffers. Callers reach its operations only through
 * `ops`, so another allocator with the same first field can stand in. */
typedef struct aac_frame_alloc aac_frame_alloc;
typedef struct aac_frame_alloc_ops {
  /* Frees every buffer on the free list, then the allocator; returns 0. */
  aac_error_code (*destroy)(aac_frame_alloc* alloc);
  /* Stores a 16-byte aligned buffer into *buffer; AAC_ERR_NO_MEMORY when
   * none can be made. */
  aac_error_code (*get)(aac_frame_alloc* alloc, void** buffer);
  /* Takes a buffer back; a null buffer is ignored. Returns 0. */
  aac_error_code (*put)(aac_frame_alloc* alloc, void* buffer);
} aac_frame_alloc_ops;

struct aac_frame_alloc {
  const aac_frame_alloc_ops* ops;
  void* free_list;     /* first free buffer; its first word links the next */
  int32_t buffer_size; /* units * 4096 */
  int32_t buffer_count;
};

/* Units of 4096 bytes per buffer, 1 to 8 (one unit per channel of a frame);
 * other counts give AAC_ERR_UNSUPPORTED and leave *out as it was. */
AAC_API aac_error_code aac_frame_alloc_create(aac_frame_alloc** out, int32_t units);

/* Copies the four routines. Call it only while no object of the library
 * exists. A null table, or one without malloc, calloc or free, is ignored. */
AAC_API void aac_set_malloc_func_table(const aac_malloc_func_table* table);

/* Stored and never called. */
typedef void (*aac_debug_trace_func)(void);
AAC_API void aac_set_debug_trace(aac_debug_trace_func trace, int32_t value1, int32_t value2);

/* Raw PCM formats. Floats are taken and given in the integer scale of the
 * format (a 16-bit sample value for 0, a 24-bit one for 1). */
#define AAC_PCM_S16 0       /* 16-bit signed */
#define AAC_PCM_S24_IN_32 1 /* 24-bit sample in the upper bits of a 32-bit word */
#define AAC_PCM_FLOAT 2     /* 32-bit float, copied unchanged */

/* The PCM exports below do nothing when format is outside 0 to 2, channels
 * outside 1 to 8, a pointer is null, or a range is outside
 * 0 <= start <= end <= 1024. Raw sample (or pair) k of a range is frame
 * sample start + k. Planes 0 to 4 of a 3/2 frame are centre, left, right,
 * left surround, right surround. */
AAC_API void aac_convert_single_to_raw(const float* frame, void* raw, int32_t format);
AAC_API void aac_convert_single_from_raw(float* frame, const void* raw, int32_t format);
AAC_API void aac_convert_pair_to_raw(const float* frame, void* raw, int32_t format);
AAC_API void aac_convert_pair_from_raw(float* frame, const void* raw, int32_t format);
AAC_API void aac_convert_single_to_raw_range(const float* frame, void* raw, int32_t format,
                                             int32_t start, int32_t end);
AAC_API void aac_convert_single_from_raw_range(float* frame, const void* raw, int32_t format,
                                               int32_t start, int32_t end);
AAC_API void aac_convert_pair_to_raw_range(const float* frame, void* raw, int32_t format,
                                           int32_t start, int32_t end);
AAC_API void aac_convert_pair_from_raw_range(float* frame, const void* raw, int32_t format,
                                             int32_t start, int32_t end);
AAC_API void aac_downmix_3_2_to_pair_raw(const float* frame, void* raw, int32_t format);
AAC_API void aac_downmix_3_2_to_pair_raw_range(const float* frame, void* raw, int32_t format,
                                               int32_t start, int32_t end);
AAC_API void aac_downmix_3_2_to_pair(const float* frame, float* output);
AAC_API void aac_fade_in_channels(float* frame, int32_t channels);
AAC_API void aac_fade_out_channels(float* frame, int32_t channels);
AAC_API void aac_mute_channels(float* frame, int32_t channels);
AAC_API void aac_mute_channels_range(float* frame, int32_t channels, int32_t start, int32_t end);

/* The syntactic elements of one raw data block, in stream order: per element
 * its identifier (0 SCE, 1 CPE, 2 CCE, 3 LFE, 4 DSE, 5 PCE, 6 FIL, 7 END),
 * the bit position of the identifier from the start of the block and, for a
 * CPE only, the bit position of its second channel stream. The END group
 * closes the list. A block holds at most 127 elements before its END. */
#define AAC_ELEMENT_LIST_WORDS 384
typedef struct AacElementList {
  int32_t words[AAC_ELEMENT_LIST_WORDS];
} AacElementList;

/* CRC-16, polynomial 0x8005, most significant bit first, no reflection or
 * final inversion, from the caller's running value. */
AAC_API uint32_t aac_calc_crc_bytes(uint32_t crc, int32_t length, const uint8_t* data);
/* Over the bits that the AAC error check protects in each listed element of
 * the block whose bytes start at data. */
AAC_API uint32_t aac_calc_crc_syn_elems(uint32_t crc, const AacElementList* list,
                                        const uint8_t* data);

/* ---- Decoder ----
 *
 * Creation takes an aac_dec_config (zero it first); the caller then fills
 * the caller fields of the aac_dec and calls aac_dec_decode once per raw data
 * block (input_length > 0) and once more with input_length 0 to end the
 * stream. A later call with input starts a new stream.
 *
 * Output: every decoded frame is handed to `output` through a pointer-sized
 * slot whose address the callback receives. The slot holds a 16-byte aligned
 * frame buffer (aac_pcm_frame layout, planes in the order of the channel
 * configuration code) with a status in its low 4 bits: read the slot, mask
 * the low bits (AAC_BLOCK_STATUS_MASK) for the buffer and look at the status:
 * 0 the frame holds 1024 samples per plane, 1 the block was lost and the
 * contents are undefined, 15 the stream has ended and the frame carries no
 * samples. A callback may keep the buffer and store a fresh one from the
 * same allocator into the slot; the decoder writes each frame into whatever
 * buffer the slot holds then. The first block of a stream delivers nothing:
 * output lags the input by one frame of 1024 samples. */
#define AAC_BLOCK_DECODED 0
#define AAC_BLOCK_LOST 1
#define AAC_BLOCK_EMPTY 15
#define AAC_BLOCK_STATUS_MASK ((uintptr_t)15)

typedef struct aac_dec_config {
  /* out: bytes of element_bytes up to and including the byte that holds the
   * last bit of the program config element. */
  int32_t consumed;
  /* bits to skip before the program config element; 0 or more. */
  int32_t skip_bits;
  /* > 0: element_bytes holds a program config element, which then gives the
   * profile, sampling index and channel configuration. */
  int32_t element_length;
  const uint8_t* element_bytes;
  int32_t mpeg_id;        /* 0 or 1; stored only */
  int32_t profile;        /* 1: low complexity, the only one taken */
  int32_t sampling_index; /* 0 (96 kHz) to 11 (8 kHz) */
  int32_t channel_config; /* 1 to 10, see aac_dec */
} aac_dec_config;

typedef struct aac_dec aac_dec;

/* A negative answer ends aac_dec_decode with that code. */
typedef int32_t (*aac_output_fn)(aac_dec* decoder, void** slot);
typedef int32_t (*aac_block_fn)(aac_dec* decoder, const AacElementList* list);

/* Channel configuration codes, planes in element order: 1 C; 2 L R;
 * 3 C L R; 4 C L R S; 5 C L R Ls Rs; 6 C L R Ls Rs LFE; 7 C L R Ls Rs Lb Rb
 * LFE; 8 L R S (CPE, SCE); 9 L R Ls Rs (two CPEs); 10 two SCEs. */
struct aac_dec {
  void* user;           /* for the caller's callbacks; never read */
  int32_t consumed;     /* out: bytes of the input used by the last block */
  int32_t input_length; /* bytes at input; 0 or less ends the stream */
  const uint8_t* input; /* one raw data block */
  int32_t mpeg_id;      /* set by aac_dec_create */
  int32_t profile;
  int32_t sampling_index;
  int32_t channel_config;
  float gains[8];               /* per plane, read at the first decode */
  aac_frame_alloc* frame_alloc; /* required with an output callback; units
                                   at least the configuration's channels */
  aac_output_fn output;         /* or null */
  aac_block_fn block;           /* per-block callback at END, or null */
  int32_t error_count;          /* blocks lost to concealment */
  int32_t concealment;          /* > 0: damaged blocks are concealed */
};

AAC_API aac_error_code aac_dec_create(aac_dec** out, aac_dec_config* config);
AAC_API aac_error_code aac_dec_decode(aac_dec* decoder);
AAC_API aac_error_code aac_dec_destroy(aac_dec* decoder);

/* ---- Encoder ----
 *
 * Creation takes an aac_enc_config (zero it first); the caller then fills
 * the caller fields of the aac_enc and calls aac_enc_encode once per input
 * frame. Each call pulls one frame of 1024 samples per channel through
 * `input` (three frames in the first call) and writes at most one raw data
 * block into `output`, one frame behind the input (one block of look-ahead).
 * After the last frame, keep calling while `input` reports no frame until a
 * call writes no block (frame_bytes 0). The framing around the blocks (ADTS
 * or a container) is the caller's. */
typedef struct aac_enc_config {
  int32_t bytes_written; /* out: bytes of buffer up to the program config
                            element's last bit */
  int32_t bit_offset;    /* bits of buffer[0] already written, 0 to 7; kept */
  int32_t reserved;
  int32_t capacity; /* > 0: write a program config element into buffer */
  uint8_t* buffer;
  int32_t mpeg_id;        /* 0 or 1; stored only */
  int32_t profile;        /* 1: low complexity, the only one taken */
  int32_t sampling_index; /* 0 (96 kHz) to 11 (8 kHz) */
  int32_t channel_config; /* 1 to 10, as for the decoder */
} aac_enc_config;

typedef struct aac_enc aac_enc;

/* Fill the buffer of *slot (16-byte aligned, status bits 0) with the next
 * frame, one plane of 1024 floats per channel at full scale +-1.0. Set the
 * status bits of *slot to AAC_BLOCK_EMPTY for no frame (end of input); a
 * different buffer of the same allocator may be stored instead. A negative
 * answer ends aac_enc_encode with that code. */
typedef int32_t (*aac_input_fn)(aac_enc* encoder, void** slot);
/* Called once per raw data block, after it is in `output` and frame_bytes is
 * set; the list may be passed to aac_calc_crc_syn_elems. */
typedef int32_t (*aac_enc_block_fn)(aac_enc* encoder, const AacElementList* list);

struct aac_enc {
  void* user;          /* for the caller's callbacks; never read */
  int32_t frame_bytes; /* out: bytes of the last block; 0 when a call wrote none */
  int32_t reserved1[2];
  int32_t output_capacity; /* at least ceil(max_frame_bits / 8) */
  uint8_t* output;
  int32_t mpeg_id; /* set by aac_enc_create */
  int32_t profile;
  int32_t sampling_index;
  int32_t channel_config;
  int32_t reserved2[4];
  float channel_gains[8];        /* per plane, read at the first encode */
  aac_frame_alloc* frame_alloc;  /* required; buffers of the configuration's channels */
  aac_input_fn input;            /* required */
  aac_enc_block_fn output_block; /* or null */
  int32_t reserved3;
  /* Average frame: frame_bits_num / frame_bits_den bits (bit rate * 1024
   * over the sampling rate). Read at every frame. */
  int64_t frame_bits_num;
  int64_t frame_bits_den;
  int64_t max_frame_bits;
  int64_t min_frame_bits;
  int64_t reservoir_fill; /* in and out: reservoir fill times frame_bits_den */
  int64_t reservoir_size; /* bits */
  int32_t reserved4;      /* must be 0 */
  int32_t pce_interval;   /* n > 0: a program config element in block 1, n+1, .. */
  float bandwidth;        /* highest coded frequency in Hz; 0 or less: no limit */
};

AAC_API aac_error_code aac_enc_create(aac_enc** out, aac_enc_config* config);
AAC_API aac_error_code aac_enc_encode(aac_enc* encoder);
AAC_API aac_error_code aac_enc_destroy(aac_enc* encoder);

#ifdef __cplusplus
}
#endif

#endif
