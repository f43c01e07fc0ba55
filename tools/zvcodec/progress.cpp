/*
 * Draws a transient one-line progress text on stderr, as a percentage or, when the fraction is
 * negative, as elapsed seconds. update() throttles itself, so callers may call it after each
 * chunk; finish() erases the line and also runs from the destructor.
 */
#include "progress.h"

#include <unistd.h>
#include <cstdio>

namespace zv::tool {
namespace {
constexpr auto first_draw_after = std::chrono::milliseconds(500);
constexpr auto redraw_every = std::chrono::milliseconds(100);
}  // namespace

Progress::Progress(std::string label)
    : label_(std::move(label)), enabled_(isatty(STDERR_FILENO) == 1), start_(clock::now()), last_draw_(start_) {}

Progress::~Progress() { finish(); }

void Progress::update(double fraction) {
    if (!enabled_) return;
    const auto now = clock::now();
    // The 500 ms wait applies from construction; the 100 ms spacing counts once something has been
    // drawn.
    if (now - start_ < first_draw_after || (drawn_ && now - last_draw_ < redraw_every)) return;
    last_draw_ = now;
    drawn_ = true;
    if (fraction >= 0.0) {
        std::fprintf(stderr, "\r%s: %3d%%", label_.c_str(), static_cast<int>(fraction * 100.0 + 0.5));
    } else {
        std::fprintf(stderr, "\r%s: %.0f s", label_.c_str(), std::chrono::duration<double>(now - start_).count());
    }
    std::fflush(stderr);
}

void Progress::finish() {
    if (!drawn_) return;
    drawn_ = false;
    // Clear the line so that whatever follows starts clean.
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

}  // namespace zv::tool
