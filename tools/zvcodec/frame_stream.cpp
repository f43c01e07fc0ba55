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
    } else {
        file_ = std::fopen(path_.c_str(), "rb");
        if (!file_) throw Failure(strprintf("cannot open %s: %s", path_.c_str(), std::strerror(errno)));
        open_checked();
    }
    if (raw_ && raw_->length) payload_left_ = *raw_->length;
    if (raw_) return;
    // A .vf header first, or the first frame's header bytes.
    lookahead_len_ = read_bytes(lookahead_.data(), lookahead_.size());
    lookahead_pos_ = 0;
    if (lookahead_len_ == 4 && starts_voice_file_header(lookahead_)) {
        VoiceFileHeader header{};
        std::copy(lookahead_.begin(), lookahead_.end(), header.begin());
        lookahead_len_ = 0;
        const size_t rest = read_bytes(header.data() + 4, header.size() - 4);
        if (rest != header.size() - 4)
            throw Failure(at_offset(path_, 0, "truncated file header: the file ends inside it"));
        file_info_ = parse_voice_file_header(header);
        next_offset_ = voice_file_header_bytes;
    }
}

FrameReader::FrameReader(std::FILE *file, std::string path, unsigned long long offset, RawLayout raw)
    : path_(std::move(path)), file_(file), next_offset_(offset), raw_(std::move(raw)) {
    open_checked();
    if (raw_->length) payload_left_ = *raw_->length;
}

void FrameReader::open_checked() {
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

// Up to `count` bytes, fewer only at the end of the input.
size_t FrameReader::read_bytes(uint8_t *to, size_t count) {
    size_t got = 0;
    while (got < count && lookahead_pos_ < lookahead_len_) to[got++] = lookahead_[lookahead_pos_++];
    const bool limited = payload_left_ != ~0ull;
    if (limited) count = got + static_cast<size_t>(std::min<unsigned long long>(count - got, payload_left_));
    const size_t before = got;
    while (got < count) {
        const size_t n = std::fread(to + got, 1, count - got, file_);
        if (n == 0) {
            if (std::ferror(file_)) throw Failure(strprintf("cannot read %s: %s", path_.c_str(), std::strerror(errno)));
            break;
        }
        got += n;
    }
    if (limited) payload_left_ -= got - before;
    return got;
}

ReadStatus FrameReader::next() {
    if (raw_) return next_raw();
    offset_ = next_offset_;
    length_ = read_bytes(buffer_.data(), frame_header_bytes);
    if (length_ == 0) return ReadStatus::end;
    wanted_ = frame_header_bytes;
    if (length_ == frame_header_bytes) {
        wanted_ = frame_bytes(buffer_);
        length_ += read_bytes(buffer_.data() + frame_header_bytes, wanted_ - frame_header_bytes);
    }
    next_offset_ = offset_ + length_;
    return length_ == wanted_ ? ReadStatus::frame : ReadStatus::truncated;
}

ReadStatus FrameReader::next_raw() {
    offset_ = next_offset_;
    real_samples_.reset();
    const size_t want = 2 * raw_->words;
    const size_t got = read_bytes(buffer_.data() + frame_header_bytes, want);
    size_t words = got / 2;
    if (got < want && got > 0 && raw_->one_byte_per_sample) {
        // Filled to a frame the decoder takes; the filling is cut off again.
        words = (got + 1) / 2;
        while (words < raw_->words && !raw_->accepts(words)) ++words;
        std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(frame_header_bytes + got),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(frame_header_bytes + 2 * words), uint8_t{0});
        real_samples_ = got;
    } else if (got < want) {
        while (words > 0 && !raw_->accepts(words)) --words;
        dropped_ += got - 2 * words;
    }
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
