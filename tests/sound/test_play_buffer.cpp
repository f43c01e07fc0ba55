// Play buffers: creation, locked pieces, play/stop/position, controls, the
// primary buffer and lost buffers, on the manual backend.
#include <cstring>

#include "sound_fixture.h"

namespace zv::sound::testing {
namespace {

using control::Op;

// Exercises play buffers by driving the public sound interface and then checking the result
// through a second, independent view: the control functions, which read and write buffer contents,
// report state and move time forward. A test opens a buffer, acts on it through `buffer`, and
// compares return codes, cursors and bytes with what `info()`, `control::read_buffer` and
// `control::advance` report. Time stands still between calls to `advance`, so byte counts can be
// compared exactly. The fixture's `sound`, `buffer` and `id` are shared by the steps of a test,
// and `release_all` has to run before another `open_play` in the same test.
class PlayBufferTest : public SoundTest {};

struct CreateCase {
    const char* name;
    BufferDesc desc;
    int32_t expected;
};

// Well-formed in itself: one channel of 32 bits gives 4 bytes per frame, and 8000 frames give
// 32000 bytes per second. The format tag alone makes it unacceptable, so a BADFORMAT result can be
// put down to the tag.
constexpr WaveFormat float_format{3, 1, 8000, 32000, 4, 32, 0};
// One channel of 16 bits needs a block align of 2, but this says 4. The byte rate of 16000 still
// fits the true frame size, which leaves the alignment as the field that must be caught.
constexpr WaveFormat bad_align_format{WAVE_FORMAT_PCM, 1, 8000, 16000, 4, 16, 0};

// Runs each descriptor through creation against one device, so a refused descriptor must also
// leave the device usable for the next case. The odd size of 641 bytes fails because a 16-bit mono
// frame takes 2 bytes, leaving half a sample over.
TEST_F(PlayBufferTest, CreateSoundBufferChecksTheDescriptor) {
    const CreateCase cases[] = {
        {"engine secondary", play_desc(), SND_OK},
        {"primary", primary_desc(), SND_OK},
        {"native dwSize", {sizeof(BufferDesc), engine_play_flags, play_bytes, 0, &engine_format, GUID_NULL}, SND_OK},
        {"dwSize 0", {0, engine_play_flags, play_bytes, 0, &engine_format, GUID_NULL}, SNDERR_INVALIDPARAM},
        {"dwReserved set", {BUFFERDESC_SIZE, 0, play_bytes, 1, &engine_format, GUID_NULL}, SNDERR_INVALIDPARAM},
        {"primary with bytes",
         {BUFFERDESC_SIZE, SNDBCAPS_PRIMARYBUFFER, 640, 0, nullptr, GUID_NULL},
         SNDERR_INVALIDPARAM},
        {"primary with format",
         {BUFFERDESC_SIZE, SNDBCAPS_PRIMARYBUFFER, 0, 0, &engine_format, GUID_NULL},
         SNDERR_INVALIDPARAM},
        {"no format", play_desc(engine_play_flags, play_bytes, nullptr), SNDERR_INVALIDPARAM},
        {"not PCM", play_desc(engine_play_flags, play_bytes, &float_format), SNDERR_BADFORMAT},
        {"block align wrong", play_desc(engine_play_flags, play_bytes, &bad_align_format), SNDERR_BADFORMAT},
        {"no bytes", play_desc(engine_play_flags, 0), SNDERR_INVALIDPARAM},
        {"half a sample", play_desc(engine_play_flags, 641), SNDERR_INVALIDPARAM},
        {"too large", play_desc(engine_play_flags, SNDBSIZE_MAX + 1), SNDERR_INVALIDPARAM},
    };
    ASSERT_EQ(sound_create(&sound), SND_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted afresh for each case, so that a refused creation which leaves a half-built
        // object behind shows up under the name of its own case.
        const std::size_t live = control::live_objects();
        SoundBuffer* b = reinterpret_cast<SoundBuffer*>(&sound);  // must be overwritten
        EXPECT_EQ(sound->CreateSoundBuffer(&c.desc, &b), c.expected);
        if (c.expected == SND_OK) {
            ASSERT_NE(b, nullptr);
            // A count of 0 proves that the caller held the sole reference. It also means that the
            // primary buffer from one case is gone before the next case begins.
            EXPECT_EQ(b->Release(), 0);
        } else {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(control::live_objects(), live);
        }
    }
    SoundBuffer* b = nullptr;
    // A missing descriptor and a missing place for the result are parameter errors of their own,
    // and are reported as a code rather than by a crash.
    EXPECT_EQ(sound->CreateSoundBuffer(nullptr, &b), SNDERR_INVALIDPARAM);
    const BufferDesc d = play_desc();
    EXPECT_EQ(sound->CreateSoundBuffer(&d, nullptr), SNDERR_INVALIDPARAM);
    EXPECT_EQ(sound_create(nullptr), SNDERR_INVALIDPARAM);
    release_all();
}

// Fixes the starting state the other tests build on: stopped, cursor at 0, the rate taken from the
// format and the contents all zero.
TEST_F(PlayBufferTest, NewBufferIsSilentAndStopped) {
    open_play();
    const control::BufferInfo i = info();
    EXPECT_EQ(i.kind, control::BufferKind::secondary);
    EXPECT_EQ(i.bytes, play_bytes);
    EXPECT_EQ(i.flags, engine_play_flags);
    EXPECT_FALSE(i.running);
    EXPECT_EQ(i.cursor, 0u);
    EXPECT_EQ(i.frequency, 8000u);
    EXPECT_STREQ(i.backend, "manual");
    // Prefilled with 0xAA so that the zeros compared below must have come from the buffer, not
    // from the vector's own initial value.
    std::vector<uint8_t> content(play_bytes, 0xAA);
    ASSERT_TRUE(control::read_buffer(id, 0, play_bytes, content.data()));
    EXPECT_EQ(content, std::vector<uint8_t>(play_bytes, 0));
    // Starts at a value that is not a valid result here, so a GetStatus that succeeds without
    // storing anything is noticed.
    uint32_t status = 99;
    EXPECT_EQ(buffer->GetStatus(&status), SND_OK);
    EXPECT_EQ(status, 0u);
    release_all();
}

// One lock request and the split it should give. `len2` is 0 both when the region does not wrap
// and when no second piece is asked for; `want_second` tells the two apart.
struct PieceCase {
    uint32_t offset;
    uint32_t bytes;
    bool want_second;
    uint32_t len1;
    uint32_t len2;
};

TEST_F(PlayBufferTest, LockReturnsTheRegionInOneOrTwoPieces) {
    // A region splits where it crosses the end of the 64000-byte buffer. At offset 63680 a request
    // for 640 bytes has 320 left before the end, so the other 320 start again at offset 0. At
    // offset 100 a request for the full size gives 63900 and then 100.
    const PieceCase cases[] = {
        {0, 640, true, 640, 0},        // block 0
        {23680, 640, true, 640, 0},    // block 37
        {63360, 640, true, 640, 0},    // last block: ends at the end, no wrap
        {63680, 640, true, 320, 320},  // wraps
        {100, play_bytes, true, 63900, 100},
        {0, play_bytes, true, play_bytes, 0},
        {63680, 640, false, 320, 0},  // no second piece asked: stops at the end
    };
    open_play();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " bytes " << c.bytes);
        void* p1 = nullptr;
        void* p2 = nullptr;
        // Both lengths start at 1 because 0 is a legal answer for the second one, and Lock has to
        // store it rather than leave the variable alone.
        uint32_t len1 = 1;
        uint32_t len2 = 1;
        // The second pointer and its length are passed or left out together. Leaving both out is
        // allowed and shortens the lock to what fits before the end.
        ASSERT_EQ(buffer->Lock(c.offset, c.bytes, &p1, &len1, c.want_second ? &p2 : nullptr,
                               c.want_second ? &len2 : nullptr, 0),
                  SND_OK);
        ASSERT_NE(p1, nullptr);
        EXPECT_EQ(len1, c.len1);
        if (c.want_second) {
            EXPECT_EQ(len2, c.len2);
            // An empty second piece must come with a null pointer and a non-empty one with a real
            // pointer, so callers may test either.
            EXPECT_EQ(p2 == nullptr, c.len2 == 0);
        }
        // Fill the pieces and see the bytes land where the region says.
        const std::vector<uint8_t> pattern = ramp_bytes(len1 + (c.want_second ? len2 : 0), c.offset);
        std::memcpy(p1, pattern.data(), len1);
        if (c.want_second && len2 != 0) std::memcpy(p2, pattern.data() + len1, len2);
        // When no second piece was asked for, p2 is still null and its length is given as 0, which
        // is the form Unlock takes for a single piece.
        ASSERT_EQ(buffer->Unlock(p1, len1, p2, c.want_second ? len2 : 0), SND_OK);
        std::vector<uint8_t> back(pattern.size());
        // The read starts at the region's offset and may run past the end, as with 63680 + 640. It
        // therefore has to wrap as Lock does, which lets both pieces be compared as one run of
        // bytes.
        ASSERT_TRUE(control::read_buffer(id, c.offset, static_cast<uint32_t>(back.size()), back.data()));
        EXPECT_EQ(back, pattern);
    }
    EXPECT_EQ(info().locks_open, 0u);
    release_all();
}

