// avcencoder.so: the exports come from avce_core, linked whole.
#include "avce_api.h"
