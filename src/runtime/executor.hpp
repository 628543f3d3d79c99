#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace qs::runtime {

// Worker threads for task commands, background tasks and blocking file work.
//
// The pool keeps a few threads warm and starts another whenever work arrives while every thread
// is busy, so a task that waits on other tasks (a batch waiting on its downloads, a pipeline
// waiting on hashing) can never starve the pool. Threads above the warm count leave after a
// while without work.
class Executor {
public:
    explicit Executor(std::size_t warm_threads = 4,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(20));
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    void spawn(std::function<void()> job);

    // Runs fn on a worker; the future carries its result or exception.
    template <class F>
    auto submit(F&& fn) -> std::future<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto fut = task->get_future();
        spawn([task] { (*task)(); });
        return fut;
    }

    // Runs job on a worker once delay has passed.
    void after(std::chrono::milliseconds delay, std::function<void()> job);

    // Blocks until no job is queued, running or waiting on a timer.
    void wait_idle();

    std::size_t thread_count() const;

private:
    void spawn_locked(std::function<void()> job);
    void worker_loop(bool warm);
    void timer_loop();

    mutable std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable idle_cv_;
    std::condition_variable timer_cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timers_;
    std::size_t warm_;
    std::chrono::milliseconds idle_timeout_;
    std::size_t idle_ = 0;
    std::size_t live_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::thread timer_thread_;
};

// The executor shared by the whole process.
Executor& shared();

}  // namespace qs::runtime
