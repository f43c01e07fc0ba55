// An output that appears under its name only when complete: written to a
// temporary file in the same directory, renamed over the target on commit,
// removed on failure (also when the tool is interrupted by a signal). "-" is
// standard output, written straight through.
#pragma once

#include <cstdio>
#include <string>

namespace zv::tool {

class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // The open temporary file; exactly one of the two may be used.
    int fd() const { return fd_; }
    std::FILE *stream();

    // Writes raw bytes through stream(); throws Failure on error.
    void write(const void *data, size_t size);

    // Call when a library owning fd() has closed it (libsndfile with close).
    void release_fd() { fd_ = -1; }

    // Flushes, closes and renames into place; throws Failure on error.
    void commit();

    const std::string &path() const { return path_; }

private:
    void discard() noexcept;

    std::string path_;
    std::string temp_path_;
    int fd_ = -1;
    std::FILE *stream_ = nullptr;
    bool committed_ = false;
    bool to_stdout_ = false;
};

}  // namespace zv::tool
