// The Python module zuvavud: the codecs of libhi_voice.so with numpy arrays
// in and out. Every object owns its state record; coding runs without the
// GIL, under the object's own lock, so that threads with objects of their
// own run side by side and threads sharing one object take turns.
#include "raw_payload.h"
#include "voice_facts.h"

#include <hi_voice.h>
#include <hi_voice_facts.h>

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace py = pybind11;

namespace zv::py_module {
namespace {

using zv::voice::CodecRefusal;
using zv::voice::TypeFacts;

constexpr size_t header_bytes = 4;
constexpr size_t max_read_frame_bytes = header_bytes + 2 * 255;

using SampleArray = py::array_t<int16_t, py::array::c_style>;
using TypeArg = std::variant<int, std::string>;

PyObject *voice_error_type = nullptr;

std::string hex(int32_t rc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rc));
    return text;
}

[[noreturn]] void raise_voice_error(int32_t rc, const std::string &what) {
    py::object cls = py::reinterpret_borrow<py::object>(voice_error_type);
    py::object error = cls(rc, what);
    PyErr_SetObject(voice_error_type, error.ptr());
    throw py::error_already_set();
}

void check(int32_t rc, const char *call) {
    if (rc != 0)
        raise_voice_error(rc, std::string(call) + " refused: " + zv_voice_result_text(rc) + " (" + hex(rc) + ")");
}

int16_t low16(int value, const char *what) {
    if (value < INT16_MIN || value > INT16_MAX)
        throw py::value_error(std::string(what) + " " + std::to_string(value) + " is not a 16-bit number");
    return static_cast<int16_t>(value);
}

int16_t parse_type(const TypeArg &arg) {
    if (const int *number = std::get_if<int>(&arg)) return low16(*number, "codec type");
    const std::string &name = std::get<std::string>(arg);
    if (auto type = zv::voice::type_by_name(name)) return *type;
    throw py::value_error("unknown codec type '" + name + "'; zuvavud.types() lists the names");
}

int16_t parse_selector(const TypeArg &arg) {
    if (const int *number = std::get_if<int>(&arg)) return low16(*number, "transcode selector");
    const std::string &name = std::get<std::string>(arg);
    if (auto selector = zv::voice::selector_by_name(name)) return *selector;
    throw py::value_error("unknown transcode selector '" + name + "'");
}

// A 1-D int16 array's samples, copied so that the caller may change its
// array while the codec runs without the GIL.
std::vector<int16_t> samples_of(const SampleArray &samples) {
    if (samples.ndim() != 1) throw py::value_error("samples must be one-dimensional");
    return {samples.data(), samples.data() + samples.size()};
}

// A bytes-like object's bytes, copied: the decoder rewrites some frames in place.
std::vector<uint8_t> bytes_of(const py::buffer &data) {
    const py::buffer_info info = data.request();
    if (info.itemsize != 1 || info.ndim != 1 || (info.ndim == 1 && info.strides[0] != 1))
        throw py::type_error("expected a contiguous bytes-like object");
    const auto *first = static_cast<const uint8_t *>(info.ptr);
    return {first, first + info.size};
}

// Checks that a frame is whole: its header and exactly the words byte 2 announces.
void check_frame_length(const std::vector<uint8_t> &frame) {
    if (frame.size() < header_bytes)
        throw py::value_error("a voice frame has a 4-byte header; got " + std::to_string(frame.size()) + " bytes");
    const size_t want = header_bytes + 2u * frame[2];
    if (frame.size() != want)
        throw py::value_error("the frame's header announces " + std::to_string(want) + " bytes (" +
                              std::to_string(frame[2]) + " payload words); got " + std::to_string(frame.size()));
}

SampleArray to_array(const int16_t *samples, size_t count) {
    SampleArray out(static_cast<py::ssize_t>(count));
    if (count != 0) std::memcpy(out.mutable_data(), samples, count * sizeof(int16_t));
    return out;
}

void emit_warnings(const std::vector<std::string> &warnings) {
    for (const std::string &text : warnings) {
        if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 2) != 0) throw py::error_already_set();
    }
}