// A failed Lock must null the pointers and zero the lengths, so a caller that ignores the code
// finds nothing to write to. Sizes in the table are whole samples, as in play_bytes + 2, so that
// the range is the sole thing wrong.
TEST_F(PlayBufferTest, LockRejectsBadArgumentsAndClearsThePieces) {
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t bytes;
        uint32_t flags;
    };
    const Case cases[] = {
        {"offset at the end", play_bytes, 640, 0},
        {"no bytes", 0, 0, 0},
        {"more than the buffer", 0, play_bytes + 2, 0},
        {"unknown flag", 0, 640, 0x4},
    };
    open_play();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Non-null pointers and lengths of 7 stand in for leftovers of an earlier lock; each of
        // them must be cleared by the failure.
        void* p1 = &sound;
        void* p2 = &sound;
        uint32_t len1 = 7;
        uint32_t len2 = 7;
        EXPECT_EQ(buffer->Lock(c.offset, c.bytes, &p1, &len1, &p2, &len2, c.flags), SNDERR_INVALIDPARAM);
        EXPECT_EQ(p1, nullptr);
        EXPECT_EQ(len1, 0u);
        EXPECT_EQ(p2, nullptr);
        EXPECT_EQ(len2, 0u);
    }
    uint32_t len1 = 0;
    void* p1 = nullptr;
    void* p2 = nullptr;
    // The first pointer and length are both required. The second pair is optional, but as a pair:
    // a pointer without its length is refused.
    EXPECT_EQ(buffer->Lock(0, 640, nullptr, &len1, nullptr, nullptr, 0), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 640, &p1, nullptr, nullptr, nullptr, 0), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 640, &p1, &len1, &p2, nullptr, 0), SNDERR_INVALIDPARAM);
    EXPECT_EQ(info().locks_open, 0u);
    release_all();
}

