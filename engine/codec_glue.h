// codec_glue.h - the engine's only way into the codec interface.
//
// Each operation passes its arguments to one HI_VOICE_ function unchanged,
// returns 0 when it succeeds, and otherwise logs one line at level 4 and
// returns -1. The engine codes everything as G.711 mu-law (type 2).
#pragma once

#include <cstdint>

namespace zv {

int hi_dec_init(void* state);
int hi_dec_frame(void* state, void* frame, int16_t* pcm, int16_t* count);
int hi_enc_init(void* state);
int hi_enc_frame(void* state, const int16_t* pcm, void* frame, int16_t count);

}  // namespace zv
