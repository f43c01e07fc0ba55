// What the Win32 platform layer adds to the shared platform tests: handles
// that are the system's own, and a last error that the C runtime cannot wipe.
#include <gtest/gtest.h>

#include <thread>

#include "platform.h"
#include "platform_win32.h"

#include <windows.h>

namespace zv::platform {
namespace {

TEST(Win32Platform, AnEventIsAWin32EventHandle) {
    Event* events[3] = {event_create(false, false), event_create(false, false), event_create(true, false)};
    for (Event* e : events) ASSERT_NE(e, nullptr);
    HANDLE first = native_event_handle(events[0]);
    EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(event_set(events[0]));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "set through the layer, seen by the system";
    EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "auto reset: consumed";

    SetEvent(native_event_handle(events[1]));
    SetEvent(native_event_handle(events[2]));
    EXPECT_EQ(wait_any_now(events, 3), 1);
    EXPECT_EQ(wait_any_now(events, 3), 2) << "the auto-reset one was consumed";
    EXPECT_EQ(wait_any_now(events, 3), 2) << "the manual-reset one stays set";
    for (Event* e : events) event_close(e);
}

TEST(Win32Platform, LastErrorIsTheSystemsAndSurvivesOthersClearingIt) {
    // A handle value that names nothing: the wait fails with the system's code.
    auto* bogus = reinterpret_cast<Event*>(static_cast<uintptr_t>(0x7FFF0));
    EXPECT_EQ(wait_event(bogus, 0), WaitResult::failed);
    EXPECT_EQ(last_error(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));

    set_last_error(error_invalid_parameter);
    SetLastError(0);  // what a join in the C runtime's thread library does
    std::thread([] {}).join();
    EXPECT_EQ(last_error(), error_invalid_parameter);
}

}  // namespace
}  // namespace zv::platform