// A lock hands out memory that is apart from what is played. Writing to it changes nothing until
// Unlock copies the reported bytes across, so a half-written block cannot be heard.
TEST_F(PlayBufferTest, WrittenBytesReachTheBufferAtUnlockOnly) {
    open_play();
    const std::vector<uint8_t> old = ramp_bytes(block, 5);
    ASSERT_TRUE(control::write_buffer(id, 1280, block, old.data()));
    void* p1 = nullptr;
    uint32_t len1 = 0;
    ASSERT_EQ(buffer->Lock(1280, block, &p1, &len1, nullptr, nullptr, 0), SND_OK);
    // The lock shows what the buffer holds.
    EXPECT_EQ(std::memcmp(p1, old.data(), block), 0);
    std::memset(p1, 0x11, block);
    std::vector<uint8_t> seen(block);
    ASSERT_TRUE(control::read_buffer(id, 1280, block, seen.data()));
    EXPECT_EQ(seen, old) << "locked bytes are not played before Unlock";
    // Only the bytes reported written are taken.
    ASSERT_EQ(buffer->Unlock(p1, 100, nullptr, 0), SND_OK);
    ASSERT_TRUE(control::read_buffer(id, 1280, block, seen.data()));
    std::vector<uint8_t> want = old;
    std::memset(want.data(), 0x11, 100);
    EXPECT_EQ(seen, want);
    release_all();
}

