#include "frame_stream.h"

#include "failure.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zv::tool {

FrameReader::FrameReader(std::string path) : path_(std::move(path)) {
    file_ = std::fopen(path_.c_str(), "rb");
    if (!file_) throw Failure(strprintf("cannot open %s: %s", path_.c_str(), std::strerror(errno)));
    struct stat st {};
    if (fstat(fileno(file_), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            std::fclose(file_);
            file_ = nullptr;
            throw Failure(strprintf("cannot open %s: %s", path_.c_str(), std::strerror(EISDIR)));
        }
        if (S_ISREG(st.st_mode)) file_size_ = static_cast<unsigned long long>(st.st_size);
    }
}

FrameReader::~FrameReader() {
    if (file_) std::fclose(file_);
}

ReadStatus FrameReader::next() {
    offset_ = next_offset_;
    auto read_into = [&](size_t from, size_t count) {
        const size_t got = std::fread(buffer_.data() + from, 1, count, file_);
        if (got != count && std::ferror(file_))
            throw Failure(strprintf("cannot read %s: %s", path_.c_str(), std::strerror(errno)));
        return got;
    };
    length_ = read_into(0, frame_header_bytes);
    if (length_ == 0) return ReadStatus::end;
    wanted_ = frame_header_bytes;
    if (length_ == frame_header_bytes) {
        wanted_ = frame_bytes(buffer_);
        length_ += read_into(frame_header_bytes, wanted_ - frame_header_bytes);
    }
    next_offset_ = offset_ + length_;
    return length_ == wanted_ ? ReadStatus::frame : ReadStatus::truncated;
}

bool FrameReader::next_or_fail() {
    switch (next()) {
    case ReadStatus::frame:
        return true;
    case ReadStatus::end:
        return false;
    case ReadStatus::truncated:
        break;
    }
    throw Failure(truncation_message());
}

std::string FrameReader::truncation_message() const {
    if (wanted_ == frame_header_bytes)
        return at_offset(path_, offset_,
                         strprintf("truncated frame: %zu of the 4 header bytes, then the file ends", length_));
    return at_offset(path_, offset_,
                     strprintf("truncated frame: its header announces %zu bytes (%u payload words), only %zu "
                               "remain",
                               wanted_, static_cast<unsigned>(buffer_[frame_length_byte]), length_));
}

double FrameReader::progress() const {
    if (file_size_ == 0) return -1.0;
    return std::min(1.0, static_cast<double>(next_offset_) / static_cast<double>(file_size_));
}

}  // namespace zv::tool
