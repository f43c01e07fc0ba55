// A C++ host of the engine: play a few frames and capture a few packets on
// the realtime backend.
#include <zuvaVud.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {
std::atomic<unsigned> packets{0};
void ZUVAVUD_CALLBACK on_packet(unsigned user, char* packet, unsigned length) {
    if (user == 42 && length == 336 && packet[0] == '$') ++packets;
}
}  // namespace

int main() {
    if (MAUD_startPlay() != 0 || MAUD_GetPlayStatus() != 1) return 1;
    char payload[320] = {};
    for (int i = 0; i < 10; ++i)
        if (MAUD_insertFrame(payload, sizeof payload, 0) != 0) return 2;
    MAUD_setAudioCaptureCB(on_packet);
    if (MAUD_startCapture(42) != 0) return 3;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (packets < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MAUD_stopCapture();
    MAUD_stopPlay();
    MAUD_setAudioCaptureCB(nullptr);
    std::printf("engine consumer: %u packets\n", packets.load());
    return packets >= 3 ? 0 : 4;
}
