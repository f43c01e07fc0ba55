// The exported voice codec interface: argument checks in their fixed order,
// dispatch from codec type to codec, and transcoding. Every check of the codec
// library lives here; the codecs are called only with arguments that passed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "adpcm.h"
#include "frame.h"
#include "g711.h"
#include "g726.h"
#include "g726w.h"
#include "hi_voice.h"
#include "hi_voice_facts.h"

namespace zv {
namespace {

constexpr char version_text[] = "HI_VOICE_VERSION=Zo3511_VOICELIB_V1.0.0.0";
static_assert(sizeof version_text == HI_VOICE_VERSION_BYTES);

enum class Codec : uint8_t { g711, adpcm, g726, g726w };

// Everything the interface knows about a codec type. A type joins the library
// by a row in hi_voice_facts.h and a case in each switch over Codec below.
struct CodecType {
    int16_t type;
    Codec codec;
    uint16_t record_bytes;
    DecodeLengthRule decode_length;
    int code_bits = 0;       // G.726: bits per code
    bool msb_first = false;  // G.726: codes packed MSB-first in the frame
};

// The families of the table's rows.
constexpr Codec family_G711 = Codec::g711;
constexpr Codec family_ADPCM = Codec::adpcm;
constexpr Codec family_G726 = Codec::g726;
constexpr Codec family_G726_WORD = Codec::g726w;

#define ZV_CODEC_TYPE_ROW(type, name, family, state_bytes, num, den, offset, whole_blocks, code_bits, msb_first, \
                          description)                                                                           \
    {type, family_##family, state_bytes, {num, den, offset, (whole_blocks) != 0}, code_bits, (msb_first) != 0},
constexpr CodecType codec_types[] = {HI_VOICE_TYPES(ZV_CODEC_TYPE_ROW)};
#undef ZV_CODEC_TYPE_ROW

static_assert(sizeof(int16_t) == HI_VOICE_STATE_BYTES_G711);
static_assert(sizeof(AdpcmRecord) == HI_VOICE_STATE_BYTES_ADPCM);
static_assert(sizeof(G726Record) == HI_VOICE_STATE_BYTES_G726);
static_assert(sizeof(G726WordRecord) == HI_VOICE_STATE_BYTES_G726_WORD);

// Every record holds its type field and fits the record that serves all types.
constexpr bool records_fit() {
    for (const CodecType& entry : codec_types) {
        if (entry.record_bytes < sizeof(int16_t) || entry.record_bytes > HI_VOICE_STATE_BYTES_MAX) {
            return false;
        }
    }
    return true;
}
static_assert(records_fit());

const CodecType* find_codec_type(int16_t type) {
    for (const CodecType& entry : codec_types) {
        if (entry.type == type) return &entry;
    }
    return nullptr;
}

// Some callers pass wider integers for the 16-bit arguments, and on some ABIs
// the compiler trusts the caller to have extended them. Going through memory
// keeps exactly the low 16 bits.
inline int16_t low16(int16_t value) {
    volatile int16_t narrowed = value;
    return narrowed;
}

// Records are caller memory of any alignment: the type field is copied.
inline int16_t record_type(const void* record) {
    int16_t type;
    std::memcpy(&type, record, sizeof type);
    return type;
}

inline void set_record_type(void* record, int16_t type) { std::memcpy(record, &type, sizeof type); }

// The G.726 states are copied in and out whole: records need not be aligned.
// The type fixes the code width: a damaged record's own width must not make a
// decode write more samples than the type's frame holds.
G726State g726_load_record(const void* record, const CodecType& entry) {
    G726State state;
    std::memcpy(&state, static_cast<const unsigned char*>(record) + offsetof(G726Record, st), sizeof state);
    state.code_bits = entry.code_bits;
    return state;
}

void g726_store_record(void* record, const G726State& state) {
    std::memcpy(static_cast<unsigned char*>(record) + offsetof(G726Record, st), &state, sizeof state);
}

G726WordState g726w_load_record(const void* record) {
    G726WordState state;
    std::memcpy(&state, static_cast<const unsigned char*>(record) + offsetof(G726WordRecord, st), sizeof state);
    return state;
}

void g726w_store_record(void* record, const G726WordState& state) {
    std::memcpy(static_cast<unsigned char*>(record) + offsetof(G726WordRecord, st), &state, sizeof state);
}

// Whether two byte ranges share a byte. Caller buffers are unrelated objects,
// so their addresses are compared as integers.
inline bool overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + b_bytes && y < x + a_bytes;
}

// The codecs read and write samples as 16-bit values; a caller's sample
// buffer may sit at any address and is then copied through an aligned one.
inline bool samples_aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(int16_t) == 0; }

