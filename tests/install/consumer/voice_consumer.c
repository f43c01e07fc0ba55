/* A C host of the codec-only library: both include forms, a G.726 round trip
 * and a refusal named by the result text. */
#include <hi_voice_facts.h>
#include <zuvaVud/hi_voice.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    VoiceCodecState enc, dec;
    int16_t pcm[320], out[HI_VOICE_MAX_SAMPLES], count = 0;
    unsigned char frame[HI_VOICE_MAX_FRAME_BYTES];
    int i;

    for (i = 0; i < 320; ++i) pcm[i] = (int16_t)((i % 20 < 10) ? 3000 : -3000);
    if (HI_VOICE_EncReset(&enc, VOICE_TYPE_G726_32) != 0 || HI_VOICE_DecReset(&dec, VOICE_TYPE_G726_32) != 0) return 1;
    if (HI_VOICE_EncodeFrame(&enc, pcm, frame, 320) != 0 || frame[2] != 80) return 2;
    if (HI_VOICE_DecodeFrame(&dec, frame, out, &count) != 0 || count != 320) return 3;
    if (strcmp(zv_voice_result_text(HI_VOICE_EncodeFrame(&enc, pcm, frame, 0)), "HI_ERR_VOICE_ENC_FRAMESIZE") != 0)
        return 4;
    printf("voice consumer: %d samples\n", count);
    return 0;
}
