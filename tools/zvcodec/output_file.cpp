#include "output_file.h"

#include "failure.h"

#include <sys/stat.h>

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zv::tool {
namespace {

// The temporary file a signal handler must remove; one output at a time.
char pending_temp[4096];
volatile std::sig_atomic_t pending_set = 0;

extern "C" void remove_pending_and_reraise(int sig) {
    if (pending_set) unlink(pending_temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_signal_cleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, remove_pending_and_reraise);
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    if (path_ == "-") {
        // Standard output: written as it comes, nothing to rename or remove.
        to_stdout_ = true;
        fd_ = STDOUT_FILENO;
        path_ = "standard output";
        return;
    }
    if (path_.empty() || path_.back() == '/') throw Failure(strprintf("'%s' is not a file name", path_.c_str()));
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw Failure(strprintf("%s: is a directory", path_.c_str()));

    temp_path_ = directory_of(path_) + "/." + base_of(path_) + ".zvcodec-XXXXXX";
    if (temp_path_.size() >= sizeof pending_temp) throw Failure(strprintf("%s: path too long", path_.c_str()));
    install_signal_cleanup();
    std::vector<char> name(temp_path_.begin(), temp_path_.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) throw Failure(strprintf("cannot create %s: %s", path_.c_str(), std::strerror(errno)));
    temp_path_.assign(name.data());
    std::memcpy(pending_temp, temp_path_.c_str(), temp_path_.size() + 1);
    pending_set = 1;
    // mkstemp makes the file private; the result should look like any new file.
    if (fchmod(fd_, 0666 & ~current_umask()) != 0) {
        const int err = errno;
        discard();
        throw Failure(strprintf("cannot create %s: %s", path_.c_str(), std::strerror(err)));
    }
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

std::FILE *OutputFile::stream() {
    if (to_stdout_) return stdout;
    if (!stream_) {
        stream_ = fdopen(fd_, "wb");
        if (!stream_) throw Failure(strprintf("cannot write %s: %s", path_.c_str(), std::strerror(errno)));
    }
    return stream_;
}

void OutputFile::write(const void *data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, stream()) != size)
        throw Failure(strprintf("cannot write %s: %s", path_.c_str(), std::strerror(errno)));
}

void OutputFile::commit() {
    if (to_stdout_) {
        committed_ = true;
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw Failure(strprintf("cannot write %s: %s", path_.c_str(), std::strerror(errno)));
        return;
    }
    if (stream_) {
        const bool failed = std::fflush(stream_) != 0 || std::ferror(stream_);
        const int err = errno;
        std::fclose(stream_);
        stream_ = nullptr;
        fd_ = -1;
        if (failed) throw Failure(strprintf("cannot write %s: %s", path_.c_str(), std::strerror(err)));
    } else if (fd_ >= 0) {
        const int rc = close(fd_);
        fd_ = -1;
        if (rc != 0) throw Failure(strprintf("cannot write %s: %s", path_.c_str(), std::strerror(errno)));
    }
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0)
        throw Failure(strprintf("cannot create %s: %s", path_.c_str(), std::strerror(errno)));
    pending_set = 0;
    committed_ = true;
}

void OutputFile::discard() noexcept {
    if (to_stdout_) return;
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
        fd_ = -1;
    } else if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    pending_set = 0;
}

}  // namespace zv::tool
