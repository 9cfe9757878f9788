// Worker threads of a session.
//
// Jobs. A job is a task count, a function and its context. The caller publishes it by moving
// `generation` from an odd value (being written) to the next even one; a worker first counts
// itself in `busy`, then reads `generation`, and touches the job only if it is even and new to
// it. Before the caller rewrites a job it makes `generation` odd and waits for `busy` to drop
// to zero, so a worker either is counted (and waited for) or sees the odd value and stays out.
// Everyone takes task numbers from `next` until none are left; the job is complete when
// `left`, the count of unfinished tasks, reaches zero.
//
// Batches. While a batch lasts every worker runs serve(): it polls for new jobs (a pause
// between polls, then yielding the processor, then sleeping on a condition variable) until the
// batch closes. Closing waits until every worker that joined the batch has returned from
// serve(). Where the workers come from is the only difference between the platforms: parked
// threads of the pool's own (POSIX), or work items of a private system thread pool (Windows),
// whose threads never run engine code between batches.
//
// Thread numbers. A pool thread of its own keeps the number it was made with from batch to
// batch, so that the per-thread scratch of an operator is, run after run, the scratch its own
// core used the run before (another core's lines would first have to be taken from that
// core's cache). The system pool's work items
// take the numbers in the order they start.
#include "thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace mnn_engine {
namespace kernels {

namespace {

// The operators of a run follow each other within microseconds: a waiting thread polls first
// (waking a sleeping thread costs far more than a poll), then gives its processor away, and
// only then sleeps.
constexpr int kPauseRounds = 2000;
constexpr int kSpinRounds = kPauseRounds + 2000;
constexpr int kMaxThreads = 64;

inline void backOff(int round) {
    if (round < kPauseRounds)
        spinPause();
    else
        std::this_thread::yield();
}

}  // namespace

struct ThreadPool::Impl {
    int threads = 1;
    int depth = 0;  // open batches (the caller's thread only)

    std::mutex mutex;
    std::condition_variable wake;  // workers: a new job, a new batch, the end of a batch or stop
    std::condition_variable done;  // the caller: workers have returned from serve()

    // The current job (see the file comment) and whether a batch is open: written by the
    // caller only, read by the polling workers. The counters every thread changes have cache
    // lines of their own, so that changing one does not take the others' lines away from the
    // threads polling or counting them.
    alignas(64) void (*fn)(void*, int, int) = nullptr;
    void* ctx = nullptr;
    int tasks = 0;
    std::atomic<unsigned> generation{0};
    std::atomic<bool> open{false};  // between begin() and end()
    unsigned batchStart = 0;        // generation when the batch began
    alignas(64) std::atomic<int> busy{0};
    alignas(64) std::atomic<int> next{0};
    alignas(64) std::atomic<int> left{0};
    alignas(64) std::atomic<int> nextThread{1};  // Windows: numbers handed to the batch's workers
    std::atomic<int> sleepers{0};                // workers waiting on `wake` inside a batch
    std::atomic<int> inBatch{0};                 // workers that joined the batch, not yet returned

    // Platform part: opens the batch and starts its workers; waits for them to return.
    void launch();
    void awaitReturn();

#if defined(_WIN32)
    PTP_POOL tp = nullptr;
    PTP_WORK item = nullptr;
    TP_CALLBACK_ENVIRON env;

    static void CALLBACK serveItem(PTP_CALLBACK_INSTANCE, PVOID self, PTP_WORK) {
        Impl* p = static_cast<Impl*>(self);
        p->serve(p->nextThread.fetch_add(1, std::memory_order_relaxed));
    }
#else
    std::vector<std::thread> crew;
    unsigned batchId = 0;   // moves on with every batch; parked threads wait for it
    unsigned handedOn = 0;  // the batch whose wake a thread has handed on to the others
    bool stop = false;

