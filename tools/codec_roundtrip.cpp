// codec_roundtrip: runs a 1 kHz tone and a speech-like signal through every
// codec type the library accepts, in 320-sample frames, and prints per type
// the frame size, the bit rate on the wire and the SNR kept for each signal.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "hi_voice.h"
#include "speech_signal.h"
#include "voice_types.h"

namespace {

constexpr int frame_samples = 320;
constexpr int frame_count = 125;  // 5 s
constexpr double frame_seconds = frame_samples / zv::signal_sample_rate;

struct RoundTrip {
    bool ok = false;
    int frame_bytes = 0;
    double snr_db = 0.0;
};

// Encodes the signal frame by frame and decodes each frame straight away,
// one record per direction; compares every decoded sample with its input.
RoundTrip round_trip(int16_t type, const std::vector<int16_t>& signal) {
    RoundTrip result;
    VoiceCodecState encoder;
    VoiceCodecState decoder;
    if (HI_VOICE_EncReset(&encoder, type) != 0 || HI_VOICE_DecReset(&decoder, type) != 0) {
        return result;
    }
    unsigned char frame[HI_VOICE_MAX_FRAME_BYTES];
    int16_t decoded[HI_VOICE_MAX_SAMPLES];
    double signal_energy = 0.0;
    double error_energy = 0.0;
    for (std::size_t start = 0; start + frame_samples <= signal.size(); start += frame_samples) {
        const int16_t* input = signal.data() + start;
        int16_t count = 0;
        if (HI_VOICE_EncodeFrame(&encoder, input, frame, frame_samples) != 0 ||
            HI_VOICE_DecodeFrame(&decoder, frame, decoded, &count) != 0) {
            return result;
        }
        result.frame_bytes = 4 + 2 * frame[2];
        // Forms that do not carry every sample decode the leading ones.
        for (int i = 0; i < count; ++i) {
            const double s = input[i];
            const double e = s - decoded[i];
            signal_energy += s * s;
            error_energy += e * e;
        }
    }
    result.ok = true;
    result.snr_db = error_energy > 0.0 ? 10.0 * std::log10(signal_energy / error_energy) : INFINITY;
    return result;
}

}  // namespace

int main() {
    char version[HI_VOICE_VERSION_BYTES];
    HI_VOICE_GetVersion(version);
    const std::size_t n = std::size_t{frame_samples} * frame_count;
    const std::vector<int16_t> tone = zv::tone_signal(n, 1000.0, 16000.0);
    const std::vector<int16_t> speech = zv::speech_like_signal(n);

    std::printf("%s\n", version);
    std::printf("%d frames of %d samples at 8000 Hz per signal; bit rate = frame bytes per %.0f ms\n\n", frame_count,
                frame_samples, frame_seconds * 1000.0);
    std::printf("%4s  %-24s %11s %8s %11s %13s\n", "type", "name", "frame bytes", "kbit/s", "tone SNR dB",
                "speech SNR dB");
    int failures = 0;
    for (const zv::VoiceTypeName& t : zv::voice_types) {
        if (!zv::voice_type_available(t.type)) continue;
        const RoundTrip on_tone = round_trip(t.type, tone);
        const RoundTrip on_speech = round_trip(t.type, speech);
        if (!on_tone.ok || !on_speech.ok) {
            std::printf("%4d  %-24s   codec call failed\n", t.type, t.name);
            ++failures;
            continue;
        }
        const double kbits = on_tone.frame_bytes * 8.0 / frame_seconds / 1000.0;
        std::printf("%4d  %-24s %11d %8.1f %11.2f %13.2f\n", t.type, t.name, on_tone.frame_bytes, kbits, on_tone.snr_db,
                    on_speech.snr_db);
    }
    return failures == 0 ? 0 : 1;
}
