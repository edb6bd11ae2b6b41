#pragma once
// The utilities see the picture encoder's one definition.
#include "picture/picture_encoder.h"