    // Worker `number` (1 to threads - 1) of the pool's own.
    void parkLoop(int number) {
        unsigned seen = 0;
        for (;;) {
            bool first = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stop || batchId != seen; });
                if (stop) return;
                seen = batchId;
                // A batch that closed before this thread woke is over without it.
                if (!open.load(std::memory_order_relaxed)) continue;
                first = handedOn != seen;
                handedOn = seen;
            }
            // The caller wakes one thread (each wake costs the waker microseconds); that one
            // wakes the others while the caller goes on with the run, before it joins, so that
            // closing the batch never waits for the waking.
            if (first) wake.notify_all();
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (batchId != seen || !open.load(std::memory_order_relaxed)) continue;
                inBatch.fetch_add(1, std::memory_order_relaxed);
            }
            serve(number);
            if (inBatch.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                // The lock orders this against the caller's check before it sleeps.
                std::lock_guard<std::mutex> lock(mutex);
                done.notify_one();
            }
        }
    }
#endif

    void begin() {
        batchStart = generation.load(std::memory_order_relaxed);
        nextThread.store(1, std::memory_order_relaxed);
        launch();
    }

    void end() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open.store(false, std::memory_order_seq_cst);
        }
        // Only workers asleep inside the batch need the news; the polling ones see `open`. A
        // worker counts itself in `sleepers` under the lock before it sleeps, so either it is
        // counted here or it sees the batch closed before sleeping.
        if (sleepers.load(std::memory_order_seq_cst) > 0) wake.notify_all();
        awaitReturn();
    }

    // Takes and runs tasks of the current job until there are none left, then counts the
    // ones it ran off `left` at once.
    void work(int thread) {
        int ran = 0;
        for (;;) {
            const int task = next.fetch_add(1, std::memory_order_relaxed);
            if (task >= tasks) break;
            fn(ctx, task, thread);
            ++ran;
        }
        if (ran > 0) left.fetch_sub(ran, std::memory_order_acq_rel);
    }

    // A worker's part of one batch, as thread `thread`.
    void serve(int thread) {
        unsigned seen = batchStart;
        auto fresh = [&] {
            const unsigned g = generation.load(std::memory_order_seq_cst);
            return (g & 1u) == 0 && g != seen;
        };
        for (;;) {
            bool ready = false;
            for (int i = 0; i < kSpinRounds && !ready; ++i) {
                ready = fresh();
                if (!ready) {
                    if (!open.load(std::memory_order_acquire)) return;
                    backOff(i);
                }
            }
            if (!ready) {
                std::unique_lock<std::mutex> lock(mutex);
                sleepers.fetch_add(1, std::memory_order_seq_cst);
                wake.wait(lock, [&] { return fresh() || !open.load(std::memory_order_seq_cst); });
                sleepers.fetch_sub(1, std::memory_order_relaxed);
                if (!fresh()) return;  // the batch is over
            }
            busy.fetch_add(1, std::memory_order_seq_cst);
            const unsigned g = generation.load(std::memory_order_seq_cst);
            if ((g & 1u) == 0 && g != seen) {
                seen = g;
                work(thread);
            }
            busy.fetch_sub(1, std::memory_order_release);
        }
    }

    void runJob(int n, void (*f)(void*, int, int), void* c) {
        const unsigned g = generation.load(std::memory_order_relaxed);
        generation.store(g + 1, std::memory_order_seq_cst);
        while (busy.load(std::memory_order_seq_cst) != 0) spinPause();
        fn = f;
        ctx = c;
        tasks = n;
        next.store(0, std::memory_order_relaxed);
        left.store(n, std::memory_order_relaxed);
        generation.store(g + 2, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard<std::mutex> lock(mutex);
            wake.notify_all();
        }
        work(0);
        for (int i = 0; left.load(std::memory_order_acquire) != 0; ++i) backOff(std::min(i, kPauseRounds));
    }
};

#if defined(_WIN32)

void ThreadPool::Impl::launch() {
    open.store(true, std::memory_order_seq_cst);
    for (int t = 1; t < threads; ++t) SubmitThreadpoolWork(item);
}

