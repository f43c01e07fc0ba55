// Encoded voice into an output file, in the form its name asks for: frames
// (behind a type header in a .vf file), bare payloads, or a codec WAV.
#pragma once

#include "output_file.h"
#include "voice_forms.h"

#include <cstdint>
#include <optional>
#include <span>

namespace zv::tool {

class VoiceWriter {
public:
    // `bare`: payloads without frame headers (--raw, or a bare form's name).
    // Throws Failure when the form cannot hold the type (see require_form_holds).
    VoiceWriter(OutputFile &out, VoiceForm form, int16_t type, int samples, bool bare);

    // One frame and the samples it was made of (without filling silence):
    // bare G.711 keeps exactly one byte per sample.
    void write(std::span<const uint8_t> frame, size_t samples);
    // Finishes a WAV file's lengths where the output can seek.
    void finish();

    // Whether a short last frame must be filled to the full length.
    bool whole_blocks() const { return wav_.has_value() && wav_->samples_per_block != 0; }

private:
    OutputFile &out_;
    int16_t type_;
    bool bare_;
    std::optional<WavCodec> wav_;
    unsigned long long data_bytes_ = 0;
    unsigned long long samples_ = 0;
};

}  // namespace zv::tool
