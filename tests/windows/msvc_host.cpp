// msvc_host.cpp - a host built for the MSVC ABI (clang, i686-pc-windows-msvc,
// linked by lld-link against zuvaVud.lib): it includes the public headers as
// such a host does, so the DLL's functions and CZuvaVud's members are
// imported at load time under their MSVC-decorated names. It then plays and
// captures for a moment.
//
// Built freestanding: no C runtime of the MSVC kind is available here, so it
// declares the few kernel32 functions it needs and starts at host_entry.
#include "hi_voice.h"
#include "zuvaVud.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long bytes, unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) void __stdcall Sleep(unsigned long ms);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
}

namespace {

void say(const char* text) {
    unsigned long length = 0;
    while (text[length] != '\0') ++length;
    unsigned long written = 0;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, length, &written, nullptr);
}

void say_number(unsigned value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[13];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    say(text);
}

int failures = 0;

void check(bool ok, const char* what) {
    say(ok ? "ok    " : "FAIL  ");
    say(what);
    say("\n");
    if (!ok) ++failures;
}

volatile unsigned packets = 0;
volatile unsigned bad_packets = 0;
constexpr unsigned host_value = 0xC0FFEEu;

void __stdcall on_packet(unsigned int user, char* packet, unsigned int length) {
    const auto* p = reinterpret_cast<const unsigned char*>(packet);
    const bool good = user == host_value && length == 336 && p[0] == 0x24 && p[2] == 0x4C && p[3] == 0x01 &&
                      p[13] == 0x01 && p[14] == 0xA0;
    __atomic_fetch_add(good ? &packets : &bad_packets, 1u, __ATOMIC_RELAXED);
}

bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

}  // namespace

extern "C" void host_entry() {
    char version[HI_VOICE_VERSION_BYTES] = {};
    check(HI_VOICE_GetVersion(version) == 0 && same_text(version, "HI_VOICE_VERSION=Zo3511_VOICELIB_V1.0.0.0"),
          "HI_VOICE_GetVersion imported by its plain name");

    CZuvaVud object;  // ??0CZuvaVud@@QAE@XZ
    CZuvaVud other;
    check(&(object = other) == &object, "CZuvaVud's constructor and operator= imported");  // ??4CZuvaVud@@...

    check(MAUD_GetPlayStatus() == 0 && MAUD_GetCpatureStatus(nullptr) == 0, "nothing runs after load");
    MAUD_setAudioCaptureCB(on_packet);
    check(MAUD_startCapture(host_value) == 0, "MAUD_startCapture");
    check(MAUD_startPlay() == 0, "MAUD_startPlay");
    unsigned user = 0;
    check(MAUD_GetCpatureStatus(&user) == 1 && user == host_value, "MAUD_GetCpatureStatus hands back the value");

    char frame[320];
    for (int i = 0; i < 320; ++i) frame[i] = static_cast<char>(0xFF);  // mu-law silence
    unsigned refused = 0;
    for (unsigned n = 0; n < 50; ++n) {  // two seconds of frames
        if (MAUD_insertFrame(frame, sizeof frame, n) != 0) ++refused;
        Sleep(40);
    }
    check(refused == 0, "MAUD_insertFrame takes every frame");
    check(MAUD_GetPlayStatus() == 1, "MAUD_GetPlayStatus while playing");
    MAUD_stopPlay();
    MAUD_stopCapture();
    MAUD_setAudioCaptureCB(nullptr);
    check(MAUD_GetPlayStatus() == 0 && MAUD_GetCpatureStatus(nullptr) == 0, "both stopped");

    const unsigned got = __atomic_load_n(&packets, __ATOMIC_RELAXED);
    say("      packets: ");
    say_number(got);
    say("\n");
    check(got >= 30 && got <= 60, "capture packets at about one per 40 ms through the stdcall callback");
    check(__atomic_load_n(&bad_packets, __ATOMIC_RELAXED) == 0, "every packet whole, with the host's value");

    say(failures == 0 ? "msvc host: passed\n" : "msvc host: FAILED\n");
    ExitProcess(failures == 0 ? 0 : 1);
}
