#include "voice_facts.h"

#include <cctype>
#include <charconv>

namespace zv::voice {
namespace {

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

const TypeFacts *find_type(int16_t type) {
    for (const TypeFacts &facts : type_facts) {
        if (facts.type == type) return &facts;
    }
    return nullptr;
}

const SelectorFacts *find_selector(int16_t selector) {
    for (const SelectorFacts &facts : selector_facts) {
        if (facts.selector == selector) return &facts;
    }
    return nullptr;
}

std::optional<int16_t> type_by_name(std::string_view name) {
    for (const TypeFacts &facts : type_facts) {
        if (equal_nocase(facts.name, name)) return facts.type;
    }
    for (const Alias &alias : type_aliases) {
        if (equal_nocase(alias.name, name)) return alias.type;
    }
    // A number in decimal, as zvcodec takes it: only the numbers of the table.
    int number = 0;
    const char *end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data(), end, number);
    if (!name.empty() && ec == std::errc{} && ptr == end) {
        for (const TypeFacts &facts : type_facts) {
            if (facts.type == number) return facts.type;
        }
    }
    return std::nullopt;
}

std::optional<int16_t> selector_by_name(std::string_view name) {
    for (const SelectorFacts &facts : selector_facts) {
        if (equal_nocase(facts.name, name)) return facts.selector;
    }
    return std::nullopt;
}

int bit_rate(const TypeFacts &facts) { return 8000 * 16 * facts.den / facts.num; }

std::string_view packing(const TypeFacts &facts) {
    if (facts.family == "G726_WORD") return "word";
    if (facts.family != "G726") return "";
    return facts.msb_first ? "msb-first" : "lsb-first";
}

std::string type_label(int16_t type) {
    const TypeFacts *facts = find_type(type);
    return std::to_string(type) + " (" + (facts ? std::string(facts->name) : std::string("unknown")) + ")";
}

}  // namespace zv::voice
