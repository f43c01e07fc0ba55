// Talk spurts through the shipped library, as a listener hears them: spurts
// of numbered frames at a 40 ms pace with gaps of 0.1 to 3 s between them,
// played on the realtime backend into a WAV file (or on whatever
// ZV_SOUND_BACKEND names, with ZV_SOUND_PLAY_FILE set by the caller), then
// read back and counted: frames heard whole, heard in part, never heard, and
// written twice.
//
//   spurt_trial [frames per spurt] [gap step ms] [last gap ms]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hi_voice.h"
#include "zuvaVud.h"
#include "zuvaVud_counters.h"

namespace {

uint8_t frame_code(uint32_t n) { return static_cast<uint8_t>(1 + n % 120); }

int16_t decoded(uint8_t code) {
    unsigned char frame[4 + 320] = {0x00, 0x01, 0xA0, 0x00};
    std::memset(frame + 4, code, 320);
    unsigned char state[8];
    HI_VOICE_DecReset(state, VOICE_TYPE_G711U);
    int16_t pcm[320] = {};
    int16_t n = 0;
    HI_VOICE_DecodeFrame(state, frame, pcm, &n);
    return pcm[0];
}

std::vector<int16_t> read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            size = static_cast<uint32_t>(std::min<std::size_t>(size, bytes.size() - at - 8));
            out.resize(size / 2);
            std::memcpy(out.data(), bytes.data() + at + 8, out.size() * 2);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t per_spurt = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 25;
    const uint32_t step_ms = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 100;
    const uint32_t last_ms = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 3000;
    const char* file = std::getenv("ZV_SOUND_PLAY_FILE");
    if (file == nullptr || *file == '\0') {
        std::fprintf(stderr, "spurt_trial: set ZV_SOUND_PLAY_FILE (and ZV_SOUND_BACKEND=realtime)\n");
        return 2;
    }
    if (MAUD_startPlay() != 0) {
        std::fprintf(stderr, "spurt_trial: play does not start\n");
        return 1;
    }
    using clock = std::chrono::steady_clock;
    std::vector<uint8_t> sent;
    auto next = clock::now();
    uint32_t n = 0;
    for (uint32_t gap = step_ms;; gap += step_ms) {
        for (uint32_t k = 0; k < per_spurt; ++k) {
            std::vector<char> payload(320, static_cast<char>(frame_code(n)));
            MAUD_insertFrame(payload.data(), 320, n);
            sent.push_back(frame_code(n++));
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
        if (gap > last_ms) break;
        next += std::chrono::milliseconds(gap);
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    zv_counters counters{};
    zv_get_counters(&counters);
    MAUD_stopPlay();

    // Runs of one frame's value: 320 samples heard whole, 640 written twice,
    // fewer heard in part.
    std::vector<int> code_of(65536, -1);
    for (int c = 1; c <= 120; ++c) code_of[static_cast<uint16_t>(decoded(static_cast<uint8_t>(c)))] = c;
    const std::vector<int16_t> pcm = read_wav(file);
    std::vector<uint8_t> heard;
    uint32_t partial = 0, doubled = 0, other = 0;
    for (std::size_t i = 0; i < pcm.size();) {
        std::size_t j = i;
        while (j < pcm.size() && pcm[j] == pcm[i]) ++j;
        const std::size_t run = j - i;
        const int code = code_of[static_cast<uint16_t>(pcm[i])];
        if (pcm[i] != 0) {
            if (code < 0)
                ++other;
            else {
                heard.push_back(static_cast<uint8_t>(code));
                if (run % 320 != 0) ++partial;
                if (run >= 640) doubled += static_cast<uint32_t>(run / 320 - 1);
            }
        }
        i = j;
    }
    // Frames sent and never heard, matched in order.
    uint32_t lost = 0;
    std::size_t h = 0;
    for (uint8_t code : sent) {
        std::size_t look = h;
        while (look < heard.size() && look < h + 3 && heard[look] != code) ++look;
        if (look < heard.size() && heard[look] == code)
            h = look + 1;
        else
            ++lost;
    }
    std::printf("frames sent %zu, never heard %u, heard in part %u, written twice %u, other runs %u\n", sent.size(),
                lost, partial, doubled, other);
    std::printf("counters: dropped %llu, doubled %llu, pauses %llu, short pre-rolls %llu, discarded %llu\n",
                static_cast<unsigned long long>(counters.play_frames_dropped),
                static_cast<unsigned long long>(counters.play_frames_doubled),
                static_cast<unsigned long long>(counters.play_pauses),
                static_cast<unsigned long long>(counters.play_short_prerolls),
                static_cast<unsigned long long>(counters.play_frames_discarded));
    return 0;
}
