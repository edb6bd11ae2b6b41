#pragma once
// Where the picture stage takes an H.264 job's pictures from: the decoders'
// pull (sequential or GOP-parallel), or, with both views decoded, the
// stereo stage that composes each pair side by side.
void InstallAvcPictureSource();