// Unlock matches its arguments against the open lock: both pointers must be the ones handed out,
// and neither length may exceed its piece. The lock at 63680 wraps, so there are two pieces of 320
// bytes to get wrong separately.
TEST_F(PlayBufferTest, UnlockAcceptsOnlyWhatLockReturned) {
    open_play();
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t len1 = 0;
    uint32_t len2 = 0;
    ASSERT_EQ(buffer->Lock(63680, 640, &p1, &len1, &p2, &len2, 0), SND_OK);
    uint8_t elsewhere[16];
    EXPECT_EQ(buffer->Unlock(nullptr, 0, nullptr, 0), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Unlock(elsewhere, 16, nullptr, 0), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Unlock(p1, len1 + 2, p2, len2), SNDERR_INVALIDPARAM);
    // The array holds 16 bytes while len2 is 320, so the pointer has to be refused before anything
    // is copied from it.
    EXPECT_EQ(buffer->Unlock(p1, len1, elsewhere, len2), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Unlock(p1, len1, p2, len2 + 2), SNDERR_INVALIDPARAM);
    // None of the refused calls may close the lock. If one did, the correct Unlock that follows
    // would find nothing to match.
    EXPECT_EQ(info().locks_open, 1u);
    EXPECT_EQ(buffer->Unlock(p1, len1, p2, len2), SND_OK);
    EXPECT_EQ(buffer->Unlock(p1, len1, p2, len2), SNDERR_INVALIDPARAM) << "unlocked twice";
    EXPECT_EQ(info().locks_open, 0u);
    release_all();
}

// Both flags override arguments. One replaces the offset with the write cursor, the other replaces
// the byte count with the buffer size.
TEST_F(PlayBufferTest, LockFlagsPickTheWriteCursorOrTheWholeBuffer) {
    open_play();
    ASSERT_EQ(buffer->SetCurrentPosition(6400), SND_OK);
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t len1 = 0;
    uint32_t len2 = 0;
    // Stopped: the write cursor is the play cursor.
    ASSERT_EQ(buffer->Lock(0, 640, &p1, &len1, &p2, &len2, SNDBLOCK_FROMWRITECURSOR), SND_OK);
    // Kept to compare with the pointer of the next lock. The subtraction below has a meaning
    // because locks at different offsets point into the same block of memory.
    const void* at_6400 = p1;
    EXPECT_EQ(len1, 640u);
    ASSERT_EQ(buffer->Unlock(p1, len1, p2, len2), SND_OK);
    ASSERT_EQ(buffer->Lock(0, 640, &p1, &len1, &p2, &len2, 0), SND_OK);
    EXPECT_EQ(static_cast<const uint8_t*>(at_6400) - static_cast<uint8_t*>(p1), 6400);
    ASSERT_EQ(buffer->Unlock(p1, len1, p2, len2), SND_OK);
    // The count of 1 is not even a whole sample, yet it passes because the flag makes it
    // irrelevant. The region still starts at 6400, so it splits into 57600 bytes up to the end and
    // 6400 from the start.
    ASSERT_EQ(buffer->Lock(6400, 1, &p1, &len1, &p2, &len2, SNDBLOCK_ENTIREBUFFER), SND_OK);
    EXPECT_EQ(len1 + len2, play_bytes);
    EXPECT_EQ(len1, play_bytes - 6400);
    ASSERT_EQ(buffer->Unlock(p1, len1, p2, len2), SND_OK);
    release_all();
}

// Output goes on while a buffer is stopped: `advance` delivers 3200 bytes of zeros but returns 0,
// since its result counts how far the cursor moved, not how much was put out. The buffer is filled
// first so that silence cannot come from empty contents.
TEST_F(PlayBufferTest, StoppedBufferPlaysSilenceAndKeepsItsCursor) {
    open_play();
    const std::vector<uint8_t> data = ramp_bytes(play_bytes);
    ASSERT_TRUE(control::write_buffer(id, 0, play_bytes, data.data()));
    std::vector<uint8_t> played;
    EXPECT_EQ(control::advance(id, 3200, &played), 0);
    EXPECT_EQ(played, std::vector<uint8_t>(3200, 0));
    EXPECT_EQ(info().cursor, 0u);
    EXPECT_EQ(info().bytes_moved, 0u);
    release_all();
}

