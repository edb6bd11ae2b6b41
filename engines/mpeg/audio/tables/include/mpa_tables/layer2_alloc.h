// Layer II bit allocation tables (ISO/IEC 11172-3 B.2a-d and the ISO/IEC
// 13818-3 lower-sampling-rate table) and the choice between them.
#pragma once

#include <cstdint>

extern "C" {

// One quantisation class of Layer II.
struct mad_l2_quant_class {
  uint16_t steps;         // number of quantisation steps
  uint8_t codeword_bits;  // bits of one codeword (a grouped triple or a sample)
  uint8_t grouped;        // 1: three samples share one codeword (3, 5, 9 steps)
};

// The 17 classes, index 1..17; index 0 is "no allocation".
extern const mad_l2_quant_class mad_l2_quant_classes[18];

// Step count marking an allocation value that a subband does not have.
constexpr uint16_t mad_l2_no_steps = 65535;

struct mad_l2_table {
  int sblimit;                  // subbands that carry an allocation
  const uint8_t* nbal;          // [32] allocation field width per subband (0 above sblimit)
  const uint8_t (*cls)[16];     // [32][16] quantisation class by allocation value (0: none)
  const uint16_t (*steps)[16];  // [32][16] step count by allocation value; 0 for value 0,
                                // mad_l2_no_steps where the subband lacks the value
};

// Table identifiers, in the standards' order.
enum mad_l2_table_id {
  mad_l2_table_a = 0,
  mad_l2_table_b,
  mad_l2_table_c,
  mad_l2_table_d,
  mad_l2_table_lsf
};

extern const mad_l2_table mad_l2_tables[5];

// Chooses the allocation table for a frame: kbps_per_channel is the frame's
// bit rate in kbit/s divided by its channel count, id the header's ID bit,
// sampling_rate in Hz.
const mad_l2_table* mad_select_l2_table(int kbps_per_channel, int id, int sampling_rate);

}  // extern "C"
