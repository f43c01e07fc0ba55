// A one-line progress display on stderr, shown only on a terminal and only
// once a job has run long enough to be worth watching.
#pragma once

#include <chrono>
#include <string>

namespace zv::tool {

class Progress {
public:
    explicit Progress(std::string label);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // fraction in 0..1; a negative fraction means the total is unknown.
    void update(double fraction);
    void finish();

private:
    using clock = std::chrono::steady_clock;
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    clock::time_point start_;
    clock::time_point last_draw_;
};

}  // namespace zv::tool
