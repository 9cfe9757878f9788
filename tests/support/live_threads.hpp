// Counting the process's threads in tests (Linux: /proc/self/task).
//
// A joined thread can stay listed for a moment after its join returns (the kernel finishes its
// exit on its own time), so tests that compare counts across a join read them once they have
// settled.
#pragma once

#if defined(__linux__)
#include <dirent.h>

#include <chrono>
#include <thread>

namespace siamtrack_test {

// The threads listed now; 0 when /proc/self/task cannot be read.
inline int liveThreads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

// The count as soon as it equals `expected`, or the last one read after two seconds.
inline int liveThreadsOnceAt(int expected) {
    int n = liveThreads();
    for (int wait = 0; wait < 200 && n != expected; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = liveThreads();
    }
    return n;
}

// The count once it has stayed the same for 50 ms (threads that earlier tests joined are gone).
inline int settledThreads() {
    int n = liveThreads();
    for (int wait = 0, same = 0; wait < 200 && same < 5; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = liveThreads();
        same = now == n ? same + 1 : 0;
        n = now;
    }
    return n;
}

}  // namespace siamtrack_test
#endif
