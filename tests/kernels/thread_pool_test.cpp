#include "thread_pool.hpp"

#include "live_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#if defined(__linux__)
#endif

namespace {

using mnn_engine::kernels::ThreadPool;

// Every task runs exactly once, on a thread number inside the pool, for task counts below,
// at and above the thread count, over many jobs in a row (the workers must not pick up a
// finished job's tasks).
TEST(ThreadPool, RunsEveryTaskOnceOnValidThreads) {
    for (int threads : {1, 2, 3, 4, 7}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        for (int tasks : {0, 1, 2, 5, 64, 1000}) {
            for (int round = 0; round < 20; ++round) {
                std::vector<std::atomic<int>> hits(static_cast<std::size_t>(tasks));
                std::atomic<int> badThread{0};
                pool.parallelFor(tasks, [&](int task, int thread) {
                    hits[static_cast<std::size_t>(task)].fetch_add(1);
                    if (thread < 0 || thread >= threads) badThread.fetch_add(1);
                });
                for (int t = 0; t < tasks; ++t)
                    ASSERT_EQ(hits[static_cast<std::size_t>(t)].load(), 1)
                        << "threads " << threads << " tasks " << tasks << " task " << t;
                ASSERT_EQ(badThread.load(), 0);
            }
        }
    }
}

TEST(ThreadPool, AcceptsNamedCallablesAndClampsThreadCount) {
    ThreadPool pool(0);
    EXPECT_EQ(pool.threads(), 1);
    int sum = 0;
    auto add = [&sum](int task, int) { sum += task; };
    pool.parallelFor(10, add);
    const auto& constAdd = add;
    pool.parallelFor(10, constAdd);
    EXPECT_EQ(sum, 90);
}

// Per-thread scratch is safe: no two tasks run at the same time on one thread number.
TEST(ThreadPool, ThreadNumbersAreExclusive) {
    ThreadPool pool(4);
    std::vector<std::atomic<int>> busy(4);
    std::atomic<int> clash{0};
    for (int round = 0; round < 50; ++round) {
        pool.parallelFor(200, [&](int, int thread) {
            if (busy[static_cast<std::size_t>(thread)].fetch_add(1) != 0) clash.fetch_add(1);
            volatile int spin = 0;
            for (int i = 0; i < 200; ++i) spin = spin + i;
            busy[static_cast<std::size_t>(thread)].fetch_sub(1);
        });
    }
    EXPECT_EQ(clash.load(), 0);
}

// Jobs inside batches (nested ones included) and jobs outside them, in any order: every task
// runs once, thread numbers stay exclusive, and a job's results are complete when run returns.
TEST(ThreadPool, BatchesAndLoneJobsMix) {
    for (int threads : {2, 3, 5, 8}) {
        ThreadPool pool(threads);
        std::vector<int> sums;
        for (int round = 0; round < 200; ++round) {
            const int tasks = 1 + (round * 7) % 23;
            std::vector<int> out(static_cast<std::size_t>(tasks), 0);
            std::vector<std::atomic<int>> busy(static_cast<std::size_t>(threads));
            std::atomic<int> clash{0};
            auto job = [&](int task, int thread) {
                if (busy[static_cast<std::size_t>(thread)].fetch_add(1) != 0) clash.fetch_add(1);
                out[static_cast<std::size_t>(task)] += task + 1;
                busy[static_cast<std::size_t>(thread)].fetch_sub(1);
            };
            if (round % 3 == 0) {
                pool.parallelFor(tasks, job);
            } else {
                ThreadPool::Batch batch(pool);
                pool.parallelFor(tasks, job);
                if (round % 3 == 2) {
                    ThreadPool::Batch inner(pool);
                    pool.parallelFor(tasks, job);
                }
            }
            const int expected = round % 3 == 2 ? 2 : 1;
            for (int t = 0; t < tasks; ++t)
                ASSERT_EQ(out[static_cast<std::size_t>(t)], expected * (t + 1))
                    << "threads " << threads << " round " << round << " task " << t;
            ASSERT_EQ(clash.load(), 0);
        }
    }
}

// A batch with no job, and a batch whose caller is slow between jobs (the workers fall asleep
// and must wake for the next job), still finish.
TEST(ThreadPool, IdleAndSlowBatchesFinish) {
    ThreadPool pool(4);
    { ThreadPool::Batch empty(pool); }
    ThreadPool::Batch batch(pool);
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> count{0};
        pool.parallelFor(16, [&](int, int) { count.fetch_add(1); });
        EXPECT_EQ(count.load(), 16);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

#if defined(__linux__)
// The workers are made once: runs do not create threads, and destroying the pool joins them.
TEST(ThreadPool, WorkersLiveAsLongAsThePool) {
    using namespace siamtrack_test;
    const int before = settledThreads();
    if (before == 0) GTEST_SKIP() << "/proc/self/task cannot be read";
    {
        ThreadPool pool(4);
        EXPECT_EQ(liveThreads(), before + 3);
        for (int round = 0; round < 20; ++round) {
            ThreadPool::Batch batch(pool);
            pool.parallelFor(64, [](int, int) {});
            EXPECT_EQ(liveThreads(), before + 3);
        }
    }
    EXPECT_EQ(liveThreadsOnceAt(before), before);
}
#endif

}  // namespace
