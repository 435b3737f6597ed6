#pragma once
// The small asynchronous runtime: tasks run on worker threads that are started on demand, up to a
// cap, so one slow network call does not hold up the others.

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

namespace velk {

class WorkerPool {
public:
    static constexpr std::size_t kDefaultMaxWorkers = 32;

    explicit WorkerPool(std::size_t max_workers = kDefaultMaxWorkers);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Runs what is still queued, then joins the workers.
    ~WorkerPool();

    // Runs a task on a worker; nothing waits for it. An exception escaping it is a fatal failure.
    void spawn(std::function<void()> task);

    // Runs a task on a worker; the future carries its result (or its exception).
    template <class F>
    auto submit(F f) -> std::future<std::invoke_result_t<F>> {
        auto job = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(f));
        auto result = job->get_future();
        spawn([job] { (*job)(); });
        return result;
    }

    std::size_t worker_count() const;

private:
    void work();

    const std::size_t max_workers_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::jthread> workers_;
};

// The process-wide runtime of the asynchronous commands. It is never torn down: its tasks are
// detached, and ending the process must not wait for a call that is still on the network.
WorkerPool& shared_runtime();

}  // namespace velk
