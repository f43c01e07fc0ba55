// G.726's per-rate tables, shared by the single-stream coder and the lanes.
#ifndef ZV_CODEC_G726_RATES_H
#define ZV_CODEC_G726_RATES_H

#include <cstdint>

namespace zv {

// Per-rate tables in G.726's units, indexed by the magnitude index
// |I| of a code: decision levels and DQLN in 1/128 of a base-2 logarithm
// (normalised by the scale factor), W(I) in 1/16, F(I) as integers.
// DQLN -2048 marks the output of magnitude zero.
template <int Bits>
struct G726Rate;

template <>
struct G726Rate<2> {
    static constexpr int16_t level[] = {261};
    static constexpr int16_t dqln[] = {116, 365};
    static constexpr int16_t w[] = {-22, 439};
    static constexpr int16_t f[] = {0, 7};
};

template <>
struct G726Rate<3> {
    static constexpr int16_t level[] = {8, 218, 331};
    static constexpr int16_t dqln[] = {-2048, 135, 273, 373};
    static constexpr int16_t w[] = {-4, 30, 137, 582};
    static constexpr int16_t f[] = {0, 1, 2, 7};
};

template <>
struct G726Rate<4> {
    static constexpr int16_t level[] = {-124, 80, 178, 246, 300, 349, 400};
    static constexpr int16_t dqln[] = {-2048, 4, 135, 213, 273, 323, 373, 425};
    static constexpr int16_t w[] = {-12, 18, 41, 64, 112, 198, 355, 1122};
    static constexpr int16_t f[] = {0, 0, 0, 1, 1, 1, 3, 7};
};

template <>
struct G726Rate<5> {
    static constexpr int16_t level[] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
    static constexpr int16_t dqln[] = {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566};
    static constexpr int16_t w[] = {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696};
    static constexpr int16_t f[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};
};

}  // namespace zv

#endif  // ZV_CODEC_G726_RATES_H