// The count, like the record, is caller memory of any alignment.
inline void store_count(int16_t* count, int value) {
    const auto narrowed = static_cast<int16_t>(value);
    std::memcpy(count, &narrowed, sizeof narrowed);
}

inline void* decoder_record(void* pair) { return static_cast<unsigned char*>(pair) + HI_VOICE_TRANS_DECODER_OFFSET; }

// Both reset calls: reset the codec's fields, then record the type, also a
// refused one. Returns whether the type is in the table.
bool reset_record(void* record, int16_t type) {
    const CodecType* entry = find_codec_type(type);
    if (entry != nullptr) {
        switch (entry->codec) {
        case Codec::g711: break;  // no fields
        case Codec::adpcm: {
            AdpcmState state;
            adpcm_state_reset(&state);
            adpcm_store_record(record, state);
            break;
        }
        case Codec::g726: {
            G726State state;
            g726_state_reset(&state, entry->code_bits);
            g726_store_record(record, state);
            break;
        }
        case Codec::g726w: {
            G726WordState state;
            g726w_state_reset(&state);
            g726w_store_record(record, state);
            break;
        }
        }
    }
    set_record_type(record, type);
    return entry != nullptr;
}

// Encodes checked arguments from aligned samples.
void encode_checked(const CodecType& entry, void* record, const int16_t* samples, uint8_t* frame, int16_t n) {
    // G.711 writes exactly its 4 + 2w bytes, so it codes straight into a frame
    // that shares no byte with the samples. A frame over the samples is built
    // aside like every other, so that the samples are read as they arrived.
    if (entry.codec == Codec::g711 && !overlap(samples, static_cast<std::size_t>(n) * sizeof(int16_t), frame,
                                               frame_bytes(static_cast<unsigned>(n) / 2))) {
        g711_encode_frame(samples, frame, n, entry.type);
        return;
    }
    // The other codecs write whole bytes past the frame's last word. Zeroed,
    // so that no codec can hand out a byte it did not define.
    uint8_t scratch[scratch_frame_bytes] = {};
    switch (entry.codec) {
    case Codec::g711: g711_encode_frame(samples, scratch, n, entry.type); break;
    case Codec::adpcm: {
        AdpcmState state = adpcm_load_record(record);
        adpcm_encode_frame(&state, samples, scratch, entry.type, n);
        adpcm_store_record(record, state);
        break;
    }
    case Codec::g726: {
        G726State state = g726_load_record(record, entry);
        g726_encode_block(&state, samples, scratch + frame_payload_offset, n);
        g726_store_record(record, state);
        const unsigned w = static_cast<unsigned>(n * entry.code_bits / 16);
        write_frame_header(scratch, w);
        // A payload that is not a whole number of codes stays LSB-first.
        if (entry.msb_first)
            g726_to_msb_first(scratch + frame_payload_offset, entry.code_bits, static_cast<int16_t>(2 * w));
        break;
    }
    case Codec::g726w: {
        G726WordState state = g726w_load_record(record);
        g726w_encode_frame(&state, samples, scratch, n);
        g726w_store_record(record, state);
        break;
    }
    }
    std::memcpy(frame, scratch, frame_bytes(frame_payload_words(scratch)));
}

// Samples at an odd address are copied to aligned ones first. Out of line,
// so that the common call carries no second sample buffer.
__attribute__((noinline)) void encode_unaligned(const CodecType& entry, void* record, const int16_t* samples,
                                                uint8_t* frame, int16_t n) {
    int16_t aligned_samples[max_samples];
    std::memcpy(aligned_samples, static_cast<const void*>(samples), static_cast<std::size_t>(n) * sizeof(int16_t));
    encode_checked(entry, record, aligned_samples, frame, n);
}

