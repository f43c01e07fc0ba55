#include "voice_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zv::gst {
namespace {

constexpr size_t header_bytes = 4;
constexpr size_t block_samples = 80;   // G.726 decoders take whole 80-sample blocks
constexpr size_t blocks_per_call = 6;  // 480 samples, within the 481 of one call
constexpr size_t codes_per_group = 8;

void set_header(uint8_t *frame, size_t words) {
    frame[0] = 0x00;
    frame[1] = 0x01;
    frame[2] = static_cast<uint8_t>(words);
    frame[3] = 0x00;
}

// One group: codes[i] of `bits` bits <-> `bits` bytes in either order.
void unpack_group(const uint8_t *in, int bits, bool msb_first, std::array<unsigned, codes_per_group> &codes) {
    uint64_t v = 0;
    const unsigned mask = (1u << bits) - 1;
    for (int i = 0; i < bits; ++i) {
        if (msb_first)
            v = (v << 8) | in[i];
        else
            v |= static_cast<uint64_t>(in[i]) << (8 * i);
    }
    for (size_t i = 0; i < codes_per_group; ++i) {
        const auto shift = static_cast<unsigned>(msb_first ? (codes_per_group - 1 - i) * bits : i * bits);
        codes[i] = static_cast<unsigned>(v >> shift) & mask;
    }
}

void pack_group(const std::array<unsigned, codes_per_group> &codes, int bits, bool msb_first, uint8_t *out) {
    uint64_t v = 0;
    for (size_t i = 0; i < codes_per_group; ++i) {
        const auto shift = static_cast<unsigned>(msb_first ? (codes_per_group - 1 - i) * bits : i * bits);
        v |= static_cast<uint64_t>(codes[i]) << shift;
    }
    for (int i = 0; i < bits; ++i) {
        const auto shift = static_cast<unsigned>(msb_first ? 8 * (bits - 1 - i) : 8 * i);
        out[i] = static_cast<uint8_t>(v >> shift);
    }
}

void repack(std::span<const uint8_t> in, std::span<uint8_t> out, int bits, bool from_msb) {
    const auto group = static_cast<size_t>(bits);
    std::array<unsigned, codes_per_group> codes{};
    size_t at = 0;
    for (; at + group <= in.size(); at += group) {
        unpack_group(in.data() + at, bits, from_msb, codes);
        pack_group(codes, bits, !from_msb, out.data() + at);
    }
    if (at < in.size()) {
        std::array<uint8_t, 5> part{};
        std::array<uint8_t, 5> packed{};
        std::copy(in.begin() + static_cast<std::ptrdiff_t>(at), in.end(), part.begin());
        unpack_group(part.data(), bits, from_msb, codes);
        pack_group(codes, bits, !from_msb, packed.data());
        std::copy_n(packed.begin(), in.size() - at, out.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

}  // namespace

int g726_code_bits(int bitrate) {
    switch (bitrate) {
    case 16000: return 2;
    case 24000: return 3;
    case 32000: return 4;
    case 40000: return 5;
    default: return 0;
    }
}

int16_t g726_msb_type(int code_bits) { return static_cast<int16_t>(VOICE_TYPE_G726_16_MSB + (code_bits - 2)); }

void g726_msb_to_lsb(std::span<const uint8_t> in, std::span<uint8_t> out, int bits) { repack(in, out, bits, true); }
void g726_lsb_to_msb(std::span<const uint8_t> in, std::span<uint8_t> out, int bits) { repack(in, out, bits, false); }

G726Encoder::G726Encoder(int code_bits) : bits_(code_bits) { reset(); }

void G726Encoder::reset() { HI_VOICE_EncReset(&state_, g726_msb_type(bits_)); }

size_t G726Encoder::encode(std::span<const int16_t> block, std::vector<uint8_t> &out) {
    std::array<int16_t, block_samples * blocks_per_call> samples{};
    std::array<uint8_t, HI_VOICE_MAX_FRAME_BYTES> frame{};
    size_t done = 0;
    while (done < block.size()) {
        const size_t n = std::min(samples.size(), block.size() - done);
        const size_t padded = (n + 15) / 16 * 16;
        std::fill(samples.begin(), samples.end(), int16_t{0});
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(done), n, samples.begin());
        HI_VOICE_EncodeFrame(&state_, samples.data(), frame.data(), static_cast<int16_t>(padded));
        out.insert(out.end(), frame.begin() + header_bytes, frame.begin() + header_bytes + 2 * frame[2]);
        done += padded;
    }
    return done;
}

G726Decoder::G726Decoder(int code_bits) : bits_(code_bits) { reset(); }

void G726Decoder::reset() {
    HI_VOICE_DecReset(&state_, g726_msb_type(bits_));
    pending_.clear();
}

void G726Decoder::decode_block(const uint8_t *codes, size_t bytes, size_t samples, std::vector<int16_t> &out) {
    std::array<uint8_t, header_bytes + 2 * 255> frame{};
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> pcm{};
    set_header(frame.data(), bytes / 2);
    std::memcpy(frame.data() + header_bytes, codes, bytes);
    int16_t count = 0;
    // Whole 80-sample blocks of a known type: the call cannot refuse them.
    HI_VOICE_DecodeFrame(&state_, frame.data(), pcm.data(), &count);
    out.insert(out.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(samples, count)));
}

void G726Decoder::push(std::span<const uint8_t> bytes, std::vector<int16_t> &out) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    const size_t block_bytes = block_samples * static_cast<size_t>(bits_) / 8;
    size_t at = 0;
    while (pending_.size() - at >= block_bytes) {
        const size_t blocks = std::min(blocks_per_call, (pending_.size() - at) / block_bytes);
        decode_block(pending_.data() + at, blocks * block_bytes, blocks * block_samples, out);
        at += blocks * block_bytes;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void G726Decoder::drain(std::vector<int16_t> &out) {
    const size_t codes = pending_.size() * 8 / static_cast<size_t>(bits_);
    if (codes != 0) {
        // The last codes, filled with zero codes to one block; only theirs kept.
        std::vector<uint8_t> block(block_samples * static_cast<size_t>(bits_) / 8, 0);
        std::copy(pending_.begin(), pending_.end(), block.begin());
        decode_block(block.data(), block.size(), codes, out);
    }
    reset();
}

bool ima_block_align_valid(int block_align) { return block_align >= 8 && block_align <= 244 && block_align % 4 == 0; }
int ima_block_samples(int block_align) { return 2 * (block_align - 4) + 1; }

ImaEncoder::ImaEncoder(int block_align) : block_align_(block_align) { reset(); }

void ImaEncoder::reset() { HI_VOICE_EncReset(&state_, VOICE_TYPE_ADPCM_IMA); }

void ImaEncoder::encode(std::span<const int16_t> samples, std::vector<uint8_t> &out) {
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> block{};
    const auto n = static_cast<size_t>(ima_block_samples(block_align_));
    std::copy_n(samples.begin(), std::min(n, samples.size()), block.begin());
    std::array<uint8_t, HI_VOICE_MAX_FRAME_BYTES> frame{};
    HI_VOICE_EncodeFrame(&state_, block.data(), frame.data(), static_cast<int16_t>(n));
    out.insert(out.end(), frame.begin() + header_bytes, frame.begin() + header_bytes + 2 * frame[2]);
}

ImaDecoder::ImaDecoder(int block_align) : block_align_(block_align) { reset(); }

void ImaDecoder::reset() {
    HI_VOICE_DecReset(&state_, VOICE_TYPE_ADPCM_IMA);
    pending_.clear();
}

int32_t ImaDecoder::push(std::span<const uint8_t> bytes, std::vector<int16_t> &out) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return decode_blocks(static_cast<size_t>(block_align_), out);
}

int32_t ImaDecoder::decode_blocks(size_t block, std::vector<int16_t> &out) {
    std::array<uint8_t, header_bytes + 2 * 255> frame{};
    std::array<int16_t, HI_VOICE_MAX_SAMPLES> pcm{};
    size_t at = 0;
    int32_t rc = 0;
    // A refused block is consumed all the same: the next one is read from its end.
    for (; rc == 0 && pending_.size() - at >= block; at += block) {
        set_header(frame.data(), block / 2);
        std::memcpy(frame.data() + header_bytes, pending_.data() + at, block);
        int16_t count = 0;
        rc = HI_VOICE_DecodeFrame(&state_, frame.data(), pcm.data(), &count);
        if (rc == 0) out.insert(out.end(), pcm.begin(), pcm.begin() + std::clamp<int>(count, 0, HI_VOICE_MAX_SAMPLES));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return rc;
}

size_t ImaDecoder::drain(std::vector<int16_t> &out) {
    const size_t waiting = pending_.size();
    size_t dropped = waiting;
    if (waiting >= 8) {
        // The shorter block this form allows: its header and whole groups of 8 samples.
        const size_t block = 4 + (waiting - 4) / 4 * 4;
        if (decode_blocks(block, out) == 0) dropped = waiting - block;
    }
    reset();
    return dropped;
}

}  // namespace zv::gst
