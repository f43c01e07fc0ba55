/* A C host of the codec interface: encode a tone as G.711 mu-law and back. */
#include <hi_voice.h>
#include <stdio.h>
#include <string.h>

/* Each stage exits with its own code, 1 for the version up to 4 for decoding, so the status alone
   tells which call failed. */
int main(void) {
    char version[HI_VOICE_VERSION_BYTES];
    VoiceCodecState enc, dec;
    int16_t pcm[320], out[HI_VOICE_MAX_SAMPLES], count = 0;
    unsigned char frame[HI_VOICE_MAX_FRAME_BYTES];
    int i;

    if (HI_VOICE_GetVersion(version) != 0 || strcmp(version, "HI_VOICE_VERSION=Zo3511_VOICELIB_V1.0.0.0") != 0)
        return 1;
    /* A square wave: eight samples at 1000, then eight at -1000, repeating every 16. */
    for (i = 0; i < 320; ++i) pcm[i] = (int16_t)((i % 16 < 8) ? 1000 : -1000);
    if (HI_VOICE_EncReset(&enc, VOICE_TYPE_G711U) != 0 || HI_VOICE_DecReset(&dec, VOICE_TYPE_G711U) != 0) return 2;
    /* Mu-law makes one byte per sample, and header byte 2 holds half that count: 320 gives 160. */
    if (HI_VOICE_EncodeFrame(&enc, pcm, frame, 320) != 0 || frame[2] != 160) return 3;
    if (HI_VOICE_DecodeFrame(&dec, frame, out, &count) != 0 || count != 320) return 4;
    printf("codec consumer: %s, %d samples\n", version, count);
    return 0;
}
