#pragma once
// Lets go of the pictures of the current batch that no header took on: after
// a failure ended the stream, or when the encoder is freed early.
struct avce_encoder;

void avce_drop_unheaded_pictures(avce_encoder* e);
