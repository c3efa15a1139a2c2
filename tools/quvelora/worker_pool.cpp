#include "worker_pool.h"

#include <utility>

namespace quvelora::cli {

worker_pool::~worker_pool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

std::future<void> worker_pool::submit(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> done = task.get_future();
    bool start = false, wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
        start = idle_ < queue_.size() && threads_.size() < max_threads_;
        // The new thread counts as idle until it takes its first job.
        if (start) ++idle_;
        // Waking a sleeping thread is a system call, on a busy machine a
        // long one, and here it would be paid by the thread that feeds the
        // pool. So a sleeper is woken here only when no thread runs a job;
        // otherwise a busy thread takes the job when it is done, and wakes
        // another when it leaves more behind (work()).
        wake = !start && idle_ == threads_.size();
    }
    if (start)
        threads_.emplace_back([this] { work(); });
    else if (wake)
        wake_.notify_one();
    return done;
}

void worker_pool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        std::packaged_task<void()> task = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
        const bool more = !queue_.empty();
        lock.unlock();
        if (more) wake_.notify_one();
        task();
        lock.lock();
        ++idle_;
    }
}

}  // namespace quvelora::cli
