/*
 * Throws the code as the exception that aac_run_entry catches.
 */
#include "frame/aac_error.h"

void aac_raise(aac_error_code code) { throw aac::AacRaised{code}; }
