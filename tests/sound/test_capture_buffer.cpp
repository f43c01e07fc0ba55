// Capture buffers: creation, interfaces, start/stop and data landing at the
// capture cursor, on the manual backend.
#include <cstring>

#include "sound_fixture.h"

namespace zv::sound::testing {
namespace {

class CaptureBufferTest : public SoundTest {};

// Two 16-bit channels take 4 bytes a frame and 32000 bytes a second, but the fields say 2 and
// 16000, so the format contradicts itself.
constexpr WaveFormat stereo_bad{WAVE_FORMAT_PCM, 2, 8000, 16000, 2, 16, 0};

TEST_F(CaptureBufferTest, CreateCaptureBufferChecksTheDescriptor) {
    struct Case {
        const char* name;
        CaptureBufferDesc desc;
        int32_t expected;
    };
    static const uint8_t fx_bytes[4] = {};
    // Gives the effects row a non-null pointer to go with its count of 1, so the refusal cannot be
    // put down to a missing pointer.
    const auto* fx = reinterpret_cast<const CaptureEffectDesc*>(fx_bytes);
    // The first two rows are accepted; each of the others spoils one aspect of the engine's
    // descriptor. The 641 bytes of the last row are not a multiple of the 2-byte frame.
    const Case cases[] = {
        {"engine capture", capture_desc(), SND_OK},
        {"native dwSize", {sizeof(CaptureBufferDesc), 0, capture_bytes, 0, &engine_format, 0, nullptr}, SND_OK},
        {"dwSize of a play descriptor",
         {BUFFERDESC_SIZE, 0, capture_bytes, 0, &engine_format, 0, nullptr},
         SNDERR_INVALIDPARAM},
        {"dwReserved set",
         {CAPTUREBUFFERDESC_SIZE, 0, capture_bytes, 2, &engine_format, 0, nullptr},
         SNDERR_INVALIDPARAM},
        {"effects", {CAPTUREBUFFERDESC_SIZE, 0, capture_bytes, 0, &engine_format, 1, fx}, SNDERR_INVALIDPARAM},
        {"no format", capture_desc(capture_bytes, nullptr), SNDERR_INVALIDPARAM},
        {"inconsistent format", capture_desc(capture_bytes, &stereo_bad), SNDERR_BADFORMAT},
        {"no bytes", capture_desc(0), SNDERR_INVALIDPARAM},
        {"half a sample", capture_desc(641), SNDERR_INVALIDPARAM},
    };
    ASSERT_EQ(sound_capture_create(&capture), SND_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted for each case, so an object left behind by a failed creation is tied to its row.
        const std::size_t live = control::live_objects();
        // Starts as a non-null address that is no buffer, so the null check in the failing rows
        // proves that the call cleared its output.
        SoundCaptureBuffer* b = reinterpret_cast<SoundCaptureBuffer*>(&capture);
        EXPECT_EQ(capture->CreateCaptureBuffer(&c.desc, &b), c.expected);
        if (c.expected == SND_OK) {
            ASSERT_NE(b, nullptr);
            // Release returns the references left, so 0 means the creation handed out exactly one.
            EXPECT_EQ(b->Release(), 0);
        } else {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(control::live_objects(), live);
        }
    }
    SoundCaptureBuffer* b = nullptr;
    EXPECT_EQ(capture->CreateCaptureBuffer(nullptr, &b), SNDERR_INVALIDPARAM);
    EXPECT_EQ(sound_capture_create(nullptr), SNDERR_INVALIDPARAM);
    release_all();
}

TEST_F(CaptureBufferTest, CaptureBuffer8IsAnotherReferenceToTheSameBuffer) {
    ASSERT_EQ(sound_capture_create(&capture), SND_OK);
    const CaptureBufferDesc d = capture_desc();
    SoundCaptureBuffer* first = nullptr;
    ASSERT_EQ(capture->CreateCaptureBuffer(&d, &first), SND_OK);
    void* p = nullptr;
    ASSERT_EQ(first->QueryInterface(IID_SoundCaptureBuffer8, &p), SND_OK);
    auto* cb8 = static_cast<SoundCaptureBuffer*>(p);
    EXPECT_EQ(cb8, first);
    id = control::current_capture_buffer();
    EXPECT_EQ(info().refs, 2);
    EXPECT_EQ(first->Release(), 1);  // the engine keeps only the 8 interface
    ASSERT_EQ(cb8->QueryInterface(IID_SoundNotify, &p), SND_OK);
    auto* notify = static_cast<SoundNotify*>(p);
    // The notify interface shares the buffer's count: it was 1 after first was released and is 2
    // again now.
    EXPECT_EQ(info().refs, 2);
    EXPECT_EQ(cb8->QueryInterface(GUID_NULL, &p), SNDERR_NOINTERFACE);
    // p still held the notify pointer before this query, so null shows that a failed query clears
    // its output.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(notify->Release(), 1);
    EXPECT_EQ(cb8->Release(), 0);
    EXPECT_FALSE(control::buffer_info(id, nullptr)) << "gone with its last reference";
    EXPECT_EQ(capture->Release(), 0);
    capture = nullptr;
}

TEST_F(CaptureBufferTest, StoppedBufferTakesNoData) {
    open_capture();
    const std::vector<uint8_t> data = ramp_bytes(block);
    // The buffer was never started, so it takes 0 bytes, its content stays zero and its cursor
    // does not move.
    EXPECT_EQ(control::advance_capture(id, data.data(), block), 0);
    std::vector<uint8_t> content(capture_bytes);
    ASSERT_TRUE(control::read_buffer(id, 0, capture_bytes, content.data()));
    EXPECT_EQ(content, std::vector<uint8_t>(capture_bytes, 0));
    EXPECT_EQ(info().cursor, 0u);
    release_all();
}

TEST_F(CaptureBufferTest, DataLandsAtTheCaptureCursorAndWraps) {
    open_capture();
    ASSERT_EQ(capture_buffer->Start(SNDCBSTART_LOOPING), SND_OK);
    uint32_t status = 0;
    ASSERT_EQ(capture_buffer->GetStatus(&status), SND_OK);
    EXPECT_EQ(status, SNDCBSTATUS_CAPTURING | SNDCBSTATUS_LOOPING);
    // Blocks 0..39, then block 0 again with new data.
    for (uint32_t b = 0; b <= 40; ++b) {
        // Blocks 0 and 40 land in the same place with seeds 0 and 280, so old and new data there
        // can be told apart.
        const std::vector<uint8_t> data = ramp_bytes(block, b * 7);
        ASSERT_EQ(control::advance_capture(id, data.data(), block), block);
    }
    // Preset to 1, which neither may keep. The 41 blocks make 26240 bytes; less the 25600 of the
    // buffer, that puts the cursor at 640.
    uint32_t cursor = 1;
    uint32_t read = 1;
    ASSERT_EQ(capture_buffer->GetCurrentPosition(&cursor, &read), SND_OK);
    EXPECT_EQ(cursor, 640u);
    EXPECT_EQ(read, 640u);
    for (uint32_t b : {0u, 1u, 5u, 39u}) {
        SCOPED_TRACE(b);
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t len1 = 0;
        uint32_t len2 = 0;
        ASSERT_EQ(capture_buffer->Lock(b * block, block, &p1, &len1, &p2, &len2, 0), SND_OK);
        ASSERT_EQ(len1, block);
        EXPECT_EQ(len2, 0u);
        // Block 0 must hold the data of round 40, while the others keep their first pass, for
        // example block 5 with seed 35.
        const std::vector<uint8_t> want = ramp_bytes(block, (b == 0 ? 40 : b) * 7);
        EXPECT_EQ(std::memcmp(p1, want.data(), block), 0);
        ASSERT_EQ(capture_buffer->Unlock(p1, len1, p2, len2), SND_OK);
    }
    ASSERT_EQ(capture_buffer->Stop(), SND_OK);
    ASSERT_EQ(capture_buffer->GetStatus(&status), SND_OK);
    EXPECT_EQ(status, 0u);
    release_all();
}

TEST_F(CaptureBufferTest, OneShotCaptureStopsAtTheEnd) {
    open_capture(6400);
    ASSERT_EQ(capture_buffer->Start(0), SND_OK);
    const std::vector<uint8_t> data = ramp_bytes(8000);
    // Offers 8000 bytes to a 6400-byte buffer. Without the looping flag the other 1600 are not
    // taken and the capture stops by itself.
    EXPECT_EQ(control::advance_capture(id, data.data(), 8000), 6400);
    EXPECT_FALSE(info().running);
    std::vector<uint8_t> content(6400);
    ASSERT_TRUE(control::read_buffer(id, 0, 6400, content.data()));
    // Had the data wrapped, the first 1600 bytes would hold the tail of the input instead of its
    // start.
    EXPECT_EQ(content, std::vector<uint8_t>(data.begin(), data.begin() + 6400));
    release_all();
}

TEST_F(CaptureBufferTest, WritingIntoALockedCaptureRegionChangesNothing) {
    open_capture();
    const std::vector<uint8_t> data = ramp_bytes(block);
    // Puts known, non-zero samples in place, so the comparison at the end is not one against
    // silence.
    ASSERT_TRUE(control::write_buffer(id, 0, block, data.data()));
    void* p1 = nullptr;
    uint32_t len1 = 0;
    // The region ends well before the end of the buffer, so there is no second piece and null is
    // passed for it.
    ASSERT_EQ(capture_buffer->Lock(0, block, &p1, &len1, nullptr, nullptr, 0), SND_OK);
    // Overwrites the memory that Lock handed out. After Unlock the buffer must still hold the old
    // samples, so a caller cannot alter captured data this way.
    std::memset(p1, 0x55, len1);
    ASSERT_EQ(capture_buffer->Unlock(p1, len1, nullptr, 0), SND_OK);
    std::vector<uint8_t> content(block);
    ASSERT_TRUE(control::read_buffer(id, 0, block, content.data()));
    EXPECT_EQ(content, data);
    release_all();
}

TEST_F(CaptureBufferTest, CaptureLockPiecesAndFlags) {
    open_capture();
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t len1 = 0;
    uint32_t len2 = 0;
    // From 25000 there are 600 bytes to the end of the buffer, so the other 680 of the 1280 come
    // from its start as the second piece.
    ASSERT_EQ(capture_buffer->Lock(25000, 1280, &p1, &len1, &p2, &len2, 0), SND_OK);
    EXPECT_EQ(len1, 600u);
    EXPECT_EQ(len2, 680u);
    ASSERT_EQ(capture_buffer->Unlock(p1, len1, p2, len2), SND_OK);
    // The flag overrides the length of 1. Only the sum of the pieces is checked, not how they are
    // split.
    ASSERT_EQ(capture_buffer->Lock(640, 1, &p1, &len1, &p2, &len2, SNDCBLOCK_ENTIREBUFFER), SND_OK);
    EXPECT_EQ(len1 + len2, capture_bytes);
    ASSERT_EQ(capture_buffer->Unlock(p1, len1, p2, len2), SND_OK);
    EXPECT_EQ(capture_buffer->Lock(0, 640, &p1, &len1, &p2, &len2, 0x2), SNDERR_INVALIDPARAM);
    // An offset equal to the buffer size is already out of range and does not wrap to 0.
    EXPECT_EQ(capture_buffer->Lock(capture_bytes, 640, &p1, &len1, &p2, &len2, 0), SNDERR_INVALIDPARAM);
    EXPECT_EQ(capture_buffer->Start(0x2), SNDERR_INVALIDPARAM);
    // A refused Start must leave the buffer stopped.
    EXPECT_FALSE(info().running);
    release_all();
}

}  // namespace
}  // namespace zv::sound::testing
