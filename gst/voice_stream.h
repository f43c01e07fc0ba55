// Streams of G.726 codes and IMA ADPCM blocks over the HI_VOICE_ calls, for
// the GStreamer elements: any buffer size in, whole code groups coded, the
// rest carried to the next buffer. No GStreamer here.
#pragma once

#include <hi_voice.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zv::gst {

// G.726 code width (2 to 5 bits) for a bit rate of 16000 to 40000; 0 for any other.
int g726_code_bits(int bitrate);

// The MSB-first type (36 to 39) of a code width.
int16_t g726_msb_type(int code_bits);

// Eight codes of `bits` bits fill `bits` bytes: a code group.
// Repacks whole groups between the two orders; a last partial group is
// repacked as far as its bytes go.
void g726_msb_to_lsb(std::span<const uint8_t> in, std::span<uint8_t> out, int bits);
void g726_lsb_to_msb(std::span<const uint8_t> in, std::span<uint8_t> out, int bits);

// MSB-first G.726 codes from samples. Blocks of up to 480 samples; a block
// whose length is not a multiple of 16 is filled with silence up to one, so
// that every code it carries is whole (the last block of a stream).
class G726Encoder {
public:
    explicit G726Encoder(int code_bits);
    void reset();
    // Appends the codes of the block to `out`; returns the samples coded
    // (the block's length rounded up to 16). Refuses nothing it is given.
    size_t encode(std::span<const int16_t> block, std::vector<uint8_t> &out);
    int code_bits() const { return bits_; }

private:
    int bits_;
    VoiceCodecState state_{};
};

// MSB-first G.726 codes to samples, from bytes cut anywhere: whole 80-sample
// blocks are decoded at once, the rest waits for the next bytes.
class G726Decoder {
public:
    explicit G726Decoder(int code_bits);
    void reset();  // also forgets the bytes waiting
    void push(std::span<const uint8_t> bytes, std::vector<int16_t> &out);
    // The bytes waiting, decoded as far as they hold whole codes; then reset.
    void drain(std::vector<int16_t> &out);
    size_t waiting() const { return pending_.size(); }
    int code_bits() const { return bits_; }

private:
    void decode_block(const uint8_t *codes, size_t bytes, size_t samples, std::vector<int16_t> &out);
    int bits_;
    VoiceCodecState state_{};
    std::vector<uint8_t> pending_;
};

// IMA ADPCM WAV blocks (mono): a 4-byte header and (block_align - 4) bytes of
// codes, 2 * (block_align - 4) + 1 samples; type 35 takes block_align 8 to
// 244 in steps of 4.
bool ima_block_align_valid(int block_align);
int ima_block_samples(int block_align);

class ImaEncoder {
public:
    explicit ImaEncoder(int block_align);
    void reset();
    // One block from up to block_samples samples, filled with silence.
    void encode(std::span<const int16_t> samples, std::vector<uint8_t> &out);

private:
    int block_align_;
    VoiceCodecState state_{};
};

class ImaDecoder {
public:
    explicit ImaDecoder(int block_align);
    void reset();
    // Decodes every whole block; a partial one waits. 0, or the refusal.
    int32_t push(std::span<const uint8_t> bytes, std::vector<int16_t> &out);
    // A partial block at the end, decoded as far as a shorter block goes (its
    // header and whole groups of 8 samples); returns the bytes dropped. Then reset.
    size_t drain(std::vector<int16_t> &out);
    size_t waiting() const { return pending_.size(); }
    int block_align() const { return block_align_; }

private:
    int32_t decode_blocks(size_t block, std::vector<int16_t> &out);
    int block_align_;
    VoiceCodecState state_{};
    std::vector<uint8_t> pending_;
};

}  // namespace zv::gst
