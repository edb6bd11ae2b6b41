// Layer III decoding (placeholder until the layer is built): the frame is
// passed over.
#include "audio/mad.h"

void mad_layer3(mad_instance*, int, uint64_t) {}
void mad_layer3_tables() {}
