/*
 * Dispatches one command with a responder that stores its answer in a shared box under a mutex,
 * and waits up to a minute for it. The callback shares ownership of the box, so the box outlives a
 * wait that times out. Answer returns the text as parsed JSON or as the error string.
 */
#pragma once
// Sends one command through the dispatcher and waits for its one answer, from whichever thread
// gives it (asynchronous commands answer from the runtime's workers).

#include "dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace velk::testing {

struct Answer {
    bool ok = false;
    std::string json;

    OrderedJson value() const {
        EXPECT_TRUE(ok) << json;
        // On a failed call the test is marked and an empty value is returned, rather than parsing
        // the error text as a result.
        return ok ? OrderedJson::parse(json) : OrderedJson();
    }
    std::string error() const {
        EXPECT_FALSE(ok) << json;
        return ok ? std::string() : Json::parse(json).get<std::string>();
    }
};

inline Answer call_command(const Scanor& state, const std::string& name, Json args = Json::object(),
                           std::shared_ptr<AppHandle> app = nullptr) {
    struct Box {
        std::mutex mutex;
        std::condition_variable cv;
        int count = 0;
        Answer answer;
    };
    auto box = std::make_shared<Box>();
    Responder responder([box](bool ok, std::string json) {
        std::lock_guard lock(box->mutex);
        ++box->count;
        box->answer = {ok, std::move(json)};
        box->cv.notify_all();
    });
    EXPECT_TRUE(dispatch_command(state, CommandCall{name, std::move(args), responder, std::move(app)})) << name;
    std::unique_lock lock(box->mutex);
    EXPECT_TRUE(box->cv.wait_for(lock, std::chrono::seconds(60), [&] { return box->count > 0; }))
        << name << " was not answered";
    return box->answer;
}

}  // namespace velk::testing
