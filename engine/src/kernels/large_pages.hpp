// An allocator for buffers that a run streams through from end to end, such as a convolution's
// packed weights (tens of MB on the late layers). On Linux, buffers of at least one huge page
// are aligned to huge pages and marked for transparent huge pages before they are first
// touched, so that the kernel backs them with 2 MB pages where it can (also when the system
// leaves huge pages to madvise): streaming them then takes one TLB entry per 2 MB instead of
// one per 4 KB. Elsewhere, and for smaller buffers, it is the default allocator. Where the
// system declines, the buffer simply stays in 4 KB pages: the contents are the same either way.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace mnn_engine {
namespace kernels {

constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

template <class T>
struct LargePageAllocator {
    using value_type = T;

    LargePageAllocator() noexcept = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    // Whether n elements take the huge-page path; allocate and deallocate agree on it, as the
    // standard containers pass deallocate the count they allocated.
    static bool huge(std::size_t n) {
#if defined(__linux__)
        return n >= kHugePageBytes / sizeof(T);
#else
        (void)n;
        return false;
#endif
    }

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        if (!huge(n)) return static_cast<T*>(::operator new(n * sizeof(T)));
#if defined(__linux__)
        void* p = nullptr;
        if (posix_memalign(&p, kHugePageBytes, n * sizeof(T)) != 0) throw std::bad_alloc();
        (void)madvise(p, n * sizeof(T), MADV_HUGEPAGE);  // advice only: refused, 4 KB pages stay
        return static_cast<T*>(p);
#else
        throw std::bad_alloc();
#endif
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (huge(n))
            std::free(p);
        else
            ::operator delete(p);
    }
};

template <class T, class U>
bool operator==(const LargePageAllocator<T>&, const LargePageAllocator<U>&) noexcept {
    return true;
}
template <class T, class U>
bool operator!=(const LargePageAllocator<T>&, const LargePageAllocator<U>&) noexcept {
    return false;
}

}  // namespace kernels
}  // namespace mnn_engine
