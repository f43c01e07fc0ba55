// WAV files: what the writer produces and what the reader accepts.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sound_fixture.h"
#include "wav_file.h"

namespace zv::sound::testing {
namespace {

// The process id keeps test processes that run at the same time apart, and `name` keeps apart the
// tests within one process. This only builds the name; a test that creates the file also removes
// it.
std::string temp_path(const char* name) {
    return ::testing::TempDir() + "zv_sound_" + std::to_string(::getpid()) + "_" + name;
}

// RIFF stores numbers low byte first, and shifting gives that order on any host: 8000 (0x1F40)
// becomes 40 1F 00 00.
void put_u32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put_u16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
// Takes exactly four characters and no terminator, so `id` must hold at least four; that is why
// "fmt " carries its trailing space.
void put_id(std::vector<uint8_t>& v, const char* id) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(id[i]));
}

// Appends 24 bytes, an 8-byte chunk header and 16 bytes of body. `align` is taken as given, not
// worked out from channels and bits, so that a test can make the two disagree. In the file it
// comes before `bits`, the reverse of the parameter order.
void put_fmt(std::vector<uint8_t>& v, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align) {
    put_id(v, "fmt ");
    put_u32(v, 16);
    put_u16(v, tag);
    put_u16(v, channels);
    put_u32(v, rate);
    put_u32(v, rate * align);
    put_u16(v, align);
    put_u16(v, bits);
}

// A RIFF/WAVE file from its chunks; riff size is not checked by the reader.
std::vector<uint8_t> riff(const std::vector<uint8_t>& chunks) {
    std::vector<uint8_t> v;
    put_id(v, "RIFF");
    // The RIFF size counts what follows the size field: the four bytes of "WAVE" and the chunks.
    put_u32(v, static_cast<uint32_t>(chunks.size() + 4));
    put_id(v, "WAVE");
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}

// Returns void because the ASSERT macros need it. A failed one leaves this function only: the test
// is marked as failed, but the caller carries on.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Opening with "wb" has already left an empty file, which is all an empty vector needs; its
    // data() may be null.
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

