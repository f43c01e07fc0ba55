// wav_file.cpp - PCM WAV reading and writing.
#include "wav_file.h"

#include <bit>
#include <cstring>
#include <limits>

#include "wave_format.h"

namespace zv::sound {
namespace {

// Loads WAV files whole and writes them as streams. Reading pulls the file into memory, walks its
// chunks from offset 12 and copies out the format and the data, cut to whole blocks. Writing goes
// open, write, close: open puts down a header that claims no data, write appends and counts in
// data_bytes_, and update_header patches both sizes from that count. Header fields are copied as
// raw bytes in both directions, so a big-endian host is refused at compile time.
static_assert(std::endian::native == std::endian::little, "WAV fields are read in host order");

constexpr std::size_t max_file_bytes = std::size_t{1} << 30;

uint32_t read_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint16_t read_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bool ok = true;
    uint8_t chunk[16384];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        if (n == 0) break;
        // A file over 1 GiB fails as a whole instead of being cut.
        if (out->size() + n > max_file_bytes) {
            ok = false;
            break;
        }
        out->insert(out->end(), chunk, chunk + n);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok;
}

}  // namespace

bool wav_read(const std::string& path, WavClip* out) {
    std::vector<uint8_t> file;
    try {
        if (!read_file(path, &file)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;

    bool have_format = false;
    WaveFormat format{};
    const uint8_t* data = nullptr;
    std::size_t data_size = 0;
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const uint8_t* chunk = file.data() + pos;
        const std::size_t size = read_u32(chunk + 4);
        const std::size_t available = file.size() - pos - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields below reach 16 bytes into the chunk; a longer one is accepted and its
            // extra bytes are ignored.
            if (size < 16 || size > available) return false;
            format.wFormatTag = read_u16(chunk + 8);
            format.nChannels = read_u16(chunk + 10);
            format.nSamplesPerSec = read_u32(chunk + 12);
            format.nAvgBytesPerSec = read_u32(chunk + 16);
            format.nBlockAlign = read_u16(chunk + 20);
            format.wBitsPerSample = read_u16(chunk + 22);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            // The walk ends at the first data chunk, so "fmt " has to come before it.
            data_size = size < available ? size : available;
            break;
        }
        if (size > available) break;
        // A 16-byte "fmt " chunk at 12 puts the next one at 12 + 8 + 16 = 36; a 5-byte chunk there
        // leads to 36 + 8 + 5 + 1 = 50.
        pos += 8 + size + (size & 1);  // chunks are padded to even sizes
    }
    if (!have_format || data == nullptr || !pcm_format_valid(format)) return false;
    // With 4-byte blocks, 1003 bytes become 1000.
    data_size -= data_size % format.nBlockAlign;
    try {
        out->format = format;
        out->data.assign(data, data + data_size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool WavWriter::open(const std::string& path, const WaveFormat& format) {
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    WavHeader h{};
    std::memcpy(h.riff_id, "RIFF", 4);
    h.riff_size = 36;
    std::memcpy(h.wave_id, "WAVE", 4);
    std::memcpy(h.fmt_id, "fmt ", 4);
    h.fmt_size = 16;
    h.format_tag = format.wFormatTag;
    h.channels = format.nChannels;
    h.sample_rate = format.nSamplesPerSec;
    h.byte_rate = format.nAvgBytesPerSec;
    h.block_align = format.nBlockAlign;
    h.bits_per_sample = format.wBitsPerSample;
    std::memcpy(h.data_id, "data", 4);
    h.data_size = 0;
    data_bytes_ = 0;
    since_update_ = 0;
    header_interval_ = format.nAvgBytesPerSec;  // about once a second
    if (std::fwrite(&h, sizeof h, 1, file_) != 1) {
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

bool WavWriter::write(const uint8_t* data, std::size_t bytes) {
    if (file_ == nullptr) return false;
    // At most 4294967251 data bytes, so that riff_size, which is 36 more, cannot wrap in 32 bits.
    constexpr uint32_t limit = std::numeric_limits<uint32_t>::max() - sizeof(WavHeader);
    const std::size_t room = limit - data_bytes_;
    const std::size_t n = bytes < room ? bytes : room;
    if (n != 0 && std::fwrite(data, 1, n, file_) != n) return false;
    data_bytes_ += static_cast<uint32_t>(n);
    since_update_ += static_cast<uint32_t>(n);
    if (since_update_ >= header_interval_) {
        since_update_ = 0;
        if (!update_header()) return false;
    }
    // Also false when the end was dropped, though the part that fitted has been written.
    return n == bytes;
}

bool WavWriter::close() {
    if (file_ == nullptr) return true;
    const bool ok = update_header();
    const bool closed = std::fclose(file_) == 0;
    // Cleared even after a failure, so a second close or the destructor does nothing more.
    file_ = nullptr;
    return ok && closed;
}

bool WavWriter::update_header() {
    const uint32_t riff_size = data_bytes_ + 36;
    const uint32_t data_size = data_bytes_;
    bool ok =
        std::fseek(file_, offsetof(WavHeader, riff_size), SEEK_SET) == 0 && std::fwrite(&riff_size, 4, 1, file_) == 1 &&
        std::fseek(file_, offsetof(WavHeader, data_size), SEEK_SET) == 0 && std::fwrite(&data_size, 4, 1, file_) == 1;
    // Goes back to the end even if a patch failed, since the next write must append and not land
    // in the header.
    ok = std::fseek(file_, 0, SEEK_END) == 0 && ok;
    return std::fflush(file_) == 0 && ok;
}

}  // namespace zv::sound