// Runs a codec call under a lock of its own, without the GIL.
template <typename Call>
auto unlocked(std::mutex &lock, Call &&call) {
    py::gil_scoped_release released;
    std::lock_guard guard(lock);
    return call();
}

// The state record of one encoder or decoder, saved and restored as bytes.
class Codec {
public:
    using Reset = int32_t (*)(void *, int16_t);

    Codec(const TypeArg &type, Reset reset_call) : type_(parse_type(type)), reset_(reset_call) {
        const TypeFacts *facts = zv::voice::find_type(type_);
        state_bytes_ = facts ? static_cast<size_t>(facts->state_bytes) : sizeof(int16_t);
        check(reset_(&state_, type_), reset_call == &HI_VOICE_EncReset ? "HI_VOICE_EncReset" : "HI_VOICE_DecReset");
    }

    int16_t type() const { return type_; }
    std::string name() const {
        const TypeFacts *facts = zv::voice::find_type(type_);
        return facts ? std::string(facts->name) : std::string();
    }

    void reset() {
        unlocked(lock_, [&] { return reset_(&state_, type_); });
    }

    py::bytes state() {
        std::array<unsigned char, HI_VOICE_STATE_BYTES_MAX> copy{};
        unlocked(lock_, [&] { return std::memcpy(copy.data(), state_.bytes, state_bytes_); });
        return {reinterpret_cast<const char *>(copy.data()), state_bytes_};
    }

    void set_state(const py::buffer &data) {
        const std::vector<uint8_t> bytes = bytes_of(data);
        if (bytes.size() != state_bytes_)
            throw py::value_error("a state of type " + zv::voice::type_label(type_) + " is " +
                                  std::to_string(state_bytes_) + " bytes; got " + std::to_string(bytes.size()));
        int16_t recorded = 0;
        std::memcpy(&recorded, bytes.data(), sizeof recorded);
        if (recorded != type_)
            throw py::value_error("the state records type " + zv::voice::type_label(recorded) + ", not " +
                                  zv::voice::type_label(type_));
        unlocked(lock_, [&] { return std::memcpy(state_.bytes, bytes.data(), bytes.size()); });
    }

protected:
    int16_t type_;
    Reset reset_;
    size_t state_bytes_;
    VoiceCodecState state_{};
    std::mutex lock_;
};

class Encoder : public Codec {
public:
    explicit Encoder(const TypeArg &type) : Codec(type, &HI_VOICE_EncReset) {}

    py::bytes encode(const SampleArray &samples) {
        const std::vector<int16_t> pcm = samples_of(samples);
        if (pcm.empty() || pcm.size() > HI_VOICE_MAX_SAMPLES)
            raise_voice_error(HI_ERR_VOICE_ENC_FRAMESIZE, "HI_VOICE_EncodeFrame refused: HI_ERR_VOICE_ENC_FRAMESIZE (" +
                                                              hex(HI_ERR_VOICE_ENC_FRAMESIZE) +
                                                              "): " + std::to_string(pcm.size()) +
                                                              " samples, a frame takes 1 to 481");
        std::array<uint8_t, HI_VOICE_MAX_FRAME_BYTES> frame{};
        const int32_t rc = unlocked(lock_, [&] {
            return HI_VOICE_EncodeFrame(&state_, pcm.data(), frame.data(), static_cast<int16_t>(pcm.size()));
        });
        check(rc, "HI_VOICE_EncodeFrame");
        return {reinterpret_cast<const char *>(frame.data()), header_bytes + 2u * frame[2]};
    }
};

class Decoder : public Codec {
public:
    explicit Decoder(const TypeArg &type) : Codec(type, &HI_VOICE_DecReset) {}

