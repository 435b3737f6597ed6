#include "worker_pool.hpp"

#include "failure_hook.hpp"
#include "platform/thread_name.hpp"


namespace velk {

WorkerPool::WorkerPool(std::size_t max_workers) : max_workers_(max_workers == 0 ? 1 : max_workers) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear();  // joins
}

void WorkerPool::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task beyond the idle workers gets a new worker, while under the cap.
    if (queue_.size() > idle_ && workers_.size() < max_workers_) {
        workers_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
}

std::size_t WorkerPool::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void WorkerPool::work() {
    ensure_signal_stack();
    platform::name_thread(::pthread_self(), "velk-worker");
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing left to run
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

WorkerPool& shared_runtime() {
    static WorkerPool* runtime = new WorkerPool();  // deliberately never destroyed, see the header
    return *runtime;
}

}  // namespace velk
