#include "same_file.h"

#include "failure.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zv::tool {
namespace {

bool identity(const std::string &path, int dash_fd, struct stat *st) {
    return path == "-" ? fstat(dash_fd, st) == 0 : stat(path.c_str(), st) == 0;
}

std::string shown(const std::string &path, const char *dash_name) { return path == "-" ? dash_name : path; }

}  // namespace

void refuse_output_over_input(const std::string &input, const std::string &output) {
    struct stat in {};
    struct stat out {};
    if (!identity(input, STDIN_FILENO, &in) || !identity(output, STDOUT_FILENO, &out)) return;
    // Devices and pipes are not destroyed by writing; only a file is.
    if (!S_ISREG(in.st_mode) || in.st_dev != out.st_dev || in.st_ino != out.st_ino) return;
    throw Failure(strprintf("%s is the input file %s; refusing to write over it (the input is untouched)",
                            shown(output, "standard output").c_str(), shown(input, "standard input").c_str()));
}

}  // namespace zv::tool