// Starting at 60000 and advancing 8000 crosses the end: 4000 bytes come from the tail and 4000
// from the start, leaving the cursor at 68000 - 64000 = 4000. Stop has to keep that position,
// because the next Play takes no start offset.
TEST_F(PlayBufferTest, LoopingPlayWrapsAndStopFreezesTheCursor) {
    open_play();
    const std::vector<uint8_t> data = ramp_bytes(play_bytes);
    ASSERT_TRUE(control::write_buffer(id, 0, play_bytes, data.data()));
    ASSERT_EQ(buffer->SetCurrentPosition(60000), SND_OK);
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    uint32_t status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), SND_OK);
    EXPECT_EQ(status, SNDBSTATUS_PLAYING | SNDBSTATUS_LOOPING);

    std::vector<uint8_t> played;
    EXPECT_EQ(control::advance(id, 8000, &played), 8000);
    std::vector<uint8_t> want(data.begin() + 60000, data.end());
    want.insert(want.end(), data.begin(), data.begin() + 4000);
    EXPECT_EQ(played, want);
    uint32_t play = 1;
    uint32_t write = 1;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), SND_OK);
    EXPECT_EQ(play, 4000u);
    EXPECT_EQ(write, 4000u) << "the manual backend reads nothing ahead";
    // Either result may be left out, and leaving out both is still a success.
    EXPECT_EQ(buffer->GetCurrentPosition(nullptr, nullptr), SND_OK);

    ASSERT_EQ(buffer->Stop(), SND_OK);
    EXPECT_EQ(control::advance(id, 640), 0);
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), SND_OK);
    EXPECT_EQ(play, 4000u);
    // Play again goes on from where it stopped.
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    // Emptied first, so that the comparison covers the 640 bytes after the restart and nothing
    // from the earlier advance.
    played.clear();
    EXPECT_EQ(control::advance(id, 640, &played), 640);
    EXPECT_EQ(played, std::vector<uint8_t>(data.begin() + 4000, data.begin() + 4640));
    release_all();
}

// The last valid position is the last whole sample, 64000 - 2 = 63998. The size itself is out of
// range and is refused, not wrapped to 0, and the refusal leaves the cursor where it was.
TEST_F(PlayBufferTest, SetCurrentPositionMovesTheCursorWithinTheBuffer) {
    open_play();
    EXPECT_EQ(buffer->SetCurrentPosition(play_bytes - 2), SND_OK);
    EXPECT_EQ(info().cursor, play_bytes - 2);
    EXPECT_EQ(buffer->SetCurrentPosition(play_bytes), SNDERR_INVALIDPARAM);
    EXPECT_EQ(info().cursor, play_bytes - 2);
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    EXPECT_EQ(buffer->SetCurrentPosition(0), SND_OK) << "allowed while playing";
    EXPECT_EQ(info().cursor, 0u);
    EXPECT_TRUE(info().running);
    release_all();
}

// Without the looping flag, playback from 3200 in a 6400-byte buffer has 3200 bytes left. The
// cursor moves that far although 6400 were asked for, the buffer stops itself, and the output is
// still filled to the full 6400 bytes.
TEST_F(PlayBufferTest, OneShotPlayStopsAtTheEnd) {
    open_play(engine_play_flags, 6400);
    Events stop(1);
    SoundNotify* notify = play_notify();
    // This offset stands for the stop itself rather than a place in the buffer, so the event
    // reports the end without the test having to name a byte position.
    const PositionNotify at_stop{SNDBPN_OFFSETSTOP, stop[0]};
    ASSERT_EQ(notify->SetNotificationPositions(1, &at_stop), SND_OK);
    ASSERT_EQ(buffer->SetCurrentPosition(3200), SND_OK);
    ASSERT_EQ(buffer->Play(0, 0, 0), SND_OK);
    std::vector<uint8_t> played;
    EXPECT_EQ(control::advance(id, 6400, &played), 3200);
    EXPECT_FALSE(info().running);
    EXPECT_EQ(stop.take(), std::vector<std::size_t>{0});
    EXPECT_EQ(played.size(), 6400u);
    // The notify interface is a reference of its own, obtained separately from `buffer`, and is
    // given back before the rest is released.
    notify->Release();
    release_all();
}

