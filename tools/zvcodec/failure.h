// Errors inside the tool: thrown deep in a command, caught once in main, so
// every open output is cleaned up by unwinding before the message is printed.
#pragma once

#include <stdexcept>
#include <string>

namespace zv::tool {

enum exit_code : int { exit_ok = 0, exit_failure = 1, exit_usage = 2 };

// Bad data or a failed system call: exit 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bad command line: exit 2, with a hint to --help.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// "path: byte N: what" - the form of every message about a place in a file.
std::string at_offset(const std::string &path, unsigned long long offset, const std::string &what);

}  // namespace zv::tool
