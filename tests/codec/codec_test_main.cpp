// The codec tests' entry point. ZV_CODEC_PATH runs the whole suite on one
// instruction-set path; a path this machine or build does not have is
// reported and the run counts as skipped (exit 77), not as passed. With
// ZV_CODEC_TESTS_SKIP_BEST set, the machine's best path is skipped as well:
// the run without ZV_CODEC_PATH has already taken it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "codec_path.h"

int main(int argc, char** argv) {
    const zv::CodecPathRequest request = zv::codec_path_request();
    if (!request.ok) {
        std::fprintf(stderr, "codec_tests: %s\n", request.message);
        return 77;
    }
    if (std::getenv("ZV_CODEC_TESTS_SKIP_BEST") != nullptr) {
        zv::CodecPath best = zv::CodecPath::plain;
        for (int p = 0; p < zv::codec_path_count; ++p)
            if (zv::codec_path_available(static_cast<zv::CodecPath>(p))) best = static_cast<zv::CodecPath>(p);
        if (request.path == best) {
            std::fprintf(stderr, "codec_tests: %s is this machine's best path, tested without ZV_CODEC_PATH\n",
                         zv::codec_path_name(best));
            return 77;
        }
    }
    testing::InitGoogleTest(&argc, argv);
    // On stderr: test discovery reads the list of tests from stdout.
    std::fprintf(stderr, "codec path: %s\n", zv::codec_path_name(request.path));
    return RUN_ALL_TESTS();
}
