#include "failure.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace zv::tool {

std::string strprintf(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int len = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    if (len > 0) {
        std::vector<char> buf(static_cast<size_t>(len) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, again);
        out.assign(buf.data(), static_cast<size_t>(len));
    }
    va_end(again);
    return out;
}

std::string at_offset(const std::string &path, unsigned long long offset, const std::string &what) {
    return strprintf("%s: byte %llu: %s", path.c_str(), offset, what.c_str());
}

}  // namespace zv::tool
