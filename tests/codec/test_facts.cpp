// The table of type facts and the result text that the tools and the fuzz
// targets read, checked against this suite's own list of codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "hi_voice.h"
#include "hi_voice_facts.h"

namespace {

struct Row {
    int16_t type;
    std::string name;
    int state_bytes;
};

#define ZV_TEST_ROW(type, name, family, state_bytes, num, den, offset, whole_blocks, code_bits, msb_first, \
                    description)                                                                           \
    Row{type, name, state_bytes},
const std::vector<Row> rows{HI_VOICE_TYPES(ZV_TEST_ROW)};
#undef ZV_TEST_ROW

TEST(TypeFacts, ListEveryTypeOnceInCodeOrderWithTheRecordItsResetNeeds) {
    std::vector<int16_t> types;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        types.push_back(row.type);
        // Both resets write within state_bytes and nothing past it.
        ASSERT_LE(row.state_bytes, HI_VOICE_STATE_BYTES_MAX);
        for (auto reset : {&HI_VOICE_EncReset, &HI_VOICE_DecReset}) {
            VoiceCodecState record;
            auto* bytes = reinterpret_cast<unsigned char*>(&record);
            std::memset(bytes, zv::test::byte_sentinel, sizeof record);
            EXPECT_EQ(reset(&record, row.type), 0);
            for (std::size_t i = static_cast<std::size_t>(row.state_bytes); i < sizeof record; ++i)
                ASSERT_EQ(bytes[i], zv::test::byte_sentinel) << "byte " << i;
        }
    }
    EXPECT_EQ(types, std::vector<int16_t>(std::begin(zv::test::covered_types), std::end(zv::test::covered_types)));
    EXPECT_EQ(rows[1].name, "g711u");
    EXPECT_EQ(rows[15].state_bytes, 52);
}

TEST(TypeFacts, SelectorsNameTheFormsTheirPairReadsAndWrites) {
    struct Selector {
        int16_t selector;
        std::string name;
        int16_t arriving, leaving;
    };
#define ZV_TEST_SELECTOR(selector, name, arriving, leaving) Selector{selector, name, arriving, leaving},
    const std::vector<Selector> selectors{HI_VOICE_SELECTORS(ZV_TEST_SELECTOR)};
#undef ZV_TEST_SELECTOR
    ASSERT_EQ(selectors.size(), 4u);
    for (const Selector& s : selectors) {
        SCOPED_TRACE(s.name);
        VoiceTranscodeState pair;
        ASSERT_EQ(HI_VOICE_TransCodeReset(&pair, s.selector), 0);
        int16_t encoder_type = 0, decoder_type = 0;
        std::memcpy(&encoder_type, pair.bytes, sizeof encoder_type);
        std::memcpy(&decoder_type, pair.bytes + HI_VOICE_TRANS_DECODER_OFFSET, sizeof decoder_type);
        EXPECT_EQ(encoder_type, s.leaving);
        EXPECT_EQ(decoder_type, s.arriving);
    }
}

TEST(TypeFacts, AliasesNameTypesOfTheTable) {
    struct Alias {
        std::string name;
        int16_t type;
    };
#define ZV_TEST_ALIAS(name, type) Alias{name, type},
    const std::vector<Alias> aliases{HI_VOICE_TYPE_ALIASES(ZV_TEST_ALIAS)};
#undef ZV_TEST_ALIAS
    for (const Alias& alias : aliases) {
        SCOPED_TRACE(alias.name);
        bool found = false;
        for (const Row& row : rows) {
            EXPECT_NE(row.name, alias.name);
            found = found || row.type == alias.type;
        }
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(aliases.size(), 3u);
}

TEST(ResultText, NamesEachCodeAndNothingElse) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "success"},
        {static_cast<int32_t>(0xA1220001u), "HI_ERR_VOICE_ENC_TYPE"},
        {static_cast<int32_t>(0xA1220002u), "HI_ERR_VOICE_ENC_FRAMESIZE"},
        {static_cast<int32_t>(0xA1220011u), "HI_ERR_VOICE_DEC_TYPE"},
        {static_cast<int32_t>(0xA1220012u), "HI_ERR_VOICE_DEC_FRAMESIZE"},
        {static_cast<int32_t>(0xA1220013u), "HI_ERR_VOICE_DEC_FRAMETYPE"},
        {static_cast<int32_t>(0xA1220101u), "HI_ERR_VOICE_INVALID_DEVICE"},
        {static_cast<int32_t>(0xA1220102u), "HI_ERR_VOICE_INVALID_INBUF"},
        {static_cast<int32_t>(0xA1220103u), "HI_ERR_VOICE_INVALID_OUTBUF"},
        {static_cast<int32_t>(0xA1221001u), "HI_ERR_VOICE_TRANS_DEVICE"},
        {static_cast<int32_t>(0xA1221002u), "HI_ERR_VOICE_TRANS_TYPE"},
        {-1, "unknown result"},
        {1, "unknown result"},
        {static_cast<int32_t>(0xA1220000u), "unknown result"},
    };
    for (const auto& c : cases) EXPECT_STREQ(zv_voice_result_text(c.code), c.text) << std::hex << c.code;
}

}  // namespace
