// Voice into a command, in the form the input's name and the options say:
// frames (after a .vf header, if there is one), bare payloads (--raw, .ul,
// .al, .g726) or the data of a codec WAV file.
#pragma once

#include "cli.h"
#include "frame_stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zv::tool {

// Bare G.711 is encoded in the longest frames, whatever --samples says: one
// byte is one sample, and no frame length changes a byte.
inline constexpr int bare_g711_samples = 480;

// Bare payloads of frames of `samples` samples of the type; bare G.711 keeps
// every byte. Throws Failure when such frames carry no payload.
RawLayout bare_layout(int16_t type, int samples);
// bare_layout with --raw, nullopt without.
std::optional<RawLayout> raw_layout(const Options &opts, int16_t type);

// Opens opts.files[0] for reading frames of `type`. Throws Failure when the
// file cannot be read or holds another type (by its .vf header, its name or
// its WAV format); `expected` says in the message what was expected.
std::unique_ptr<FrameReader> open_voice_input(const Options &opts, int16_t type, const std::string &expected);

}  // namespace zv::tool
