// mulaw_frames.h - 40 ms blocks to mu-law payloads and back, through the
// public codec interface (the payload is a voice frame without its header).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "network.h"

namespace zv::talk {

inline constexpr std::size_t block_samples = 320;

using Payload = std::array<uint8_t, payload_bytes>;
using Block = std::array<int16_t, block_samples>;

// False only when the codec refuses, which it does not for mu-law.
bool encode_block(std::span<const int16_t, block_samples> samples, Payload* out);
bool decode_payload(const Payload& payload, Block* out);

}  // namespace zv::talk
