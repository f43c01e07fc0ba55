// The shared library: its exported names and its versioned name.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Output of a command, or empty when it cannot run.
std::string command_output(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char chunk[512];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, got);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

TEST(LogLibrary, ExportsExactlyItsOwnFunctions) {
    const std::string listing = command_output(std::string("nm -D --defined-only '") + VESK_LOG_LIBRARY + "'");
    std::set<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (!name.empty()) {
            names.insert(name);
        }
    }
    const std::set<std::string> expected{"vesk_debug", "vesk_get_level", "vesk_in_sink", "vesk_set_level",
                                         "vesk_set_sink"};
    EXPECT_EQ(names, expected) << listing;
}

TEST(LogLibrary, CarriesItsVersionedName) {
    EXPECT_EQ(std::string(VESK_LOG_SONAME), "libveskLog.so.1");
    const std::string dynamic = command_output(std::string("readelf -d '") + VESK_LOG_LIBRARY + "'");
    EXPECT_NE(dynamic.find("Library soname: [libveskLog.so.1]"), std::string::npos) << dynamic;
}

}  // namespace
