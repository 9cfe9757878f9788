// Re-initialisation and long runs release what they replace: 100 track_init calls and 1,000
// frames leave the heap where it was (and LeakSanitizer finds nothing when it runs).
#include <gtest/gtest.h>

#include <malloc.h>

#include <vector>

#include "api/engine_state.hpp"
#include "api/track_calls.hpp"
#include "test_support.hpp"

namespace siamtrack::api {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIAMTRACK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SIAMTRACK_TEST_ASAN)
constexpr bool heapCounted = false;  // the sanitizer's allocator keeps its own books
#else
constexpr bool heapCounted = true;
#endif

// Bytes in use in the main heap arena (the library allocates on the caller's thread).
std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

TEST(Lifetime, HundredReinitialisationsAndThousandFramesLeakNothing) {
    siamtrack_test::ModelPair small;
    if (!siamtrack_test::findFixture("alexsmall", small)) {
        GTEST_SKIP() << "fixture pair alexsmall not found under " << SIAMTRACK_FIXTURES_DIR;
    }
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 0; i < 10; ++i) {
        frames.push_back(siamtrack_test::syntheticFrame(560 + 5 * i, 260 + 3 * i));
    }
    const float start[4] = {560.0f, 260.0f, 120.0f, 120.0f};
    const std::string missing = small.searchPath + ".missing";

    // Each round: a track_init, ten frames; every tenth round also a failed track_init.
    auto rounds = [&](int count) {
        float box[4];
        for (int round = 0; round < count; ++round) {
            if (round % 10 == 9) {
                EXPECT_ANY_THROW(trackInit(small.templatePath.c_str(), missing.c_str(),
                                           frames[0].data(), start));
            }
            trackInit(small.templatePath.c_str(), small.searchPath.c_str(), frames[0].data(), start);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                trackRun(frames[i].data(), box);
            }
        }
    };

    rounds(3);
    const std::size_t before = heapInUse();
    rounds(100);
    const std::size_t after = heapInUse();
    EXPECT_TRUE(isReady(engineState));
    if (heapCounted) {
        // A model pair with its sessions holds several megabytes; a leak of one set per
        // track_init would add hundreds.
        EXPECT_LT(after, before + (1u << 20)) << "heap grew from " << before << " to " << after;
    }
}

}  // namespace
}  // namespace siamtrack::api
