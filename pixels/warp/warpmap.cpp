// warpmap: the rectangle mapping core. Its entry points are built on the
// picture model, the filter banks and the line pipeline of this folder.
#include "filter_bank.h"
#include "line_pipeline.h"
#include "map_image.h"
