#include "frame_stream.h"

#include "failure.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zv::tool {

FrameReader::FrameReader(std::string path, std::optional<RawLayout> raw)
    : path_(std::move(path)), raw_(std::move(raw)) {
    if (path_ == "-") {
        file_ = stdin;
        path_ = "standard input";
        return;
    }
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
    if (file_ && file_ != stdin) std::fclose(file_);
}

ReadStatus FrameReader::next() {
    if (raw_) return next_raw();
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

ReadStatus FrameReader::next_raw() {
    offset_ = next_offset_;
    const size_t want = 2 * raw_->words;
    size_t got = 0;
    while (got < want) {
        const size_t n = std::fread(buffer_.data() + frame_header_bytes + got, 1, want - got, file_);
        if (n == 0) {
            if (std::ferror(file_)) throw Failure(strprintf("cannot read %s: %s", path_.c_str(), std::strerror(errno)));
            break;
        }
        got += n;
    }
    size_t words = got / 2;
    if (got < want)
        while (words > 0 && !raw_->accepts(words)) --words;
    dropped_ += got - 2 * words;
    next_offset_ = offset_ + got;
    if (words == 0) return ReadStatus::end;
    buffer_[0] = 0x00;
    buffer_[1] = 0x01;
    buffer_[frame_length_byte] = static_cast<uint8_t>(words);
    buffer_[3] = 0;
    length_ = frame_header_bytes + 2 * words;
    return ReadStatus::frame;
}

std::string FrameReader::dropped_message() const {
    return at_offset(path_, next_offset_ - dropped_,
                     strprintf("truncated input: the last %llu bytes make no whole frame and are dropped", dropped_));
}

bool FrameReader::next_or_fail() {
    switch (next()) {
    case ReadStatus::frame: return true;
    case ReadStatus::end: return false;
    case ReadStatus::truncated: break;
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
