// The worker pool: results through futures, growth on demand, the cap, and draining at the end.

#include "worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

namespace velk {
namespace {

TEST(WorkerPool, SubmitCarriesResultsAndExceptions) {
    WorkerPool pool(2);
    EXPECT_EQ(pool.submit([] { return 41 + 1; }).get(), 42);
    auto failing = pool.submit([]() -> int { throw std::runtime_error("no"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

// Blocking tasks must not wait for each other: all of them have to be running at once.
TEST(WorkerPool, GrowsSoBlockingTasksRunTogether) {
    constexpr int kTasks = 6;
    WorkerPool pool(16);
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    std::vector<std::future<bool>> done;
    for (int i = 0; i < kTasks; ++i) {
        done.push_back(pool.submit([&] {
            std::unique_lock lock(m);
            ++running;
            cv.notify_all();
            return cv.wait_for(lock, std::chrono::seconds(10), [&] { return running == kTasks; });
        }));
    }
    for (auto& f : done) EXPECT_TRUE(f.get());
    EXPECT_GE(pool.worker_count(), static_cast<std::size_t>(kTasks));
}

TEST(WorkerPool, KeepsToItsCapAndDrainsOnDestruction) {
    std::atomic<int> running{0}, peak{0}, finished{0};
    {
        WorkerPool pool(2);
        for (int i = 0; i < 8; ++i) {
            pool.spawn([&] {
                const int now = ++running;
                int seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                --running;
                ++finished;
            });
        }
        EXPECT_LE(pool.worker_count(), 2u);
    }
    EXPECT_EQ(finished.load(), 8);
    EXPECT_LE(peak.load(), 2);
}

}  // namespace
}  // namespace velk
