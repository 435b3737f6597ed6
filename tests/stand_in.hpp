#pragma once
// A cpp-httplib server on a free loopback port for the length of a test: the stand-in for a game
// web service, the update host or any other peer. Routes are added to the server before it starts.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace velk::testing {

class StandIn {
public:
    explicit StandIn(httplib::Server& server) : server_(server) {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The socket already listens after the bind, so requests queue until the loop runs.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn() {
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    // "http://127.0.0.1:PORT", the form the host settings take.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server& server_;
    int port_ = 0;
    std::thread thread_;
};

// A body cut short: the head announces twice the body's length, half of it is sent and the
// connection dropped, so the head arrives and the body cannot be read.
inline void send_cut_short(httplib::Response& res, std::string body, const char* type) {
    const auto length = body.size() * 2 + 2;
    res.set_content_provider(length, type, [body = std::move(body)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0) sink.write(body.data(), body.size() / 2 + 1);
        return false;
    });
}

}  // namespace velk::testing