    SampleArray decode(const py::buffer &data) {
        std::vector<uint8_t> frame = bytes_of(data);
        check_frame_length(frame);
        std::array<int16_t, HI_VOICE_MAX_SAMPLES> samples{};
        int16_t count = 0;
        const int32_t rc =
            unlocked(lock_, [&] { return HI_VOICE_DecodeFrame(&state_, frame.data(), samples.data(), &count); });
        check(rc, "HI_VOICE_DecodeFrame");
        return to_array(samples.data(), static_cast<size_t>(std::clamp<int>(count, 0, HI_VOICE_MAX_SAMPLES)));
    }
};

class Transcoder {
public:
    explicit Transcoder(const TypeArg &selector) : selector_(parse_selector(selector)) {
        check(HI_VOICE_TransCodeReset(&pair_, selector_), "HI_VOICE_TransCodeReset");
        const zv::voice::SelectorFacts *facts = zv::voice::find_selector(selector_);
        const TypeFacts *arriving = facts ? zv::voice::find_type(facts->arriving_type) : nullptr;
        state_bytes_ = HI_VOICE_TRANS_BYTES(arriving ? arriving->state_bytes : HI_VOICE_STATE_BYTES_MAX);
    }

    int16_t selector() const { return selector_; }

    void reset() {
        unlocked(lock_, [&] { return HI_VOICE_TransCodeReset(&pair_, selector_); });
    }

    py::bytes transcode(const py::buffer &data) {
        const std::vector<uint8_t> arriving = bytes_of(data);
        check_frame_length(arriving);
        // Room for the frame to grow: selector 99 adds two words.
        std::array<uint8_t, max_read_frame_bytes + 4> frame{};
        std::memcpy(frame.data(), arriving.data(), arriving.size());
        const int32_t rc = unlocked(lock_, [&] { return HI_VOICE_TransCodeFrame(&pair_, frame.data()); });
        check(rc, "HI_VOICE_TransCodeFrame");
        return {reinterpret_cast<const char *>(frame.data()), header_bytes + 2u * frame[2]};
    }

    py::bytes state() {
        std::vector<unsigned char> copy(state_bytes_);
        unlocked(lock_, [&] { return std::memcpy(copy.data(), pair_.bytes, state_bytes_); });
        return {reinterpret_cast<const char *>(copy.data()), copy.size()};
    }

    void set_state(const py::buffer &data) {
        const std::vector<uint8_t> bytes = bytes_of(data);
        if (bytes.size() != state_bytes_)
            throw py::value_error("a transcode state of selector " + std::to_string(selector_) + " is " +
                                  std::to_string(state_bytes_) + " bytes; got " + std::to_string(bytes.size()));
        VoiceTranscodeState fresh{};
        HI_VOICE_TransCodeReset(&fresh, selector_);
        for (size_t at : {size_t{0}, size_t{HI_VOICE_TRANS_DECODER_OFFSET}}) {
            if (std::memcmp(bytes.data() + at, fresh.bytes + at, sizeof(int16_t)) != 0)
                throw py::value_error("the state is not one of selector " + std::to_string(selector_) +
                                      ": the record at byte " + std::to_string(at) + " names another type");
        }
        unlocked(lock_, [&] { return std::memcpy(pair_.bytes, bytes.data(), bytes.size()); });
    }

private:
    int16_t selector_;
    size_t state_bytes_;
    VoiceTranscodeState pair_{};
    std::mutex lock_;
};

py::bytes encode_raw(const SampleArray &samples, const TypeArg &type, int frame_samples) {
    const int16_t code = parse_type(type);
    const std::vector<int16_t> pcm = samples_of(samples);
    std::vector<std::string> warnings;
    std::vector<uint8_t> payload;
    try {
        py::gil_scoped_release released;
        payload = zv::voice::encode_raw(code, pcm, frame_samples, warnings);
    } catch (const CodecRefusal &refusal) {
        raise_voice_error(refusal.rc, refusal.what());
    } catch (const std::invalid_argument &bad) {
        throw py::value_error(bad.what());
    }
    emit_warnings(warnings);
    return {reinterpret_cast<const char *>(payload.data()), payload.size()};
}

