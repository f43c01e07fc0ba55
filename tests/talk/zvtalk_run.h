// zvtalk_run.h - running the talk tool as a user would, from a shell.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zv::talk_test {

struct Outcome {
    int status = -1;
    std::string out;  // stdout and stderr
};

// `env`: assignments put before the command, e.g. "ZV_SOUND_BACKEND=alsa ".
inline Outcome zvtalk(const std::string& args, const std::string& env = "") {
    Outcome r;
    const std::string cmd = env + std::string(ZVTALK_BIN) + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    while (const size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace zv::talk_test