void ThreadPool::Impl::awaitReturn() { WaitForThreadpoolWorkCallbacks(item, FALSE); }

ThreadPool::ThreadPool(int threads) : impl_(new Impl) {
    Impl& p = *impl_;
    p.threads = std::min(std::max(threads, 1), kMaxThreads);
    if (p.threads == 1) return;
    InitializeThreadpoolEnvironment(&p.env);
    p.tp = CreateThreadpool(nullptr);
    if (p.tp) {
        SetThreadpoolThreadMaximum(p.tp, static_cast<DWORD>(p.threads - 1));
        if (!SetThreadpoolThreadMinimum(p.tp, static_cast<DWORD>(p.threads - 1))) {
            CloseThreadpool(p.tp);
            p.tp = nullptr;
        }
    }
    if (p.tp) {
        SetThreadpoolCallbackPool(&p.env, p.tp);
        p.item = CreateThreadpoolWork(&Impl::serveItem, &p, &p.env);
    }
    if (!p.item) {
        // Without a system pool the jobs run on the calling thread alone.
        if (p.tp) CloseThreadpool(p.tp);
        DestroyThreadpoolEnvironment(&p.env);
        p.tp = nullptr;
        p.threads = 1;
    }
}

ThreadPool::~ThreadPool() {
    Impl* p = impl_;
    if (p->item) {
        // No callback is pending (every batch waited for its own); closing returns at once
        // and the system pool's threads end on their own, outside this library's code.
        CloseThreadpoolWork(p->item);
        CloseThreadpool(p->tp);
        DestroyThreadpoolEnvironment(&p->env);
    }
    delete p;
}

#else

void ThreadPool::Impl::launch() {
    {
        // Opened under the lock, so that a thread still waking for an earlier batch counts
        // itself in this one's `inBatch` or not at all.
        std::lock_guard<std::mutex> lock(mutex);
        open.store(true, std::memory_order_seq_cst);
        ++batchId;
    }
    wake.notify_one();  // that thread wakes the others (parkLoop)
}

void ThreadPool::Impl::awaitReturn() {
    // The workers leave within a poll of the batch's end unless they sleep: wait for them the
    // same way before sleeping.
    for (int i = 0; i < kPauseRounds; ++i) {
        if (inBatch.load(std::memory_order_acquire) == 0) return;
        spinPause();
    }
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return inBatch.load(std::memory_order_acquire) == 0; });
}

ThreadPool::ThreadPool(int threads) : impl_(new Impl) {
    Impl& p = *impl_;
    p.threads = std::min(std::max(threads, 1), kMaxThreads);
    try {
        p.crew.reserve(static_cast<std::size_t>(p.threads - 1));
        for (int t = 1; t < p.threads; ++t) p.crew.emplace_back([&p, t] { p.parkLoop(t); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            p.stop = true;
        }
        p.wake.notify_all();
        for (auto& w : p.crew) w.join();
        delete impl_;
        throw;
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->wake.notify_all();
    for (auto& w : impl_->crew) w.join();
    delete impl_;
}

#endif

int ThreadPool::threads() const { return impl_->threads; }

void ThreadPool::run(int tasks, void (*fn)(void* ctx, int task, int thread), void* ctx) {
    if (tasks <= 0) return;
    Impl& p = *impl_;
    if (p.threads == 1 || tasks == 1) {
        for (int t = 0; t < tasks; ++t) fn(ctx, t, 0);
        return;
    }
    if (p.depth > 0) {
        p.runJob(tasks, fn, ctx);
        return;
    }
    Batch batch(*this);
    p.runJob(tasks, fn, ctx);
}

ThreadPool::Batch::Batch(ThreadPool& pool) : pool_(pool) {
    Impl& p = *pool_.impl_;
    if (p.depth++ == 0 && p.threads > 1) p.begin();
}

ThreadPool::Batch::~Batch() {
    Impl& p = *pool_.impl_;
    if (--p.depth == 0 && p.threads > 1) p.end();
}

}  // namespace kernels
}  // namespace mnn_engine
