// log_capture.h - collects the lines the code under test logs, for assertions.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "veskLog.h"

namespace zv::test {

struct LogLine {
    unsigned level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Installs itself as the veskLog sink at level 6 for its lifetime.
class LogCapture {
public:
    LogCapture() {
        vesk_set_level(6);
        vesk_set_sink(&LogCapture::sink, this);
    }
    ~LogCapture() {
        vesk_set_sink(nullptr, nullptr);
        vesk_set_level(VESK_LEVEL_NONE);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        lines_.clear();
    }
    std::size_t count(const std::string& text) const {
        std::lock_guard guard(lock_);
        std::size_t n = 0;
        for (const auto& line : lines_) n += line.text == text;
        return n;
    }
    // Polls until `text` has been logged at least `times` times; false after timeout_ms.
    bool wait_for(const std::string& text, std::size_t times = 1, int timeout_ms = 5000) const {
        return eventually([&] { return count(text) >= times; }, std::chrono::milliseconds(timeout_ms));
    }

private:
    static void sink(unsigned level, const char* line, void* user) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard guard(self->lock_);
        self->lines_.push_back({level, line});
    }

    mutable std::mutex lock_;
    std::vector<LogLine> lines_;
};

}  // namespace zv::test
