// DVD program stream form.
#include "system/mux/mxe_ps.h"

bool mxe_dvd_setup(mxe_instance*) { return false; }
void mxe_dvd_run(mxe_instance*) {}
void mxe_dvd_release(mxe_instance*) {}
void mxe_dvd_unit_started(mxe_instance*, int, const mxe_access_unit&) {}
void mxe_dvd_unit_done(mxe_instance*, int, const mxe_access_unit&) {}
bool mxe_dvd_close_wanted(mxe_instance*, int) { return false; }
