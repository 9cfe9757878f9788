// Worker threads of a session.
//
// A ThreadPool of `threads` runs the calling thread and `threads - 1` workers. The workers are
// parked between batches of work: a Batch (one session run) wakes them, they poll for jobs
// while it lasts, and its end waits until every worker has left the engine's code again. So no
// work is outstanding and no worker runs engine code once a batch (or a job outside any batch)
// has returned. On Linux and other POSIX systems the workers are the pool's own threads, joined
// when the pool is destroyed; on Windows they are the threads of a system thread pool, so that
// the DLL can be unloaded (and the pool destroyed while the loader lock is held) without
// waiting for a thread to end. run() and parallelFor() make no heap allocation.
#pragma once

#include <type_traits>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace mnn_engine {
namespace kernels {

// One round of a thread's polling wait for another thread: a pause where the processor has one.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#endif
}

class ThreadPool {
public:
    explicit ThreadPool(int threads);  // clamped to [1, 64]
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const;

    // Runs fn(ctx, task, thread) for every task in [0, tasks); thread in [0, threads()) names
    // the thread running the task (for per-thread scratch; the caller is thread 0, and on
    // POSIX systems each worker keeps its number from batch to batch). Returns
    // when all tasks are done. fn must not throw. Outside a Batch, each call wakes the workers
    // and parks them again before it returns.
    void run(int tasks, void (*fn)(void* ctx, int task, int thread), void* ctx);

    template <class F>
    void parallelFor(int tasks, F&& f) {
        using Fn = std::remove_reference_t<F>;
        run(tasks, [](void* c, int task, int thread) { (*static_cast<Fn*>(c))(task, thread); },
            const_cast<void*>(static_cast<const void*>(&f)));
    }

    // Keeps the workers awake from construction to destruction, polling for the jobs run()
    // hands out; the destructor parks them again. Batches of one pool may nest (the outermost
    // one counts) but not overlap from different threads: a pool serves one caller at a time.
    class Batch {
    public:
        explicit Batch(ThreadPool& pool);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ThreadPool& pool_;
    };

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace kernels
}  // namespace mnn_engine
