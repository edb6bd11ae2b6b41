// The stages that the coding core and the input queue fill in later. Each
// keeps what the set-up already knows, so that the steps of
// avce_init_encoder stay in their order.
#include "input/queue.h"
#include "picture/dpb.h"
#include "ratecontrol/rate_control.h"
#include "residual/quant_tables.h"
#include "setup/setup.h"

int32_t avce_reference_store_init(avce_encoder* e) { return dpb_init(e); }

void avce_reference_store_release(avce_encoder* e) { dpb_flush_and_free(e); }

int32_t avce_rate_control_init(avce_encoder* e) { return rc_init(e); }

void avce_rate_control_release(avce_encoder* e) { rc_release(e); }

int32_t avce_input_queue_init(avce_encoder* e) { return avce_queue_init(e); }

void avce_input_queue_release(avce_encoder* e) { avce_queue_release(e); }

void avce_quant_tables_init() { tq_init_qp_tables(); }
