/*
 * Defines the shared camera words, -1 until a value is stored.
 */
#include "avcsource/source_camera_words.h"

SourceCameraWords gSourceCameraWords;