SampleArray decode_raw(const py::buffer &data, const TypeArg &type, int frame_samples) {
    const int16_t code = parse_type(type);
    const std::vector<uint8_t> payload = bytes_of(data);
    std::vector<std::string> warnings;
    std::vector<int16_t> pcm;
    try {
        py::gil_scoped_release released;
        pcm = zv::voice::decode_raw(code, payload, frame_samples, warnings);
    } catch (const CodecRefusal &refusal) {
        raise_voice_error(refusal.rc, refusal.what());
    } catch (const std::invalid_argument &bad) {
        throw py::value_error(bad.what());
    }
    emit_warnings(warnings);
    return to_array(pcm.data(), pcm.size());
}

py::list types(const py::object &type_info) {
    py::list rows;
    for (const TypeFacts &facts : zv::voice::type_facts) {
        const std::string_view packing = zv::voice::packing(facts);
        rows.append(type_info(std::string(facts.name), facts.type, std::string(facts.description),
                              std::string(facts.family), zv::voice::bit_rate(facts),
                              packing.empty() ? py::object(py::none()) : py::str(std::string(packing)),
                              facts.state_bytes, facts.num, facts.den, facts.offset, facts.whole_blocks));
    }
    return rows;
}

std::string version() {
    std::array<char, HI_VOICE_VERSION_BYTES> text{};
    HI_VOICE_GetVersion(text.data());
    return {text.data()};
}

// VoiceError in Python itself, so that it is an ordinary exception class
// with the attributes a handler reads.
const char *const voice_error_source = R"(
class VoiceError(Exception):
    """A call the codec library refused.

    code: the HI_ERR_VOICE_ result (a signed 32-bit number, as in hi_voice.h),
    name: its name ("HI_ERR_VOICE_DEC_FRAMESIZE"); str(error) says what was refused.
    """

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.name = _result_name(code)

    def __reduce__(self):
        return (type(self), (self.code, self.args[0]))
)";

}  // namespace
}  // namespace zv::py_module