int32_t encode_frame(void* record, const int16_t* samples, void* frame, int16_t n) {
    if (record == nullptr) return HI_ERR_VOICE_INVALID_DEVICE;
    if (samples == nullptr) return HI_ERR_VOICE_INVALID_INBUF;
    if (frame == nullptr) return HI_ERR_VOICE_INVALID_OUTBUF;
    if (n < 1 || n > max_samples) return HI_ERR_VOICE_ENC_FRAMESIZE;
    const CodecType* entry = find_codec_type(record_type(record));
    if (entry == nullptr) return HI_ERR_VOICE_ENC_TYPE;

    // Every check has passed.
    if (samples_aligned(samples)) {
        encode_checked(*entry, record, samples, static_cast<uint8_t*>(frame), n);
    } else {
        encode_unaligned(*entry, record, samples, static_cast<uint8_t*>(frame), n);
    }
    return 0;
}

// Decodes a checked frame into aligned samples that share no byte with it.
// Returns the count the IMA ADPCM decoder sets.
int16_t decode_checked(const CodecType& entry, void* record, const uint8_t* frame, int16_t* samples) {
    int16_t count = 0;
    switch (entry.codec) {
    case Codec::g711: g711_decode_frame(frame, samples, entry.type); break;
    case Codec::adpcm: {
        AdpcmState state = adpcm_load_record(record);
        adpcm_decode_frame(&state, frame, samples, entry.type, &count);
        adpcm_store_record(record, state);
        break;
    }
    case Codec::g726: {
        G726State state = g726_load_record(record, entry);
        g726_decode_block(&state, frame + frame_payload_offset, samples,
                          static_cast<int16_t>(2 * frame_payload_words(frame)));
        g726_store_record(record, state);
        break;
    }
    case Codec::g726w: {
        G726WordState state = g726w_load_record(record);
        g726w_decode_frame(&state, frame, samples);
        g726w_store_record(record, state);
        break;
    }
    }
    return count;
}

// The decoders read the frame while they write samples. Samples at an odd
// address are decoded into aligned ones and copied out after; a frame that
// shares bytes with the samples is decoded from a copy, so that every sample
// comes from the frame as it arrived. Out of line, so that the common call
// carries neither buffer.
__attribute__((noinline)) int16_t decode_aside(const CodecType& entry, void* record, const uint8_t* frame,
                                               int16_t* samples, std::size_t sample_bytes) {
    int16_t aligned_samples[max_samples];
    int16_t* out = samples_aligned(samples) ? samples : aligned_samples;
    uint8_t frame_copy[max_read_frame_bytes];
    const std::size_t frame_length = frame_bytes(frame_payload_words(frame));
    if (overlap(frame, frame_length, out, sample_bytes)) {
        std::memcpy(frame_copy, frame, frame_length);
        frame = frame_copy;
    }
    const int16_t count = decode_checked(entry, record, frame, out);
    if (out != samples) std::memcpy(static_cast<void*>(samples), out, sample_bytes);
    return count;
}

int32_t decode_frame(void* record, void* frame, int16_t* samples, int16_t* count) {
    if (record == nullptr) return HI_ERR_VOICE_INVALID_DEVICE;
    if (frame == nullptr) return HI_ERR_VOICE_INVALID_INBUF;
    if (samples == nullptr || count == nullptr) return HI_ERR_VOICE_INVALID_OUTBUF;
    store_count(count, 0);
    auto* bytes = static_cast<uint8_t*>(frame);
    if (frame_type(bytes) != frame_type_data) return HI_ERR_VOICE_DEC_FRAMETYPE;
    const unsigned w = frame_payload_words(bytes);
    if (w == 0) return HI_ERR_VOICE_DEC_FRAMESIZE;
    const CodecType* entry = find_codec_type(record_type(record));
    if (entry == nullptr) return HI_ERR_VOICE_DEC_TYPE;
    if (!decode_length_accepted(entry->decode_length, w)) return HI_ERR_VOICE_DEC_FRAMESIZE;

    const int n = decode_sample_count(entry->decode_length, w);
    store_count(count, n);
    // The MSB-first forms are rewritten in the caller's own frame, which
    // keeps the LSB-first order afterwards.
    if (entry->codec == Codec::g726 && entry->msb_first)
        g726_to_lsb_first(bytes + frame_payload_offset, entry->code_bits, static_cast<int16_t>(2 * w));

    const auto sample_bytes = static_cast<std::size_t>(n) * sizeof(int16_t);
    const int16_t decoder_count = samples_aligned(samples) && !overlap(bytes, frame_bytes(w), samples, sample_bytes)
                                      ? decode_checked(*entry, record, bytes, samples)
                                      : decode_aside(*entry, record, bytes, samples, sample_bytes);
    // The IMA ADPCM decoder sets the count itself, after the samples.
    if (entry->codec == Codec::adpcm) store_count(count, decoder_count);
    return 0;
}

