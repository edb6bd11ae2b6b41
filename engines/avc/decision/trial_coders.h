#pragma once
// The small trial coders of the macroblock decision: the chroma intra mode
// with its prediction, I_PCM, the uncoded macroblock, and the store of the
// working reconstruction into the picture.
#include <cstdint>

struct avce_picture_encoder;

// Chooses intra_chroma_pred_mode among the available modes (0 DC, 1
// horizontal, 2 vertical, 3 plane, the lower on equal cost) by the chroma
// decision kernel, loads its Cb and Cr predictions and returns it.
uint8_t md_intra_chroma_mode(avce_picture_encoder* pe);
// The macroblock as I_PCM: its source is its reconstruction.
void md_code_pcm(avce_picture_encoder* pe);
// No residual: the reconstruction is the prediction.
void md_make_uncoded(avce_picture_encoder* pe);
// The working reconstruction (Y, Cb, Cr) into the reconstructed picture.
void md_store_recon(avce_picture_encoder* pe);
