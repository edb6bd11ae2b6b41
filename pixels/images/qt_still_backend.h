#pragma once
#include "still_backend.h"

namespace img {

// The still-picture services on Qt's image I/O (QImageReader and
// QImageWriter), usable without a Qt application object.
StillBackend& qtStillBackend();

}  // namespace img
