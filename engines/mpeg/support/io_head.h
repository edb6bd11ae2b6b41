#pragma once
// The head every engine instance starts with, its flag bits, the extension
// chain of parameter records and the input callback of decoders.
#include <cstddef>
#include <cstdint>

extern "C" {

// One extension of a parameter record; a payload whose size the tag fixes
// follows these two words.
struct ext_node {
  uint32_t tag;
  ext_node* next;
};

struct codec_io_head {
  uint32_t reserved;    // callers may keep a context word here
  ext_node* ext;        // extension chain the instance exposes
  uint32_t flags;       // io_ bits
  int32_t error;        // codec error code, 0 when none
  const uint8_t* data;  // decoders: input on entry, first byte not taken on return
  int32_t length;       // bytes at data
};

enum : uint32_t {
  io_time_valid = 0x01u,
  io_time_given = 0x02u,
  io_end = 0x40u,
  io_check_limits = 0x80u,
  io_failed = 0x80000000u,
};

// Input callback of a decoder: replaces head.data/length with the next chunk
// (length 0 ends the input).
typedef void (*codec_input_fn)(void* instance);

}  // extern "C"

// Where a known extension tag is copied inside an instance.
struct ext_slot {
  uint32_t tag;
  size_t size;  // whole node, head included
  void* dest;
};

// Walks a chain from `first`: each node whose tag has a slot is copied whole
// into it (a later node of one tag replaces an earlier one); unknown tags are
// skipped. Returns the number of nodes copied.
int ext_chain_copy(const ext_node* first, const ext_slot* slots, int slot_count);
