#pragma once
// AC-3 sources: the probe of the first frame through ac3declib, and the
// decoder thread that feeds it the demultiplexed bytes and delivers its PCM.
#include <cstdint>

#include "ac3declib/ac3dec_records.h"

// The record handed to the library; keeps its construction values for the
// fields a start does not write.
extern Ac3DecodeConfig gAc3DecodeConfig;
// The library's file name; tests point it elsewhere.
extern const char* gAc3DecoderLibraryName;

// 1, or -15 with the library freed when it or one of its names is missing.
int32_t LoadAc3DecoderLibrary();
void UnloadAc3DecoderLibrary();

// bit/s of a bit-rate code; 0 for a code outside 0..18.
int32_t Ac3BitRateFromCode(int32_t code);

// Fixes the decoded format from the first frame in the audio queue; -19
// when the library finds no AC-3 frame there. The job's result.
int32_t ProbeAc3Format();
void ChooseAc3DecodeLayout(const Ac3StreamInfo& info);

// Where each channel of a layout stands in the delivered frame, in the
// record's pointer order L, C, R, Ls (or the single surround), Rs, LFE; -1
// for a channel not delivered.
void Ac3ChannelPositions(int32_t layout, bool lfe, int32_t positions[6]);

// 1 or the job's stored result.
int32_t StartAc3Decoder();
void StopAc3Decoder();
