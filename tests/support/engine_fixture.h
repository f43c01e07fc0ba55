// engine_fixture.h - the engine around a test: the module initialised on the
// manual sound backend, and at the end the module gone with every thread and
// sound object the test started. Fixtures of the engine's tests derive from
// it (from EngineFixture<testing::TestWithParam<P>> when parameterised), do
// their own set-up after its SetUp and their own clean-up before its
// TearDown.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "detached_threads.h"
#include "eventually.h"
#include "module.h"
#include "test_control.h"

namespace zv::test {

template <class Base = ::testing::Test>
class EngineFixture : public Base {
protected:
    void SetUp() override {
        sound::control::reset();
        sound::control::force_backend(sound::control::BackendChoice::manual);
        live_before_ = sound::control::live_objects();
        module_init();
    }
    void TearDown() override {
        module_deinit();
        sound::control::reset();
        // A thread the engine gave up on ends, and releases its objects, by itself.
        EXPECT_TRUE(eventually([&] { return sound::control::live_objects() == live_before_; }))
            << "sound objects left: " << sound::control::live_objects() - live_before_;
        EXPECT_EQ(detached_threads_count(), 0u);
    }

    std::size_t live_before() const { return live_before_; }

private:
    std::size_t live_before_ = 0;
};

using EngineTest = EngineFixture<>;

}  // namespace zv::test
