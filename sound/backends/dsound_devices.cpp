// dsound_devices.cpp - the DirectSound devices a host can choose from, and
// the device an id names.
//
// "dsound" is the system's default device (the enumeration's entry without a
// GUID), so it follows the system's setting; every other device is
// "dsound:{GUID}", named by its description.
#include "backend.h"
#include "device_choice.h"
#include "dsound_backend.h"

#include <windows.h>  // first: the headers below build on it

#include <dsound.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zv::sound {
namespace {

constexpr const char* guid_prefix = "dsound:";
constexpr std::size_t guid_text_size = 38;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}

std::string guid_text(const GUID& g) {
    char text[guid_text_size + 1];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string s(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), size, nullptr, nullptr) != size) return {};
    s.resize(static_cast<std::size_t>(size) - 1);  // the terminator
    return s;
}

struct Found {
    std::vector<DeviceEntry>* out;
};

BOOL CALLBACK add_one(LPGUID guid, LPCWSTR description, LPCWSTR /*module*/, LPVOID context) {
    if (guid == nullptr) return TRUE;  // the system's default: "dsound", listed already
    try {
        auto* found = static_cast<Found*>(context);
        const std::string id = guid_prefix + guid_text(*guid);
        std::string name = utf8(description);
        if (name.empty()) name = id;
        found->out->push_back({id, name, false});
    } catch (...) {  // no exception crosses DirectSound's frames
        return FALSE;
    }
    return TRUE;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The `digits` hex digits at text[*at], moving past them; false if any is not one.
bool hex_field(const char* text, std::size_t* at, int digits, unsigned long* value) {
    *value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = hex_digit(text[*at]);
        if (d < 0) return false;
        *value = *value << 4 | static_cast<unsigned long>(d);
        ++*at;
    }
    return true;
}

bool expect(const char* text, std::size_t* at, char c) { return text[(*at)++] == c; }

}  // namespace

void add_dsound_devices(StreamDirection direction, std::vector<DeviceEntry>* out) {
    out->push_back({"dsound", "DirectSound: the system's default device", false});
    Found found{out};
    if (direction == StreamDirection::playback)
        DirectSoundEnumerateW(add_one, &found);
    else
        DirectSoundCaptureEnumerateW(add_one, &found);
}

bool dsound_device_guid(const std::string& id, Guid* out) {
    const std::size_t prefix = std::strlen(guid_prefix);
    if (id.size() != prefix + guid_text_size || id.compare(0, prefix, guid_prefix) != 0) return false;
    const char* text = id.c_str() + prefix;
    std::size_t at = 0;
    unsigned long d1 = 0;
    unsigned long d2 = 0;
    unsigned long d3 = 0;
    unsigned long b = 0;
    Guid g{};
    if (!expect(text, &at, '{') || !hex_field(text, &at, 8, &d1) || !expect(text, &at, '-') ||
        !hex_field(text, &at, 4, &d2) || !expect(text, &at, '-') || !hex_field(text, &at, 4, &d3) ||
        !expect(text, &at, '-'))
        return false;
    for (int i = 0; i < 8; ++i) {
        if (i == 2 && !expect(text, &at, '-')) return false;
        if (!hex_field(text, &at, 2, &b)) return false;
        g.data4[i] = static_cast<uint8_t>(b);
    }
    if (!expect(text, &at, '}') || at != guid_text_size) return false;
    g.data1 = static_cast<uint32_t>(d1);
    g.data2 = static_cast<uint16_t>(d2);
    g.data3 = static_cast<uint16_t>(d3);
    *out = g;
    return true;
}

}  // namespace zv::sound
