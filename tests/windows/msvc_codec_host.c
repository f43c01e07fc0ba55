/* msvc_codec_host.c - a C host built for the MSVC ABI (clang,
 * i686-pc-windows-msvc, linked by lld-link against hi_voice.lib): the
 * codec-only DLL's functions imported at load time under their plain names.
 * Built freestanding, as msvc_host.cpp is. */
#include "hi_voice.h"
#include "hi_voice_facts.h"

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long bytes, unsigned long *written,
                                              void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static int failures = 0;

static void say(const char *text) {
    unsigned long length = 0, written = 0;
    while (text[length] != '\0') ++length;
    WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
}

static void check(int ok, const char *what) {
    say(ok ? "ok    " : "FAIL  ");
    say(what);
    say("\n");
    if (!ok) ++failures;
}

static int same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

void host_entry(void) {
    char version[HI_VOICE_VERSION_BYTES];
    VoiceCodecState enc, dec;
    int16_t pcm[320], out[HI_VOICE_MAX_SAMPLES], count = 0;
    unsigned char frame[HI_VOICE_MAX_FRAME_BYTES];
    int i, equal = 1;

    check(HI_VOICE_GetVersion(version) == 0 && same_text(version, "HI_VOICE_VERSION=Zo3511_VOICELIB_V1.0.0.0"),
          "HI_VOICE_GetVersion");
    for (i = 0; i < 320; ++i) pcm[i] = (int16_t)(((i * 37) % 64 - 32) * 100);
    check(HI_VOICE_EncReset(&enc, VOICE_TYPE_G711U) == 0 && HI_VOICE_DecReset(&dec, VOICE_TYPE_G711U) == 0,
          "HI_VOICE_EncReset, HI_VOICE_DecReset");
    check(HI_VOICE_EncodeFrame(&enc, pcm, frame, 320) == 0 && frame[2] == 160, "HI_VOICE_EncodeFrame");
    check(HI_VOICE_DecodeFrame(&dec, frame, out, &count) == 0 && count == 320, "HI_VOICE_DecodeFrame");
    for (i = 0; i < 320; ++i) equal = equal && (out[i] - pcm[i] < 200 && pcm[i] - out[i] < 200);
    check(equal, "mu-law round trip within its step");
    check(same_text(zv_voice_result_text(HI_VOICE_EncodeFrame(&enc, pcm, frame, 0)), "HI_ERR_VOICE_ENC_FRAMESIZE"),
          "zv_voice_result_text");
    say(failures == 0 ? "msvc codec host: passed\n" : "msvc codec host: FAILED\n");
    ExitProcess(failures == 0 ? 0 : 1);
}