// The first two arguments must be 0, and unknown flag bits are refused rather than ignored. The
// last check shows that no refused call started the buffer on the way.
TEST_F(PlayBufferTest, PlayChecksItsArguments) {
    open_play();
    EXPECT_EQ(buffer->Play(1, 0, SNDBPLAY_LOOPING), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Play(0, 1, SNDBPLAY_LOOPING), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Play(0, 0, 0x8), SNDERR_INVALIDPARAM);
    EXPECT_FALSE(info().running);
    release_all();
}

// A control works when its capability was asked for at creation. The first buffer covers the
// ranges; the second is made without the two capabilities and must refuse even values that are
// otherwise valid, for reading as well as for setting.
TEST_F(PlayBufferTest, FrequencyAndVolumeNeedTheirCapsAndRanges) {
    open_play();
    uint32_t f = 0;
    EXPECT_EQ(buffer->SetFrequency(11025), SND_OK);
    EXPECT_EQ(buffer->GetFrequency(&f), SND_OK);
    EXPECT_EQ(f, 11025u);
    // The special value is not stored as a rate: reading back gives 8000, the rate of the buffer's
    // format.
    EXPECT_EQ(buffer->SetFrequency(SNDBFREQUENCY_ORIGINAL), SND_OK);
    EXPECT_EQ(buffer->GetFrequency(&f), SND_OK);
    EXPECT_EQ(f, 8000u);
    EXPECT_EQ(buffer->SetFrequency(SNDBFREQUENCY_MIN - 1), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetFrequency(SNDBFREQUENCY_MAX + 1), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->GetFrequency(nullptr), SNDERR_INVALIDPARAM);
    int32_t v = 1;
    EXPECT_EQ(buffer->SetVolume(0), SND_OK);
    EXPECT_EQ(buffer->GetVolume(&v), SND_OK);
    EXPECT_EQ(v, 0);
    // 0 is full volume and the scale runs downwards from there, so any positive value would mean
    // amplification and is out of range.
    EXPECT_EQ(buffer->SetVolume(1), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetVolume(SNDBVOLUME_MIN - 1), SNDERR_INVALIDPARAM);
    release_all();

    open_play(SNDBCAPS_CTRLPOSITIONNOTIFY);
    EXPECT_EQ(buffer->SetFrequency(8000), SNDERR_CONTROLUNAVAIL);
    EXPECT_EQ(buffer->GetFrequency(&f), SNDERR_CONTROLUNAVAIL);
    EXPECT_EQ(buffer->SetVolume(0), SNDERR_CONTROLUNAVAIL);
    EXPECT_EQ(buffer->GetVolume(&v), SNDERR_CONTROLUNAVAIL);
    release_all();
}

TEST_F(PlayBufferTest, VolumeAttenuatesWhatIsPlayed) {
    struct Case {
        int32_t volume;
        int16_t out;  // of a sample of 10000
    };
    // Volume is in hundredths of a decibel, so the factor is 10^(v / 2000). -602 gives about 0.5
    // and turns 10000 into 5000; -2000 gives 0.1 and 1000. The minimum is treated as full silence.
    const Case cases[] = {{0, 10000}, {-602, 5000}, {-2000, 1000}, {SNDBVOLUME_MIN, 0}};
    open_play();
    const int16_t sample = 10000;
    std::vector<uint8_t> data(play_bytes);
    // Every sample is the same, so it does not matter which part of the buffer an advance has
    // reached: any change in the output comes from the volume.
    for (uint32_t i = 0; i < play_bytes; i += 2) std::memcpy(&data[i], &sample, 2);
    ASSERT_TRUE(control::write_buffer(id, 0, play_bytes, data.data()));
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        ASSERT_EQ(buffer->SetVolume(c.volume), SND_OK);
        std::vector<uint8_t> played;
        ASSERT_EQ(control::advance(id, 4, &played), 4);
        int16_t first;
        std::memcpy(&first, played.data(), 2);
        // The tolerance of 2 leaves room for rounding of the factor and of the product.
        EXPECT_NEAR(first, c.out, 2);
    }
    // The buffer itself keeps full scale.
    int16_t kept;
    // Attenuation belongs to the output path. If it were applied to the stored bytes, each pass of
    // a looping buffer would grow quieter.
    ASSERT_TRUE(control::read_buffer(id, 0, 2, &kept));
    EXPECT_EQ(kept, sample);
    release_all();
}

