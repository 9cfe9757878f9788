#include "large_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using mnn_engine::kernels::kHugePageBytes;
using mnn_engine::kernels::LargePageAllocator;
using Floats = std::vector<float, LargePageAllocator<float>>;

// Buffers below, at and above one huge page hold what is written to them, and a buffer that
// grows or shrinks across the size where the allocator switches to huge pages frees each
// block the way it was allocated (AddressSanitizer reports a mismatch).
TEST(LargePageAllocator, KeepsValuesAcrossTheHugePageSize) {
    const std::size_t page = kHugePageBytes / sizeof(float);
    for (std::size_t n : {std::size_t(0), std::size_t(1), page - 1, page, 3 * page + 5}) {
        Floats v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 1000);
        Floats grown = v;
        grown.resize(n + page, -1.f);
        Floats shrunk(grown.begin(), grown.begin() + static_cast<std::ptrdiff_t>(n / 2));
        shrunk.shrink_to_fit();
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(grown[i], static_cast<float>(i % 1000));
        for (std::size_t i = n; i < grown.size(); ++i) ASSERT_EQ(grown[i], -1.f);
        for (std::size_t i = 0; i < shrunk.size(); ++i)
            ASSERT_EQ(shrunk[i], static_cast<float>(i % 1000));
    }
}

#if defined(__linux__)
// On Linux a buffer of a huge page or more starts on a huge-page boundary, the condition for
// the kernel to back it with huge pages from its first byte.
TEST(LargePageAllocator, AlignsHugeBuffersToHugePages) {
    const std::size_t page = kHugePageBytes / sizeof(float);
    for (std::size_t n : {page, 5 * page + 3}) {
        const Floats v(n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % kHugePageBytes, 0u) << n;
    }
}
#endif

}  // namespace
