// alsa_environment.cpp - at the end of the ALSA tests, waits for the threads
// that still close (or open) a PCM: until they are done ALSA keeps its
// configuration, which the program frees at exit.
#include <gtest/gtest.h>

#include "alsa_pcm.h"
#include "sandbox.h"

namespace zv::alsa_test {
namespace {

class PcmThreadsDone : public ::testing::Environment {
public:
    void TearDown() override {
        EXPECT_TRUE(eventually([] { return sound::alsa::pcm_threads_busy() == 0; }))
            << sound::alsa::pcm_threads_busy() << " threads still open or close a PCM";
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PcmThreadsDone);

}  // namespace
}  // namespace zv::alsa_test
