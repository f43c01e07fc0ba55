// fake_pcm.cpp - the `zvfake` capture PCM (fake_pcm.h): an I/O plugin whose
// hardware pointer moves only by what the test hands over, with an eventfd
// as its poll descriptor that is readable while something waits to be read.
#include "fake_pcm.h"

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

using zv::test::fake_pcm::Control;

struct Pcm {
    snd_pcm_ioplug_t io{};
    int fd = -1;
    uint64_t base = 0;  // samples handed over before it started: a stopped device hears nothing
    uint64_t read = 0;  // frames it has taken since
};

// One device: what it heard, and the PCM that runs on it now (the one
// started last).
struct Device {
    std::mutex lock;
    std::vector<int16_t> heard;
    uint64_t taken = 0;
    uint64_t looks = 0;
    Pcm* current = nullptr;
};

// Never destroyed: libasound may close a PCM during exit.
Device& the_device() {
    static Device* d = new Device;
    return *d;
}

void wake(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

int fake_start(snd_pcm_ioplug_t* io) {
    auto* pcm = static_cast<Pcm*>(io->private_data);
    Device& d = the_device();
    const std::lock_guard guard(d.lock);
    pcm->base = d.heard.size();
    pcm->read = 0;
    d.current = pcm;
    return 0;
}

int fake_stop(snd_pcm_ioplug_t* io) {
    auto* pcm = static_cast<Pcm*>(io->private_data);
    Device& d = the_device();
    const std::lock_guard guard(d.lock);
    if (d.current == pcm) d.current = nullptr;
    return 0;
}

snd_pcm_sframes_t fake_pointer(snd_pcm_ioplug_t* io) {
    auto* pcm = static_cast<Pcm*>(io->private_data);
    Device& d = the_device();
    const std::lock_guard guard(d.lock);
    ++d.looks;
    if (d.current != pcm || io->buffer_size == 0) return 0;
    return static_cast<snd_pcm_sframes_t>((d.heard.size() - pcm->base) % io->buffer_size);
}

snd_pcm_sframes_t fake_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                snd_pcm_uframes_t size) {
    auto* pcm = static_cast<Pcm*>(io->private_data);
    auto* out =
        reinterpret_cast<int16_t*>(static_cast<char*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8);
    Device& d = the_device();
    const std::lock_guard guard(d.lock);
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        const uint64_t at = pcm->base + pcm->read + i;
        out[i] = at < d.heard.size() ? d.heard[at] : 0;
    }
    pcm->read += size;
    if (d.current == pcm) d.taken += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

// The descriptor was readable: whatever was handed over is now the
// pointer's to report, so it goes quiet until the next hand-over.
int fake_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
    auto* pcm = static_cast<Pcm*>(io->private_data);
    if (nfds != 1) return -EINVAL;
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(pcm->fd, &value, sizeof value);
    *revents = pfd[0].revents;
    return 0;
}

int fake_close(snd_pcm_ioplug_t* io) {
    auto* pcm = static_cast<Pcm*>(io->private_data);
    fake_stop(io);
    ::close(pcm->fd);
    delete pcm;
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = fake_start;
    c.stop = fake_stop;
    c.pointer = fake_pointer;
    c.transfer = fake_transfer;
    c.poll_revents = fake_poll_revents;
    c.close = fake_close;
    return c;
}();

// What the engine's capture asks for: 8000 Hz mono 16-bit, RW access, 20 ms
// periods and a few of them.
int set_constraints(snd_pcm_ioplug_t* io) {
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    int r = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    if (r >= 0) r = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    if (r >= 0) r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1);
    if (r >= 0) r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 8000);
    if (r >= 0) r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 320, 320);
    if (r >= 0) r = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 8);
    return r;
}

void control_reset() {
    Device& d = the_device();
    const std::lock_guard guard(d.lock);
    d.heard.clear();
    d.taken = 0;
    d.looks = 0;
}

void control_hand_over(const int16_t* samples, uint32_t frames) {
    Device& d = the_device();
    const std::lock_guard guard(d.lock);
    d.heard.insert(d.heard.end(), samples, samples + frames);
    if (d.current != nullptr) wake(d.current->fd);
}

uint64_t control_taken() {
    Device& d = the_device();
    const std::lock_guard guard(d.lock);
    return d.taken;
}

uint64_t control_looks() {
    Device& d = the_device();
    const std::lock_guard guard(d.lock);
    return d.looks;
}

int control_running() {
    Device& d = the_device();
    const std::lock_guard guard(d.lock);
    return d.current != nullptr ? 1 : 0;
}

const Control control_table{control_reset, control_hand_over, control_taken, control_looks, control_running};

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

const Control* zv_fake_pcm_control() { return &control_table; }

SND_PCM_PLUGIN_DEFINE_FUNC(zvfake) {
    (void)root;
    (void)conf;
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    auto* pcm = new (std::nothrow) Pcm;
    if (pcm == nullptr) return -ENOMEM;
    pcm->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (pcm->fd < 0) {
        delete pcm;
        return -errno;
    }
    pcm->io.version = SND_PCM_IOPLUG_VERSION;
    pcm->io.name = "zvfake";
    pcm->io.callback = &callbacks;
    pcm->io.private_data = pcm;
    pcm->io.poll_fd = pcm->fd;
    pcm->io.poll_events = POLLIN;
    int r = snd_pcm_ioplug_create(&pcm->io, name, stream, mode);
    if (r < 0) {
        ::close(pcm->fd);
        delete pcm;
        return r;
    }
    r = set_constraints(&pcm->io);
    if (r < 0) {
        snd_pcm_ioplug_delete(&pcm->io);  // closes through fake_close
        return r;
    }
    *pcmp = pcm->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(zvfake)

}  // extern "C"
#pragma GCC visibility pop
