#pragma once
// H.264 decoder library: takes NAL units one at a time and hands out the
// decoded pictures in output order through the caller's callback.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One decoded picture; the planes are valid only during the callback.
typedef struct avcd_picture {
  void* user;  // the decoder handle's user word
  const uint8_t* y;
  const uint8_t* cb;
  const uint8_t* cr;
  int32_t luma_pitch;
  int32_t chroma_pitch;
  int32_t width;  // as the SPS crops the picture
  int32_t height;
  int32_t chroma_height;
  int32_t progressive_frame;
  int32_t field_order;  // 4 bottom field first, else 0
  int32_t view;         // 0 base view, 1 dependent view
} avcd_picture;

typedef void (*avcd_picture_out_fn)(const avcd_picture* picture);
typedef void* avcd_event;

// Sixteen words. The thread services are filled when the caller decodes
// with more than one slice thread; the library does not depend on them.
typedef struct avcd_callbacks {
  avcd_picture_out_fn picture_out;  // on the decoding thread, output order
  int32_t (*atomic_decrement)(volatile int32_t* value);
  int32_t (*atomic_increment)(volatile int32_t* value);
  avcd_event (*event_create)(void);         // auto-reset, not signalled
  avcd_event (*manual_event_create)(void);  // manual reset, not signalled
  void (*handle_close)(avcd_event handle);
  void (*event_set)(avcd_event event);
  void (*event_reset)(avcd_event event);
  void (*event_wait)(avcd_event event);
  void* reserved[7];
} avcd_callbacks;

struct avcd_state;

typedef struct avcd_decoder {
  void* user;            // returned in every picture record
  uint8_t option;        // 1 in a probe run, else 0
  int32_t frame_output;  // pictures output since the caller last cleared it
  void* user_slot;       // the caller's own use
  struct avcd_state* state;
} avcd_decoder;

typedef struct avcd_slice_decoder avcd_slice_decoder;

// Null when memory fails.
avcd_decoder* avcd_init_decoder(const avcd_callbacks* callbacks);
void avcd_deinit_decoder(avcd_decoder* decoder);
// The decoder decodes with as many threads as slice decoders exist when
// its first picture starts.
avcd_slice_decoder* avcd_init_slice_decoder(avcd_decoder* decoder);
void avcd_deinit_slice_decoder(avcd_slice_decoder* slice);

// Every NAL unit that is not a slice, from its header byte.
int32_t avcd_set_parameter(avcd_decoder* decoder, const uint8_t* nal, uint32_t size);
// A slice (NAL 1 or 5; 20 is passed over) decoded on the calling thread.
int32_t avcd_decode_slice(avcd_slice_decoder* slice, const uint8_t* nal, uint32_t size);
// The same in two steps: the header on the calling thread, then the body.
int32_t avcd_decode_slice_header(avcd_slice_decoder* slice, const uint8_t* nal, uint32_t size);
int32_t avcd_decode_slice_body(avcd_slice_decoder* slice);
// Outputs every picture still held, then readies the decoder for a new
// sequence.
void avcd_flush_decoder(avcd_decoder* decoder);
// Drops what is gathered and every picture still held, without output: the
// decoder starts a new stream as a new one would, but keeps the memory it
// has already made, its picture buffers among it.
void avcd_reset_decoder(avcd_decoder* decoder);
// 0: only the base view of an MVC stream is decoded.
int32_t avcd_decodes_dependent_view(const avcd_decoder* decoder);

#ifdef __cplusplus
}
#endif
