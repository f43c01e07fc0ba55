// The text of a codec result, from the one table of result codes.
#include <cstdint>

#include "hi_voice.h"
#include "hi_voice_facts.h"

extern "C" const char* zv_voice_result_text(int32_t result) {
    if (result == 0) return "success";
    switch (result) {
#define ZV_RESULT_CASE(code, name) \
    case code: return name;
        HI_VOICE_RESULTS(ZV_RESULT_CASE)
#undef ZV_RESULT_CASE
    default: return "unknown result";
    }
}