// A selector names the form that arrives (decoder type 64 + k) and the form
// that leaves (encoder type k), k = selector - 96. It is taken only when the
// library has both types.
bool selector_available(int16_t selector) {
    if (selector < VOICE_TRANS_G711A || selector > VOICE_TRANS_G726_16) return false;
    const int k = selector - (VOICE_TRANS_G711A - 1);
    return find_codec_type(static_cast<int16_t>(64 + k)) != nullptr &&
           find_codec_type(static_cast<int16_t>(k)) != nullptr;
}

int32_t transcode_reset(void* pair, int16_t selector) {
    if (pair == nullptr) return HI_ERR_VOICE_TRANS_DEVICE;
    if (!selector_available(selector)) return HI_ERR_VOICE_TRANS_TYPE;
    const int k = selector - (VOICE_TRANS_G711A - 1);
    reset_record(decoder_record(pair), static_cast<int16_t>(64 + k));
    reset_record(pair, static_cast<int16_t>(k));
    return 0;
}

int32_t transcode_frame(void* pair, void* frame) {
    if (pair == nullptr) return HI_ERR_VOICE_TRANS_DEVICE;
    if (frame == nullptr) return HI_ERR_VOICE_INVALID_INBUF;
    switch (record_type(pair)) {
    case VOICE_TYPE_G711A:
    case VOICE_TYPE_G711U: {
        // The exchanged-byte forms differ only in byte order: swap each payload
        // word in place, header untouched.
        auto* bytes = static_cast<uint8_t*>(frame);
        const unsigned w = frame_payload_words(bytes);
        uint8_t* payload = bytes + frame_payload_offset;
        for (unsigned j = 0; j < w; ++j) {
            const uint8_t low = payload[2 * j];
            payload[2 * j] = payload[2 * j + 1];
            payload[2 * j + 1] = low;
        }
        return 0;
    }
    case VOICE_TYPE_ADPCM:
    case VOICE_TYPE_G726_16: {
        // A refused decode leaves the count 0, which the encode refuses in
        // turn, so a bad frame stays as it was; neither result is reported.
        int16_t samples[max_samples + 1];
        int16_t count = 0;
        decode_frame(decoder_record(pair), frame, samples, &count);
        encode_frame(pair, samples, frame, count);
        return 0;
    }
    default: return HI_ERR_VOICE_TRANS_TYPE;
    }
}

}  // namespace
}  // namespace zv

extern "C" {

HI_VOICE_API int32_t HI_VOICE_GetVersion(char* version) {
    if (version == nullptr) return -1;
    std::memcpy(version, zv::version_text, sizeof zv::version_text);
    return 0;
}

HI_VOICE_API int32_t HI_VOICE_EncReset(void* state, int16_t type) {
    if (state == nullptr) return HI_ERR_VOICE_INVALID_DEVICE;
    return zv::reset_record(state, zv::low16(type)) ? 0 : HI_ERR_VOICE_ENC_TYPE;
}

HI_VOICE_API int32_t HI_VOICE_DecReset(void* state, int16_t type) {
    if (state == nullptr) return HI_ERR_VOICE_INVALID_DEVICE;
    return zv::reset_record(state, zv::low16(type)) ? 0 : HI_ERR_VOICE_DEC_TYPE;
}

HI_VOICE_API int32_t HI_VOICE_EncodeFrame(void* state, const int16_t* samples, void* frame, int16_t n) {
    return zv::encode_frame(state, samples, frame, zv::low16(n));
}

HI_VOICE_API int32_t HI_VOICE_DecodeFrame(void* state, void* frame, int16_t* samples, int16_t* count) {
    return zv::decode_frame(state, frame, samples, count);
}

HI_VOICE_API int32_t HI_VOICE_TransCodeReset(void* trans_state, int16_t selector) {
    return zv::transcode_reset(trans_state, zv::low16(selector));
}

HI_VOICE_API int32_t HI_VOICE_TransCodeFrame(void* trans_state, void* frame) {
    return zv::transcode_frame(trans_state, frame);
}

}  // extern "C"