// A file that cannot be opened gives the same empty vector as an empty file, so callers check the
// size.
std::vector<uint8_t> read_whole(const std::string& path) {
    std::vector<uint8_t> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    // An int, not a byte, so that a 0xFF in the file stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

TEST(WavFile, WriterProducesACanonicalFileThatReadsBack) {
    const std::string path = temp_path("roundtrip.wav");
    const std::vector<uint8_t> data = ramp_bytes(3202);
    {
        WavWriter w;
        ASSERT_TRUE(w.open(path, engine_format));
        ASSERT_TRUE(w.write(data.data(), 1000));
        // The data goes in as 1000 and then 2202 bytes, so the sizes checked below must be the sum
        // of both writes.
        ASSERT_TRUE(w.write(data.data() + 1000, data.size() - 1000));
        EXPECT_EQ(w.data_bytes(), data.size());
        ASSERT_TRUE(w.close());
    }
    const std::vector<uint8_t> file = read_whole(path);
    // The 44 bytes are 12 of RIFF header, 24 of format chunk and 8 of data chunk header, which
    // leaves no room for other chunks.
    ASSERT_EQ(file.size(), 44 + data.size());
    WavHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    EXPECT_EQ(std::memcmp(h.riff_id, "RIFF", 4), 0);
    // The whole file less the first 8 bytes: 44 - 8 = 36, so 3238 with this data.
    EXPECT_EQ(h.riff_size, 36 + data.size());
    EXPECT_EQ(std::memcmp(h.wave_id, "WAVE", 4), 0);
    EXPECT_EQ(h.fmt_size, 16u);
    EXPECT_EQ(h.format_tag, WAVE_FORMAT_PCM);
    EXPECT_EQ(h.channels, 1);
    EXPECT_EQ(h.sample_rate, 8000u);
    EXPECT_EQ(h.byte_rate, 16000u);
    EXPECT_EQ(h.block_align, 2);
    EXPECT_EQ(h.bits_per_sample, 16);
    EXPECT_EQ(h.data_size, data.size());

    WavClip clip;
    ASSERT_TRUE(wav_read(path, &clip));
    EXPECT_EQ(clip.format.nSamplesPerSec, 8000u);
    EXPECT_EQ(clip.format.nChannels, 1);
    EXPECT_EQ(clip.data, data);
    std::remove(path.c_str());
}

TEST(WavFile, HeaderIsKeptUpToDateWhileWriting) {
    const std::string path = temp_path("growing.wav");
    WavWriter w;
    ASSERT_TRUE(w.open(path, engine_format));
    const std::vector<uint8_t> second(16000, 0);  // one second: the update interval
    ASSERT_TRUE(w.write(second.data(), second.size()));
    // Not closed yet: the file reads as far as the last update.
    WavClip clip;
    // The read has to come before close(), otherwise it would not show that the sizes were already
    // right during writing.
    ASSERT_TRUE(wav_read(path, &clip));
    EXPECT_EQ(clip.data.size(), 16000u);
    ASSERT_TRUE(w.close());
    std::remove(path.c_str());
}

TEST(WavFile, WriterFailsForAPathThatCannotBeCreated) {
    WavWriter w;
    EXPECT_FALSE(w.open("/nonexistent-dir/zv/out.wav", engine_format));
    EXPECT_FALSE(w.is_open());
    const uint8_t b[2] = {};
    EXPECT_FALSE(w.write(b, 2));
}

TEST(WavFile, ReaderSkipsOtherChunksAndCutsShortData) {
    std::vector<uint8_t> chunks;
    put_id(chunks, "LIST");
    // The size field says 3 and does not count the pad byte. A reader that skipped only 3 bytes
    // would take the next chunk id one byte too early.
    put_u32(chunks, 3);  // odd: padded to 4
    chunks.insert(chunks.end(), {'a', 'b', 'c', 0});
    put_fmt(chunks, WAVE_FORMAT_PCM, 1, 8000, 16, 2);
    put_id(chunks, "data");
    put_u32(chunks, 1000);                                 // claims more than there is
    const std::vector<uint8_t> samples = ramp_bytes(301);  // and ends in half a sample
    chunks.insert(chunks.end(), samples.begin(), samples.end());
    const std::string path = temp_path("odd.wav");
    write_file(path, riff(chunks));
    WavClip clip;
    ASSERT_TRUE(wav_read(path, &clip));
    // Two cuts: from the claimed 1000 bytes to the 301 present, then to 300, a whole number of
    // 2-byte samples.
    EXPECT_EQ(clip.data, std::vector<uint8_t>(samples.begin(), samples.begin() + 300));
    std::remove(path.c_str());
}

TEST(WavFile, ReaderRejectsWhatIsNotAPcmWaveFile) {
    std::vector<uint8_t> fmt_pcm;
    put_fmt(fmt_pcm, WAVE_FORMAT_PCM, 1, 8000, 16, 2);
    std::vector<uint8_t> fmt_float;
    // The block align of 4 fits one 32-bit channel, so this chunk is consistent in itself and
    // differs in its sample format.
    put_fmt(fmt_float, 3, 1, 8000, 32, 4);
    std::vector<uint8_t> fmt_bad_align;
    // One channel of 16 bits takes 2 bytes per frame, so 3 contradicts the other fields.
    put_fmt(fmt_bad_align, WAVE_FORMAT_PCM, 1, 8000, 16, 3);
    std::vector<uint8_t> data;
    put_id(data, "data");
    put_u32(data, 4);
    put_u32(data, 0x00010001);
    // `a` is taken by value and extended as a copy, so the pieces stay unchanged for the next
    // case.
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<uint8_t> not_riff = riff(join(fmt_pcm, data));
    not_riff[0] = 'X';
    std::vector<uint8_t> short_fmt;
    put_id(short_fmt, "fmt ");
    // Only 8 bytes of body: the first word is read as tag 1 and channel count 1, then comes the
    // rate, and the fields from the byte rate on are absent.
    put_u32(short_fmt, 8);
    put_u32(short_fmt, 0x00010001);
    put_u32(short_fmt, 8000);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not RIFF", not_riff},
        {"no format chunk", riff(data)},
        {"no data chunk", riff(fmt_pcm)},
        {"data before format", riff(join(data, fmt_pcm))},
        {"float samples", riff(join(fmt_float, data))},
        {"inconsistent block align", riff(join(fmt_bad_align, data))},
        {"format chunk too short", riff(join(short_fmt, data))},
    };
    const std::string path = temp_path("bad.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One path serves all cases, since "wb" truncates and nothing of a longer earlier case
        // remains.
        write_file(path, c.bytes);
        WavClip clip;
        EXPECT_FALSE(wav_read(path, &clip));
    }
    std::remove(path.c_str());
    WavClip clip;
    EXPECT_FALSE(wav_read(temp_path("missing.wav"), &clip));
    // The good combination passes, so the cases above fail for their own reason.
    write_file(path, riff(join(fmt_pcm, data)));
    EXPECT_TRUE(wav_read(path, &clip));
    EXPECT_EQ(clip.data.size(), 4u);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zv::sound::testing