// Two different reasons for the same refusal: an interface that belongs to capture, and the notify
// interface on a buffer created without position notification. In both cases the stale pointer
// must be nulled.
TEST_F(PlayBufferTest, NotifyInterfaceNeedsPositionNotifyCaps) {
    open_play();
    void* p = &sound;
    EXPECT_EQ(buffer->QueryInterface(IID_SoundCaptureBuffer8, &p), SNDERR_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(buffer->QueryInterface(IID_SoundNotify, nullptr), SNDERR_INVALIDPARAM);
    release_all();
    open_play(SNDBCAPS_CTRLVOLUME);
    p = &sound;
    EXPECT_EQ(buffer->QueryInterface(IID_SoundNotify, &p), SNDERR_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    release_all();
}

// The order matters here: SetFormat is tried before the priority level is set, and with bad
// formats afterwards, so the level error and the format errors each appear for their own cause.
TEST_F(PlayBufferTest, PrimaryBufferTakesTheFormatAtPriorityLevel) {
    ASSERT_EQ(sound_create(&sound), SND_OK);
    const BufferDesc pd = primary_desc();
    ASSERT_EQ(sound->CreateSoundBuffer(&pd, &buffer), SND_OK);
    EXPECT_EQ(buffer->SetFormat(&engine_format), SNDERR_PRIOLEVELNEEDED);
    EXPECT_EQ(sound->SetCooperativeLevel(nullptr, 0), SNDERR_INVALIDPARAM);
    EXPECT_EQ(sound->SetCooperativeLevel(nullptr, 5), SNDERR_INVALIDPARAM);
    ASSERT_EQ(sound->SetCooperativeLevel(nullptr, SNDSCL_PRIORITY), SND_OK);
    EXPECT_EQ(buffer->SetFormat(nullptr), SNDERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetFormat(&float_format), SNDERR_BADFORMAT);
    EXPECT_EQ(buffer->SetFormat(&engine_format), SND_OK);
    // The buffer was created directly and not through `open_play`, so its id has to be looked up.
    // It is the one buffer this test has created so far, which makes it the last entry.
    const uint32_t primary_id = control::buffers().back().id;
    control::BufferInfo i;
    ASSERT_TRUE(control::buffer_info(primary_id, &i));
    EXPECT_EQ(i.kind, control::BufferKind::primary);
    EXPECT_EQ(std::memcmp(&i.format, &engine_format, sizeof engine_format), 0);

    // A primary buffer is not locked, positioned, tuned or notified here.
    void* p1 = nullptr;
    uint32_t len1 = 0;
    EXPECT_EQ(buffer->Lock(0, 4, &p1, &len1, nullptr, nullptr, 0), SNDERR_INVALIDCALL);
    EXPECT_EQ(buffer->SetCurrentPosition(0), SNDERR_INVALIDCALL);
    EXPECT_EQ(buffer->SetFrequency(8000), SNDERR_CONTROLUNAVAIL);
    void* p = nullptr;
    EXPECT_EQ(buffer->QueryInterface(IID_SoundNotify, &p), SNDERR_NOINTERFACE);
    EXPECT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    EXPECT_EQ(buffer->Stop(), SND_OK);

    // Asking again hands out the same primary buffer.
    SoundBuffer* again = nullptr;
    ASSERT_EQ(sound->CreateSoundBuffer(&pd, &again), SND_OK);
    EXPECT_EQ(again, buffer);
    // The remaining count of 1 shows that the second creation added a reference to the existing
    // object. Each creation therefore needs its own Release.
    EXPECT_EQ(again->Release(), 1);
    // A secondary buffer takes no format.
    SoundBuffer* secondary = nullptr;
    const BufferDesc sd = play_desc();
    ASSERT_EQ(sound->CreateSoundBuffer(&sd, &secondary), SND_OK);
    EXPECT_EQ(secondary->SetFormat(&engine_format), SNDERR_INVALIDCALL);
    secondary->Release();
    release_all();
}

// Losing a buffer stops it and makes Lock and Play fail with a code of their own, which tells the
// caller to restore and try again. Failing does not clear the condition; Restore does.
TEST_F(PlayBufferTest, LostBufferFailsLockAndPlayUntilRestored) {
    open_play();
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    ASSERT_TRUE(control::set_lost(id, true));
    EXPECT_FALSE(info().running) << "a lost buffer stops";
    uint32_t status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), SND_OK);
    // Compared for equality, so neither the playing nor the looping bit may survive the loss.
    EXPECT_EQ(status, SNDBSTATUS_BUFFERLOST);
    void* p1 = &sound;
    uint32_t len1 = 9;
    EXPECT_EQ(buffer->Lock(0, 640, &p1, &len1, nullptr, nullptr, 0), SNDERR_BUFFERLOST);
    EXPECT_EQ(p1, nullptr);
    EXPECT_EQ(len1, 0u);
    EXPECT_EQ(buffer->Lock(0, 640, &p1, &len1, nullptr, nullptr, 0), SNDERR_BUFFERLOST) << "stays lost";
    EXPECT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SNDERR_BUFFERLOST);
    EXPECT_EQ(buffer->Restore(), SND_OK);
    EXPECT_FALSE(info().lost);
    ASSERT_EQ(buffer->Lock(0, 640, &p1, &len1, nullptr, nullptr, 0), SND_OK);
    EXPECT_EQ(len1, 640u);
    EXPECT_EQ(buffer->Unlock(p1, len1, nullptr, 0), SND_OK);
    EXPECT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    release_all();
}

