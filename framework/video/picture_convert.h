#pragma once
// Conversions between the decoder's planar 4:2:0 pictures, packed YUYV
// 4:2:2 pictures and the encoder's planar 4:2:0 pictures.
#include <cstdint>

#include "video/video_picture.h"

// One decoded picture of the job's sequence size into packed 4:2:2. Widths
// that are not a multiple of 8 go through padded planes; the destination
// receives the picture's width only. Memory failure records -2.
void ConvertDecodedTo422(uint8_t* destination, int32_t destinationPitch, const uint8_t* y,
                         const uint8_t* cb, const uint8_t* cr);
void ConvertDecodedPictureToYuyv(uint8_t* yuyv, const VideoPicture& planar);
// A YUYV picture of the head's size into the encoder's planes, every byte
// of them (zeros right of and below the picture). Memory
// failure records -2 and writes nothing.
void ConvertYuyvToPlanar420(const EncoderPictureHead& head, VideoPicture& encoderPicture,
                            const uint8_t* yuyv);
// Any picture into an encoder picture: packed through the 4:2:2 conversion,
// planar plane by plane, line by line where the plane widths differ.
void CopyToEncoderPicture(const EncoderPictureHead& head, VideoPicture& encoderPicture,
                          const VideoPicture& picture);
