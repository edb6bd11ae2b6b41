#pragma once
// The steps of avce_init_encoder.
#include <cstdint>

#include "avce_encoder.h"

// The profile set bit of a profile_idc (above 255: constraint_set3 form), 0
// when the engine does not code it.
uint32_t avce_profile_bit(int32_t profile_idc);
// The record check; writes the constraint-mode flags into `param`.
int32_t avce_check_params(avce_encoder_param* param);

void avce_build_sps(avce_encoder* e, int32_t id);
int32_t avce_apply_level(avce_encoder* e);  // 1: the level's limits refuse the record
void avce_complete_sps(avce_encoder* e);
void avce_build_hrd(int64_t cpb_size, int64_t max_bit_rate, const avce_encoder* e, avce_hrd* hrd);
int32_t avce_build_pps(avce_encoder* e);  // 1: no memory

// Stages that later parts of the engine complete.
int32_t avce_reference_store_init(avce_encoder* e);
void avce_reference_store_release(avce_encoder* e);
int32_t avce_rate_control_init(avce_encoder* e);
void avce_rate_control_release(avce_encoder* e);
int32_t avce_input_queue_init(avce_encoder* e);
void avce_input_queue_release(avce_encoder* e);
void avce_quant_tables_init();
