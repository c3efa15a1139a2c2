// A small pool of threads for the independent pieces of a stream.
#ifndef QUVELORA_CLI_WORKER_POOL_H
#define QUVELORA_CLI_WORKER_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quvelora::cli {

// worker_pool runs the jobs given to submit() in the order given on up to
// `threads` threads. A thread is started only when a job finds every
// started one busy, so a short input costs no threads it does not use.
// Destroying the pool drops the jobs not yet started and waits for the
// running ones.
class worker_pool {
  public:
    explicit worker_pool(unsigned threads) : max_threads_(threads) {}
    ~worker_pool();
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    // submit queues `job`; the future becomes ready when it has run.
    std::future<void> submit(std::function<void()> job);

  private:
    void work();

    const unsigned max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> queue_;
    std::vector<std::thread> threads_;
    unsigned idle_ = 0;
    bool stopping_ = false;
};

}  // namespace quvelora::cli

#endif
