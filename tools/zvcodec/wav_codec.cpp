#include "wav_codec.h"

#include "failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zv::tool {
namespace {

constexpr uint32_t rate = 8000;

void put(std::vector<uint8_t> &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_id(std::vector<uint8_t> &out, const char *id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

uint32_t le(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

std::vector<uint8_t> wav_codec_header(const WavCodec &codec, uint32_t data_bytes, uint32_t samples) {
    const bool ima = codec.format_tag == wav_tag_ima_adpcm;
    const uint32_t fmt_bytes = ima ? 20 : 18;  // every non-PCM fmt carries its extra size
    const uint32_t bytes_per_second =
        ima ? rate * codec.block_align / codec.samples_per_block : rate * codec.bits_per_sample / 8;
    const bool open = data_bytes == wav_open_length;
    const uint32_t padded = open ? 0 : data_bytes + (data_bytes & 1u);
    std::vector<uint8_t> h;
    put_id(h, "RIFF");
    put(h, open ? wav_open_length : 4 + (8 + fmt_bytes) + (8 + 4) + 8 + padded, 4);
    put_id(h, "WAVE");
    put_id(h, "fmt ");
    put(h, fmt_bytes, 4);
    put(h, codec.format_tag, 2);
    put(h, 1, 2);  // mono
    put(h, rate, 4);
    put(h, bytes_per_second, 4);
    put(h, codec.block_align, 2);
    put(h, codec.bits_per_sample, 2);
    put(h, ima ? 2 : 0, 2);
    if (ima) put(h, codec.samples_per_block, 2);
    put_id(h, "fact");
    put(h, 4, 4);
    put(h, samples, 4);
    put_id(h, "data");
    put(h, data_bytes, 4);
    return h;
}

WavInput read_wav_codec_header(std::FILE *file, const std::string &path) {
    auto fail = [&](const std::string &why) { return Failure(strprintf("%s: %s", path.c_str(), why.c_str())); };
    auto read_exact = [&](uint8_t *to, size_t n) {
        if (std::fread(to, 1, n, file) != n) {
            if (std::ferror(file)) throw Failure(strprintf("cannot read %s: %s", path.c_str(), std::strerror(errno)));
            return false;
        }
        return true;
    };
    uint8_t riff[12];
    if (!read_exact(riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        throw fail("not a WAV file (no RIFF WAVE header)");
    WavInput in;
    bool have_fmt = false;
    unsigned long long offset = 12;
    for (;;) {
        uint8_t head[8];
        if (!read_exact(head, sizeof head)) throw fail("a WAV file without a data chunk");
        offset += 8;
        const uint32_t size = le(head + 4, 4);
        if (std::memcmp(head, "data", 4) == 0) {
            if (!have_fmt) throw fail("a WAV file whose data comes before its fmt chunk");
            in.data_offset = offset;
            in.data_bytes = size == wav_open_length ? ~0ull : size;
            return in;
        }
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (size < 16 || size > 1024) throw fail(strprintf("a WAV fmt chunk of %u bytes", size));
            uint8_t fmt[1024];
            if (!read_exact(fmt, size)) throw fail("a WAV file cut off in its fmt chunk");
            in.format_tag = static_cast<uint16_t>(le(fmt, 2));
            in.channels = static_cast<uint16_t>(le(fmt + 2, 2));
            in.rate = le(fmt + 4, 4);
            in.block_align = static_cast<uint16_t>(le(fmt + 12, 2));
            in.bits_per_sample = static_cast<uint16_t>(le(fmt + 14, 2));
            have_fmt = true;
            if (size & 1u && !read_exact(fmt, 1)) throw fail("a WAV file cut off in its fmt chunk");
            offset += size + (size & 1u);
            continue;
        }
        // Chunks of no concern here (fact, LIST ...), skipped with their pad byte.
        const long skip = static_cast<long>(size) + static_cast<long>(size & 1u);
        if (std::fseek(file, skip, SEEK_CUR) != 0) {
            uint8_t sink[4096];
            for (long left = skip; left > 0; left -= static_cast<long>(sizeof sink))
                if (!read_exact(sink, std::min<size_t>(sizeof sink, static_cast<size_t>(left))))
                    throw fail("a WAV file cut off in a chunk");
        }
        offset += static_cast<unsigned long long>(skip);
    }
}

std::string wav_tag_name(uint16_t tag) {
    const char *name = tag == 1                    ? "PCM"
                       : tag == 3                  ? "floating point"
                       : tag == wav_tag_alaw       ? "A-law"
                       : tag == wav_tag_mulaw      ? "mu-law"
                       : tag == wav_tag_ima_adpcm  ? "IMA ADPCM"
                       : tag == wav_tag_g726       ? "G.726"
                       : tag == wav_tag_g726_other ? "G.726"
                       : tag == 0xFFFE             ? "extensible"
                                                   : "unknown";
    return strprintf("%s (format tag 0x%X)", name, tag);
}

}  // namespace zv::tool
