// The codec tests' entry point. ZV_CODEC_PATH runs the whole suite on one
// instruction-set path; a path this machine or build does not have is
// reported and the run counts as skipped (exit 77), not as passed.
#include <gtest/gtest.h>

#include <cstdio>

#include "codec_path.h"

int main(int argc, char** argv) {
    const zv::CodecPathRequest request = zv::codec_path_request();
    if (!request.ok) {
        std::fprintf(stderr, "codec_tests: %s\n", request.message);
        return 77;
    }
    testing::InitGoogleTest(&argc, argv);
    // On stderr: test discovery reads the list of tests from stdout.
    std::fprintf(stderr, "codec path: %s\n", zv::codec_path_name(request.path));
    return RUN_ALL_TESTS();
}