PYBIND11_MODULE(zuvavud, m) {
    using namespace zv::py_module;
    m.doc() =
        "G.711, IMA ADPCM and G.726 voice frames, bit-exact, with numpy arrays in and out.\n\n"
        "Samples are 16-bit, 8000 Hz, mono. A type is named as zvcodec names it ('g726-32', "
        "'ulaw', ...) or by its number; zuvavud.types() lists them all.";

    m.def("_result_name", [](int32_t rc) { return std::string(zv_voice_result_text(rc)); });
    py::exec(voice_error_source, m.attr("__dict__"));
    voice_error_type = m.attr("VoiceError").ptr();
    Py_INCREF(voice_error_type);

#define ZV_PY_RESULT_CONSTANT(code, name) m.attr(name) = static_cast<int32_t>(code);
    HI_VOICE_RESULTS(ZV_PY_RESULT_CONSTANT)
#undef ZV_PY_RESULT_CONSTANT
#define ZV_PY_TYPE_CONSTANT(type, name, family, state_bytes, num, den, offset, whole_blocks, code_bits, msb_first, \
                            description)                                                                           \
    m.attr(#type) = static_cast<int>(type);
    HI_VOICE_TYPES(ZV_PY_TYPE_CONSTANT)
#undef ZV_PY_TYPE_CONSTANT
#define ZV_PY_SELECTOR_CONSTANT(selector, name, arriving, leaving) m.attr(#selector) = static_cast<int>(selector);
    HI_VOICE_SELECTORS(ZV_PY_SELECTOR_CONSTANT)
#undef ZV_PY_SELECTOR_CONSTANT
    m.attr("MAX_SAMPLES") = HI_VOICE_MAX_SAMPLES;

    py::object type_info = py::module_::import("collections")
                               .attr("namedtuple")("TypeInfo", py::make_tuple("name", "number", "description", "family",
                                                                              "bit_rate", "packing", "state_bytes",
                                                                              "num", "den", "offset", "whole_blocks"));
    type_info.attr("__module__") = "zuvavud";
    type_info.attr("__doc__") =
        "One codec type: name and number as zvcodec takes them, the codec family, the payload's bit rate "
        "(bits/s at 8000 Hz, headers left out), the G.726 packing ('lsb-first', 'msb-first', 'word' or None), "
        "the state record's bytes, and the decoded size: a frame of w payload words gives num * w // den + "
        "offset samples (a whole number of 80-sample blocks when whole_blocks).";
    m.attr("TypeInfo") = type_info;

    m.def(
        "types", [type_info] { return types(type_info); },
        "types() -> list[TypeInfo]\n\nThe codec table: one TypeInfo per type, in the order of the numbers.");
    m.def("version", &version, "The codec library's version text.");

    py::class_<Encoder>(m, "Encoder",
                        "Encoder(type)\n\nEncodes blocks of 1 to 481 samples into voice frames of one type. "
                        "The state runs on from frame to frame; reset() starts afresh.")
        .def(py::init<const TypeArg &>(), py::arg("type"))
        .def("encode", &Encoder::encode, py::arg("samples"),
             "encode(samples) -> bytes\n\nOne voice frame (4-byte header and payload) of 1 to 481 int16 samples.")
        .def("reset", &Encoder::reset, "Starts the encoder afresh, as a new one would.")
        .def_property("state", &Encoder::state, &Encoder::set_state,
                      "The state record as bytes, to save; assigning such bytes restores it.")
        .def_property_readonly("type", &Encoder::type, "The type's number.")
        .def_property_readonly("name", &Encoder::name, "The type's name.");

    py::class_<Decoder>(m, "Decoder",
                        "Decoder(type)\n\nDecodes voice frames of one type into int16 samples. The state runs "
                        "on from frame to frame; reset() starts afresh.")
        .def(py::init<const TypeArg &>(), py::arg("type"))
        .def("decode", &Decoder::decode, py::arg("frame"),
             "decode(frame) -> numpy.ndarray\n\nThe samples of one whole voice frame (header and exactly the "
             "payload words it announces). The frame given is left as it is.")
        .def("reset", &Decoder::reset, "Starts the decoder afresh, as a new one would.")
        .def_property("state", &Decoder::state, &Decoder::set_state,
                      "The state record as bytes, to save; assigning such bytes restores it.")
        .def_property_readonly("type", &Decoder::type, "The type's number.")
        .def_property_readonly("name", &Decoder::name, "The type's name.");

    py::class_<Transcoder>(m, "Transcoder",
                           "Transcoder(selector)\n\nRewrites voice frames from one form into another: "
                           "97 (g711a) 65->1, 98 (g711u) 66->2, 99 (adpcm) 67->3, 100 (g726-16) 68->4.")
        .def(py::init<const TypeArg &>(), py::arg("selector"))
        .def("transcode", &Transcoder::transcode, py::arg("frame"),
             "transcode(frame) -> bytes\n\nThe frame in the leaving form.")
        .def("reset", &Transcoder::reset, "Starts the pair afresh.")
        .def_property("state", &Transcoder::state, &Transcoder::set_state,
                      "The pair of state records as bytes, to save; assigning such bytes restores it.")
        .def_property_readonly("selector", &Transcoder::selector, "The selector's number.");

    m.def("encode_raw", &encode_raw, py::arg("samples"), py::arg("type"), py::arg("frame_samples") = 320,
          "encode_raw(samples, type, frame_samples=320) -> bytes\n\nThe bare payloads of frames of frame_samples "
          "samples, back to back: what `zvcodec encode --raw` writes. A shorter last block is filled with silence "
          "up to the first length that decodes whole; bare G.711 (types 1 and 2) is one byte per sample, so "
          "its filling is cut off again.");
    m.def("decode_raw", &decode_raw, py::arg("payload"), py::arg("type"), py::arg("frame_samples") = 320,
          "decode_raw(payload, type, frame_samples=320) -> numpy.ndarray\n\nBare payloads cut into frames of "
          "frame_samples samples and decoded: what `zvcodec decode --raw` gives. Bytes at the end that make no "
          "frame are dropped with a UserWarning; bare G.711 (types 1 and 2) gives one sample per byte.");
}
