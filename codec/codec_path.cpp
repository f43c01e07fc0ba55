#include "codec_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if ZV_CODEC_X86
#include <cpuid.h>
#endif

namespace zv {
namespace {

bool cpu_has_avx2() {
#if ZV_CODEC_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    // Must come before xgetbv, which raises an invalid-opcode fault unless the OS has enabled
    // XSAVE.
    if (!osxsave || !avx) return false;
    // The OS must save the YMM registers: XCR0 bits 1 (SSE) and 2 (AVX).
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u) return false;
    // __cpuid_count does not check the leaf number itself, and a leaf above the maximum can return
    // unrelated bits.
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    // AVX2 (bit 5) with BMI1 (bit 3) and BMI2 (bit 8), which the path also uses.
    constexpr unsigned wanted = (1u << 5) | (1u << 3) | (1u << 8);
    if ((ebx & wanted) != wanted) return false;
    // LZCNT: extended leaf 0x80000001, ECX bit 5.
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000001u) return false;
    __cpuid(0x80000001u, eax, ebx, ecx, edx);
    // Needs its own test: a CPU without LZCNT runs the same encoding as BSR, giving wrong results
    // instead of a fault.
    return (ecx & (1u << 5)) != 0;
#else
    return false;
#endif
}

// AVX-512 F, DQ, BW and VL beside the AVX2 path's features, with the OS
// saving the opmask and ZMM registers.
bool cpu_has_avx512() {
#if ZV_CODEC_X86
    if (!cpu_has_avx2()) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    // XCR0 bits 1, 2 (SSE, AVX) and 5, 6, 7 (opmask, upper ZMM0-15, ZMM16-31).
    if ((xcr0_low & 0xE6u) != 0xE6u) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    constexpr unsigned wanted = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);  // F, DQ, BW, VL
    return (ebx & wanted) == wanted;
#else
    return false;
#endif
}

CodecPath best_path() {
    if (codec_path_available(CodecPath::avx512)) return CodecPath::avx512;
    if (codec_path_available(CodecPath::avx2)) return CodecPath::avx2;
    if (codec_path_available(CodecPath::sse2)) return CodecPath::sse2;
    return CodecPath::plain;
}

CodecPathRequest choose() {
    CodecPathRequest r{true, best_path(), {}};
    const char* wanted = std::getenv("ZV_CODEC_PATH");
    if (wanted == nullptr || *wanted == '\0') return r;
    for (int p = 0; p < codec_path_count; ++p) {
        const auto path = static_cast<CodecPath>(p);
        if (std::strcmp(wanted, codec_path_name(path)) != 0) continue;
        if (codec_path_available(path)) {
            r.path = path;
        } else {
            r.ok = false;
            std::snprintf(r.message, sizeof r.message,
                          "ZV_CODEC_PATH=%s: this %s has no %s path (available: plain%s%s%s)", codec_path_name(path),
                          ZV_CODEC_X86 ? "CPU" : "build", codec_path_name(path),
                          codec_path_available(CodecPath::sse2) ? ", sse2" : "",
                          codec_path_available(CodecPath::avx2) ? ", avx2" : "",
                          codec_path_available(CodecPath::avx512) ? ", avx512" : "");
        }
        return r;
    }
    r.ok = false;
    std::snprintf(r.message, sizeof r.message, "ZV_CODEC_PATH=%.40s: not a path (plain, sse2, avx2 or avx512)", wanted);
    return r;
}

const CodecPathRequest& chosen() {
    static const CodecPathRequest request = choose();
    return request;
}

}  // namespace

const char* codec_path_name(CodecPath path) {
    switch (path) {
    case CodecPath::plain: return "plain";
    case CodecPath::sse2: return "sse2";
    case CodecPath::avx2: return "avx2";
    case CodecPath::avx512: return "avx512";
    }
    return "?";
}

bool codec_path_available(CodecPath path) {
    switch (path) {
    case CodecPath::plain: return true;
    case CodecPath::sse2: return ZV_CODEC_X86 != 0;
    case CodecPath::avx2: {
        static const bool has = cpu_has_avx2();
        return has;
    }
    case CodecPath::avx512: {
        static const bool has = cpu_has_avx512();
        return has;
    }
    }
    return false;
}

CodecPath codec_path() { return chosen().path; }

CodecPathRequest codec_path_request() { return chosen(); }

}  // namespace zv
