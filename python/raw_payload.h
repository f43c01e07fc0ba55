// Bare payloads as `zvcodec --raw` writes and reads them: frames of a fixed
// number of samples without their 4-byte headers, back to back.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::voice {

// A call the codec library refused, with its result code.
struct CodecRefusal : std::runtime_error {
    CodecRefusal(int32_t code, const std::string &what) : std::runtime_error(what), rc(code) {}
    int32_t rc;
};

// Samples a fresh decoder gives back for a frame of n samples of a type
// (0 with the refusal when the encoder or decoder refuses it).
struct DecodedSize {
    int32_t rc;
    int samples;
};
DecodedSize decoded_size(int16_t type, int n);

// Every block of frame_samples samples encoded, the payloads back to back; a
// shorter last block is filled with silence up to the first length that
// decodes whole, if there is one. Throws CodecRefusal, std::invalid_argument.
std::vector<uint8_t> encode_raw(int16_t type, std::span<const int16_t> pcm, int frame_samples,
                                std::vector<std::string> &warnings);

// The payload cut into frames of the words frame_samples samples take; a
// shorter tail becomes the longest frame the decoder takes, and what is left
// is dropped with a warning.
std::vector<int16_t> decode_raw(int16_t type, std::span<const uint8_t> payload, int frame_samples,
                                std::vector<std::string> &warnings);

// "frames of 320 samples of type 35 (adpcm-ima) decode to 317 samples", or
// empty when they come back whole.
std::string frame_size_warning(int16_t type, int n);

}  // namespace zv::voice
