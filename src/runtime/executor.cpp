#include "runtime/executor.hpp"

#include <algorithm>

#include "journal/journal.hpp"

namespace qs::runtime {

Executor::Executor(std::size_t warm_threads, std::chrono::milliseconds idle_timeout)
    : warm_(std::max<std::size_t>(1, warm_threads)), idle_timeout_(idle_timeout) {
    timer_thread_ = std::thread([this] { timer_loop(); });
}

Executor::~Executor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    timer_cv_.notify_all();
    timer_thread_.join();
    std::unique_lock lock(mutex_);
    idle_cv_.wait(lock, [this] { return live_ == 0; });
}

void Executor::spawn(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    spawn_locked(std::move(job));
}

void Executor::spawn_locked(std::function<void()> job) {
    queue_.push_back(std::move(job));
    if (idle_ < queue_.size()) {
        // Nobody free to take it: start one more thread rather than let it wait behind a job
        // that may itself be waiting for it.
        const bool warm = live_ < warm_;
        ++live_;
        try {
            std::thread([this, warm] { worker_loop(warm); }).detach();
        } catch (...) {
            // No thread for it: the caller hears of it and the job never runs later behind
            // its back.
            --live_;
            queue_.pop_back();
            throw;
        }
    } else {
        work_cv_.notify_one();
    }
}

void Executor::after(std::chrono::milliseconds delay, std::function<void()> job) {
    std::lock_guard lock(mutex_);
    timers_.emplace_back(std::chrono::steady_clock::now() + delay, std::move(job));
    timer_cv_.notify_one();
}

void Executor::worker_loop(bool warm) {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (queue_.empty() && !stopping_) {
            ++idle_;
            bool woke = true;
            if (warm) {
                work_cv_.wait(lock);
            } else {
                woke = work_cv_.wait_for(lock, idle_timeout_) != std::cv_status::timeout;
            }
            --idle_;
            if (!woke && queue_.empty()) {
                // Surplus thread without work: leave.
                --live_;
                idle_cv_.notify_all();
                return;
            }
        }
        if (queue_.empty() && stopping_) {
            --live_;
            idle_cv_.notify_all();
            return;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // Jobs report their own failures; one that escaped is journalled like a panic and
            // must not kill the worker.
            journal::log_panic("exception dans une tâche");
        }
        job = nullptr;
        lock.lock();
        --running_;
        if (running_ == 0 && queue_.empty() && timers_.empty()) idle_cv_.notify_all();
    }
}

void Executor::timer_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            timer_cv_.wait(lock);
            continue;
        }
        auto next = std::min_element(timers_.begin(), timers_.end(),
                                     [](auto& a, auto& b) { return a.first < b.first; });
        if (next->first > std::chrono::steady_clock::now()) {
            timer_cv_.wait_until(lock, next->first);
            continue;
        }
        auto job = std::move(next->second);
        timers_.erase(next);
        try {
            spawn_locked(std::function<void()>(job));
        } catch (...) {
            // No thread to run it now: try again shortly rather than lose it.
            timers_.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
                                 std::move(job));
        }
    }
}

void Executor::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_cv_.wait(lock, [this] { return running_ == 0 && queue_.empty() && timers_.empty(); });
}

std::size_t Executor::thread_count() const {
    std::lock_guard lock(mutex_);
    return live_;
}

Executor& shared() {
    // Never destroyed: detached background work may still run while static objects go away.
    static Executor* executor = new Executor(4);
    return *executor;
}

}  // namespace qs::runtime