// Checks the injection that other code can be tested with: the second Lock from here is cut to 320
// bytes, while the first and third get their full 640.
TEST_F(PlayBufferTest, ShortFirstPieceIsInjectedOnce) {
    open_play();
    control::short_lock(Op::buffer_lock, 2, 320);
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t len1 = 0;
    uint32_t len2 = 0;
    ASSERT_EQ(buffer->Lock(0, 640, &p1, &len1, &p2, &len2, 0), SND_OK);
    EXPECT_EQ(len1, 640u);
    ASSERT_EQ(buffer->Unlock(p1, len1, p2, len2), SND_OK);
    ASSERT_EQ(buffer->Lock(640, 640, &p1, &len1, &p2, &len2, 0), SND_OK);
    EXPECT_EQ(len1, 320u);
    // The missing 320 bytes are not moved into the second piece. The caller is simply given less
    // than it asked for and must go by the lengths.
    EXPECT_EQ(len2, 0u);
    EXPECT_NE(p1, nullptr);
    ASSERT_EQ(buffer->Unlock(p1, len1, p2, len2), SND_OK);
    ASSERT_EQ(buffer->Lock(1280, 640, &p1, &len1, &p2, &len2, 0), SND_OK);
    EXPECT_EQ(len1, 640u);
    ASSERT_EQ(buffer->Unlock(p1, len1, p2, len2), SND_OK);
    release_all();
}

TEST_F(PlayBufferTest, OpenLocksAreBounded) {
    // Locks that are never unlocked end in a failure instead of growing.
    open_play();
    std::vector<void*> open;
    int32_t hr = SND_OK;
    // The highest region would end at 63 * 640 + 640 = 40960, well inside the buffer, and no two
    // regions overlap. A failure within the 64 tries is thus due to the number of open locks and
    // not to the arguments.
    for (int i = 0; i < 64 && hr == SND_OK; ++i) {
        void* p1 = nullptr;
        uint32_t len1 = 0;
        hr = buffer->Lock(static_cast<uint32_t>(i) * 640, 640, &p1, &len1, nullptr, nullptr, 0);
        if (hr == SND_OK) open.push_back(p1);
    }
    EXPECT_EQ(hr, SNDERR_INVALIDCALL);
    EXPECT_GE(open.size(), 8u);
    // Reaching the limit must not harm the locks already held: each one can still be closed with
    // its full length.
    for (void* p : open) EXPECT_EQ(buffer->Unlock(p, 640, nullptr, 0), SND_OK);
    EXPECT_EQ(info().locks_open, 0u);
    release_all();
}

}  // namespace
}  // namespace zv::sound::testing
