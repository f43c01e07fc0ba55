// The instruction-set path the codecs run on. Every path gives the same bytes
// as the plain one; the faster ones are chosen at run time from what the CPU
// has, so the library runs on any machine of its architecture.
//
// ZV_CODEC_PATH=plain|sse2|avx2|avx512 forces a path (tests, benchmarks). The library
// never runs a path the CPU lacks: a request it cannot honour leaves it on the
// best path it has, and codec_path_request() tells a program's start-up code
// so that it can refuse to run.
#ifndef ZV_CODEC_CODEC_PATH_H
#define ZV_CODEC_CODEC_PATH_H

#include <cstdint>

// Vector paths are compiled with GCC/Clang on x86 when SSE2 is in the baseline
// (x86-64 always; i686 with -msse2). ZV_CODEC_PLAIN_ONLY builds the plain path
// alone, so that it is tested as the only one.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZV_CODEC_PLAIN_ONLY)
#define ZV_CODEC_X86 1
// The AVX2 path also takes the scalar instructions every AVX2 processor has
// beside it: BMI1, BMI2 (shifts by a register without the count register) and
// LZCNT (a one-cycle leading-zero count).
#define ZV_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,lzcnt")))
// The AVX-512 path: the AVX2 path's set with AVX-512 F, BW, VL and DQ.
#define ZV_TARGET_AVX512 __attribute__((target("avx2,bmi,bmi2,lzcnt,avx512f,avx512bw,avx512vl,avx512dq")))
#else
#define ZV_CODEC_X86 0
#endif

// Entry points of vector code. Each starts on a 64-byte boundary, so that its
// loops sit at the same place within cache lines whatever code is linked
// around it: otherwise an unrelated change elsewhere in the library moves the
// short G.711 loops by up to a fifth in speed. 32-bit Windows keeps the stack
// only 4-byte aligned, less than vector spills and aligned locals assume: such
// an entry realigns it as well.
#if defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define ZV_VECTOR_ENTRY __attribute__((force_align_arg_pointer, aligned(64)))
#elif defined(__GNUC__) || defined(__clang__)
#define ZV_VECTOR_ENTRY __attribute__((aligned(64)))
#else
#define ZV_VECTOR_ENTRY
#endif

namespace zv {

enum class CodecPath : uint8_t { plain, sse2, avx2, avx512 };
inline constexpr int codec_path_count = 4;

// The single-stream coders have no code of their own for AVX-512: on that
// path they run their AVX2 code. Only the batch calls' lanes use AVX-512.
constexpr CodecPath single_stream_path(CodecPath path) { return path == CodecPath::avx512 ? CodecPath::avx2 : path; }

const char* codec_path_name(CodecPath path);

// Whether this build has the path and this CPU (and its OS) can run it.
bool codec_path_available(CodecPath path);

// The path every codec call takes: the one ZV_CODEC_PATH names when it is
// available, else the best available one. Chosen once per process.
CodecPath codec_path();

// What became of ZV_CODEC_PATH. ok is false when it was set to something that
// is no path or is not available here; message then says why, in one line.
struct CodecPathRequest {
    bool ok;
    CodecPath path;  // the path in use
    char message[160];
};
CodecPathRequest codec_path_request();

}  // namespace zv

#endif  // ZV_CODEC_CODEC_PATH_H
