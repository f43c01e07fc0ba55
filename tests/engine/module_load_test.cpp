// Loading and unloading the shared library runs the module's set-up and
// tear-down: exactly two lines, in order, and no thread left behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"

namespace {

using zv::test::LogCapture;
using zv::test::LogLine;

std::size_t thread_count()
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

TEST(ModuleLoad, LoadAndUnloadTwiceLogsInitAndDeinitOnly)
{
    LogCapture log;
    const std::size_t threads_before = thread_count();
    for (int round = 0; round < 2; ++round) {
        void* lib = dlopen(ZUVAVUD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();

        using status_fn = int (*)();
        using capture_status_fn = int (*)(unsigned*);
        auto play_status = reinterpret_cast<status_fn>(dlsym(lib, "_Z18MAUD_GetPlayStatusv"));
        auto capture_status = reinterpret_cast<capture_status_fn>(dlsym(lib, "_Z21MAUD_GetCpatureStatusPj"));
        ASSERT_NE(play_status, nullptr);
        ASSERT_NE(capture_status, nullptr);
        EXPECT_EQ(play_status(), 0);
        unsigned user = 77;
        EXPECT_EQ(capture_status(&user), 0);
        EXPECT_EQ(user, 77u);

        ASSERT_EQ(dlclose(lib), 0);
    }
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{6, "duneAud init. \r\n"},
                                                 {6, "duneAud deinit. \r\n"},
                                                 {6, "duneAud init. \r\n"},
                                                 {6, "duneAud deinit. \r\n"}}));
    EXPECT_EQ(thread_count(), threads_before);
}

}  // namespace
