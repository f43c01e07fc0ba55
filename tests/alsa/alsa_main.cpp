// alsa_main.cpp - the test program's entry. It finds the sound server's
// clients their way from AUDIO_SANDBOX_DIR alone (what the start script's
// env.sh exports, for the variables not already set), and frees ALSA's
// cached configuration at exit so that a memory checker sees no leak. The
// first open of a process loads libasound's plugins, which under a memory
// checker can take longer than a start may wait for a device: it is done
// once, before the tests.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(__SANITIZE_THREAD__)
#define ZV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_TSAN 1
#endif
#endif

#ifdef ZV_TSAN
// libpulse and its ALSA plugin are not instrumented: the hand-offs between
// their own threads look like races.
// Visible, or the sanitizer's runtime does not see it past -fvisibility=hidden.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "suppressions=" ZV_TSAN_SUPPRESSIONS;
}
#endif

namespace {

void set_default(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 0); }

void load_plugins() {
    for (const snd_pcm_stream_t stream : {SND_PCM_STREAM_PLAYBACK, SND_PCM_STREAM_CAPTURE}) {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", stream, SND_PCM_NONBLOCK) == 0) snd_pcm_close(pcm);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* dir = std::getenv("AUDIO_SANDBOX_DIR"); dir != nullptr && *dir != '\0') {
        const std::string d = dir;
        set_default("PULSE_SERVER", "unix:" + d + "/runtime/native");
        set_default("PULSE_CLIENTCONFIG", d + "/client.conf");
        set_default("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + d + "/asound.conf");
        set_default("AUDIO_SANDBOX_NO_INSTALL", "1");
        load_plugins();
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    snd_config_update_free_global();
    return result;
}
