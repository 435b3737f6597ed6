#include "shell/shell_browser.hpp"

#include "json_read.hpp"
#include "platform/url_handler.hpp"

#include <httplib.h>
#include <sodium.h>
#ifdef _WIN32
#include "paths.hpp"
#include "process_end.hpp"
#include "shell/edge_window_win.hpp"
#include "shell/tray_win.hpp"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace velk::platform {

namespace {

// Long asynchronous commands and open event streams each hold a server thread while they wait;
// a page makes at most a handful of such calls at once, so a small fixed pool is plenty.
constexpr std::size_t kServerThreads = 16;
// How long an ending shell waits for its server threads. Past it they are left to the process's
// end: a connection opened but not yet sent on holds its thread for the server's keep-alive time,
// and a caller that holds a connection open without finishing its request for its read time,
// neither of which may hold up "退出".
constexpr auto kServerDrain = std::chrono::milliseconds(1000);
// Connections taken before the end that no server thread has read yet wait in the server's queue;
// the server keeps serving this long after the end, so that they too are read and answered 503.
constexpr auto kLastCalls = std::chrono::milliseconds(200);
#ifdef TCP_DEFER_ACCEPT
// Seconds a connection may stay silent before the system hands it to the server all the same.
constexpr int kDeferAccept = 5;
#endif
#ifdef _WIN32
// Short enough that a stopped server's accept loop ends well within the shell's drain time.
constexpr auto kAcceptStep = std::chrono::milliseconds(250);
#endif
// A quiet stream still gets a comment now and then, so that a closed page is noticed.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// The page's largest call carries the settings record; a body past this is refused unread.
constexpr std::size_t kMaxRequestBody = std::size_t{8} << 20;

// One open /events connection.
struct Subscriber {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;
    bool closed = false;
};

std::string random_token() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool token_matches(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// One command call waiting for its answer on a server thread.
struct PendingCall {
    std::optional<std::pair<bool, std::string>> answer;
};

}  // namespace

struct BrowserShell::Impl {
    AppConfig config;
    ShellHooks hooks;
    BrowserOptions options;
    std::string token;
    int port = 0;
    httplib::Server server;
    std::thread listener;
    std::atomic<bool> listen_ended{false};
    // Set by the listener once every server thread has gone.
    std::promise<void> drained;
    // The shell itself, for the calls' answers; empty once it is gone.
    std::weak_ptr<BrowserShell> self;

    // Answers of the calls in flight. Once `ending` is set, every call still waiting is answered
    // 503 and a late answer is dropped.
    std::mutex calls_mutex;
    std::condition_variable calls_wake;
    bool ending = false;

    // The loop thread's work: command calls handed over by the server threads.
    std::mutex loop_mutex;
    std::condition_variable loop_wake;
    std::deque<std::function<void()>> tasks;
    std::optional<int> exit_status;

    std::mutex subscribers_mutex;
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    bool subscribers_closed = false;

    std::vector<TrayConfig> trays;
#ifdef _WIN32
    std::unique_ptr<Window> main_window;
#endif

    // Hands work to the loop thread; false once the loop is ending, and the work is dropped.
    bool post(std::function<void()> task) {
        {
            std::lock_guard lock(loop_mutex);
            if (exit_status) return false;
            tasks.push_back(std::move(task));
        }
        loop_wake.notify_one();
        return true;
    }

    bool is_ending() {
        std::lock_guard lock(calls_mutex);
        return ending;
    }

    // Waits for a call's answer; none (answered 503) when the shell ends first.
    std::optional<std::pair<bool, std::string>> wait_answer(const std::shared_ptr<PendingCall>& call) {
        std::unique_lock lock(calls_mutex);
        calls_wake.wait(lock, [&] { return call->answer || ending; });
        return std::move(call->answer);
    }

    // Everything the loop no longer serves: queued calls are dropped, every waiting call and event
    // stream is let go, the server stops and its threads get a short while to end.
    void finish() {
        {
            std::lock_guard lock(loop_mutex);
            tasks.clear();
        }
        {
            std::lock_guard lock(calls_mutex);
            if (ending) return;
            ending = true;
        }
        calls_wake.notify_all();
        close_subscribers();
        if (server.is_running()) std::this_thread::sleep_for(kLastCalls);
        server.stop();
        if (!listener.joinable()) return;
        if (drained.get_future().wait_for(kServerDrain) == std::future_status::ready) listener.join();
        else listener.detach();  // it holds this state until its last server thread has gone
    }

    bool host_allowed(const httplib::Request& req) const {
        const std::string host = req.get_header_value("Host");
        const std::string suffix = ":" + std::to_string(port);
        return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
    }

    void close_subscribers() {
        std::lock_guard lock(subscribers_mutex);
        subscribers_closed = true;
        for (auto& s : subscribers) {
            {
                std::lock_guard slock(s->mutex);
                s->closed = true;
            }
            s->wake.notify_all();
        }
        subscribers.clear();
    }
};

namespace {

// Sends a body as it is. The system's HTTP library compresses plain set_content bodies whenever
// the client accepts gzip or br; a body of known length from a provider it leaves alone.
void send_plain(httplib::Response& res, std::shared_ptr<const std::string> body, std::string_view type) {
    if (body->empty()) {
        res.set_content(std::string(), std::string(type));
        return;
    }
    res.set_content_provider(body->size(), std::string(type),
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // The library hands a request's Range through unchecked: never
                                 // read past the body, end the answer instead.
                                 if (offset >= body->size()) return false;
                                 return sink.write(body->data() + offset, std::min(length, body->size() - offset));
                             });
}

void send_plain(httplib::Response& res, std::string body, std::string_view type) {
    send_plain(res, std::make_shared<const std::string>(std::move(body)), type);
}

void forbid(httplib::Response& res) {
    res.status = 403;
    send_plain(res, std::string("forbidden"), "text/plain; charset=utf-8");
}

void answer_json(httplib::Response& res, bool ok, const std::string& json) {
    std::string body = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    body += json;
    body += '}';
    send_plain(res, std::move(body), "application/json");
}

}  // namespace

Result<std::shared_ptr<BrowserShell>> BrowserShell::create(const AppConfig& config, ShellHooks hooks,
                                                           BrowserOptions options) {
    if (sodium_init() < 0) return error("libsodium cannot start");
    auto impl = std::make_shared<Impl>();
    impl->config = config;
    impl->hooks = std::move(hooks);
    impl->options = options;
    impl->token = random_token();
    impl->server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
#ifndef _WIN32
    // The options are applied to the listening socket before it listens, and to no other.
    auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
    impl->server.set_socket_options([listening](socket_t sock) {
        httplib::default_socket_options(sock);
        *listening = sock;
#ifdef TCP_DEFER_ACCEPT
        // The system hands a connection over once its request has come: no server thread wakes to
        // wait for it, and one opened and not sent on (a browser's spare) costs nothing for a while.
        int wait = kDeferAccept;
        setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &wait, sizeof wait);
#endif
    });
#endif
    if (options.port == 0) {
        impl->port = impl->server.bind_to_any_port("127.0.0.1");
        if (impl->port <= 0) return error("cannot listen on 127.0.0.1");
    } else {
        if (!impl->server.bind_to_port("127.0.0.1", options.port))
            return error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
        impl->port = options.port;
    }
#ifndef _WIN32
    // The library listens with a queue of 5 connections, and each call of the page comes on a
    // connection of its own: a burst of calls would find the queue full and wait a second for the
    // system to try again. Listening again on the same socket only makes its queue longer.
    if (*listening != INVALID_SOCKET) (void)::listen(*listening, SOMAXCONN);
#endif
    std::shared_ptr<BrowserShell> shell(new BrowserShell(impl));
    impl->self = shell;
    return shell;
}

BrowserShell::BrowserShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
    Impl* d = impl_.get();
    auto& srv = d->server;

    srv.set_payload_max_length(kMaxRequestBody);
    // The library waits for the next request on a kept-alive connection by polling it every 10 ms,
    // for as long as its keep-alive time: a page that polls every 2 s kept a server thread waking
    // about 150 times a second. One request per connection instead: the answer says
    // "Connection: close", the page's next call comes on a fresh connection, and between two
    // calls nothing of the server runs.
    srv.set_keep_alive_max_count(1);
#ifdef _WIN32
    // On Windows the library's accept loop waits for a connection in steps of this length (10 ms
    // unless told otherwise), waking between two to look whether the server was stopped.
    srv.set_idle_interval(kAcceptStep);
#endif
    // The library answers an oversized body with a bare 413; a command call gets its usual form.
    srv.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (res.status != 413) return httplib::Server::HandlerResponse::Unhandled;
        if (req.path.starts_with("/ipc/")) {
            answer_json(res, false, dump_compact(Json("request body larger than 8 MiB")));
        } else {
            send_plain(res, std::string("request body larger than 8 MiB"), "text/plain; charset=utf-8");
        }
        return httplib::Server::HandlerResponse::Handled;
    }));

    srv.set_pre_routing_handler([d](const httplib::Request& req, httplib::Response& res) {
        if (d->host_allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
        forbid(res);
        return httplib::Server::HandlerResponse::Handled;
    });

    srv.Post(R"(/ipc/(.+))", [d](const httplib::Request& req, httplib::Response& res) {
        if (!token_matches(req.get_header_value("X-Velk-Token"), d->token)) {
            forbid(res);
            return;
        }
        const std::string name = req.matches[1];
        if (name == kVersionCommand) {
            answer_json(res, true, dump_compact(Json(d->config.version)));
            return;
        }
        auto self = d->self.lock();
        if (!self || d->is_ending()) {
            res.status = 503;
            return;
        }
        CommandCall call{name, Json::object(), Responder(nullptr), self};
        if (!req.body.empty()) {
            auto parsed = parse_json_strict(req.body);
            if (parsed && parsed->is_object()) call.args = std::move(*parsed);
            else call.args = RawBytes{std::vector<std::uint8_t>(req.body.begin(), req.body.end())};
        }
        // The sink is the only owner besides this thread: an asynchronous command that answers
        // after the end finds nobody waiting, and its answer goes nowhere.
        auto pending = std::make_shared<PendingCall>();
        call.responder = Responder([weak = std::weak_ptr<Impl>(self->impl_), pending](bool ok, std::string json) {
            auto impl = weak.lock();
            if (!impl) return;
            {
                std::lock_guard lock(impl->calls_mutex);
                if (!impl->ending) pending->answer.emplace(ok, std::move(json));
            }
            impl->calls_wake.notify_all();
        });
        // Commands run on the loop thread, one at a time, as they do behind the desktop window.
        const bool queued = d->post([d, call = std::move(call)]() mutable {
            const Responder responder = call.responder;
            const std::string cmd = call.name;
            if (!d->hooks.on_command || !d->hooks.on_command(std::move(call)))
                responder.reject(command_not_found_text(cmd));
        });
        auto answer = queued ? d->wait_answer(pending) : std::nullopt;
        if (!answer) {
            res.status = 503;
            return;
        }
        answer_json(res, answer->first, answer->second);
    });

    srv.Get("/events", [d](const httplib::Request& req, httplib::Response& res) {
        if (!token_matches(req.get_param_value("token"), d->token)) {
            forbid(res);
            return;
        }
        auto sub = std::make_shared<Subscriber>();
        // An opening comment tells the client the stream is live before the first event.
        sub->queue.push_back(":\n\n");
        {
            std::lock_guard lock(d->subscribers_mutex);
            if (d->subscribers_closed) {
                res.status = 503;
                return;
            }
            d->subscribers.push_back(sub);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(sub->mutex);
                if (sub->queue.empty() && !sub->closed) {
                    if (!sub->wake.wait_for(lock, kKeepAlive, [&] { return !sub->queue.empty() || sub->closed; }))
                        sub->queue.push_back(":\n\n");
                }
                if (sub->closed) return false;
                std::string out;
                while (!sub->queue.empty()) {
                    out += sub->queue.front();
                    sub->queue.pop_front();
                }
                lock.unlock();
                return sink.write(out.data(), out.size());
            },
            [d, sub](bool) {
                std::lock_guard lock(d->subscribers_mutex);
                std::erase(d->subscribers, sub);
            });
    });

    srv.Get(R"(/.*)", [d](const httplib::Request& req, httplib::Response& res) {
        const assets::Asset* asset = d->config.frontend.find(req.path);
        if (!asset) {
            res.status = 404;
            send_plain(res, std::string("not found"), "text/plain; charset=utf-8");
            return;
        }
        // The table outlives the server, so the body is lent rather than copied.
        send_plain(res, std::shared_ptr<const std::string>(std::shared_ptr<void>(), &asset->body), asset->content_type);
    });
}

BrowserShell::~BrowserShell() { impl_->finish(); }

std::uint16_t BrowserShell::port() const { return static_cast<std::uint16_t>(impl_->port); }

const std::string& BrowserShell::token() const { return impl_->token; }

std::string BrowserShell::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

RunOutcome BrowserShell::run() {
    Impl* d = impl_.get();
    d->listener = std::thread([keep = impl_] {
        keep->server.listen_after_bind();
        keep->listen_ended = true;
        keep->drained.set_value();
    });
    // The line must come only once the server answers: tests and scripts connect as they read it.
    while (!d->server.is_running()) {
        if (d->listen_ended) {
            d->listener.join();
            return {RunOutcome::Kind::StartFailed, 0, "cannot serve on 127.0.0.1"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("url: %s\n", url().c_str());
    std::fflush(stdout);
    // The handler hands the address over and ends; it is not waited for.
#ifdef _WIN32
    d->main_window = make_edge_window(url(), d->config.window.title,
                                      [d](std::function<void()> task) { d->post(std::move(task)); });
    if (d->options.open_browser) (void)d->main_window->show();
#else
    if (d->options.open_browser) run_url_handler(url(), std::chrono::milliseconds(0), {});
#endif

    if (d->hooks.setup) {
        if (Status s = d->hooks.setup(*this); !s) {
            d->finish();
            return {RunOutcome::Kind::SetupFailed, 0, s.error()};
        }
    }

    std::unique_lock lock(d->loop_mutex);
    for (;;) {
        d->loop_wake.wait(lock, [d] { return !d->tasks.empty() || d->exit_status; });
        if (d->exit_status) break;
        auto task = std::move(d->tasks.front());
        d->tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    const int status = *d->exit_status;
    lock.unlock();
    // The call that was running has been answered; every other one is answered 503 now.
    d->finish();
    return {RunOutcome::Kind::Exited, status, {}};
}

void BrowserShell::emit(std::string_view name, const nlohmann::ordered_json& payload) {
    std::string frame = "event: ";
    frame.append(name);
    frame += "\ndata: ";
    frame += dump_compact(payload);
    frame += "\n\n";
    std::lock_guard lock(impl_->subscribers_mutex);
    for (auto& s : impl_->subscribers) {
        {
            std::lock_guard slock(s->mutex);
            s->queue.push_back(frame);
        }
        s->wake.notify_one();
    }
}

void BrowserShell::exit(int status) {
    {
        std::lock_guard lock(impl_->loop_mutex);
        if (!impl_->exit_status) impl_->exit_status = status;
    }
    impl_->loop_wake.notify_one();
}

#ifdef _WIN32
Window* BrowserShell::window(std::string_view label) {
    return label == "main" ? impl_->main_window.get() : nullptr;
}
#else
Window* BrowserShell::window(std::string_view) { return nullptr; }
#endif

std::optional<Image> BrowserShell::default_window_icon() const {
    if (impl_->config.bundle_icons.empty()) return std::nullopt;
    return Image{impl_->config.bundle_icons.front()};
}

Status BrowserShell::create_tray(TrayConfig tray) {
#ifdef _WIN32
    // The icon's clicks and menu choices are handled on the shell's own loop, as the page's calls are.
    std::weak_ptr<BrowserShell> weak = weak_from_this();
    auto on_menu = tray.on_menu;
    auto on_icon = tray.on_icon;
    auto shown = add_tray_icon(
        tray.tooltip, tray.menu,
        [weak, on_menu](const std::string& id) {
            if (auto self = weak.lock(); self && on_menu) {
                self->impl_->post([weak, on_menu, id] {
                    if (auto shell = weak.lock()) on_menu(*shell, id);
                });
            }
        },
        [weak, on_icon] {
            if (auto self = weak.lock(); self && on_icon) {
                self->impl_->post([weak, on_icon] {
                    if (auto shell = weak.lock()) on_icon(*shell, TrayIconEvent{});
                });
            }
        });
    impl_->trays.push_back(std::move(tray));
    // However the program ends on purpose, the icon goes with it.
    at_normal_end(remove_tray_icon);
    // Without a desktop (a service session, or Wine without a display) the page still works.
    if (!shown) append_update_log("托盘图标不可用：" + shown.error());
    return {};
#else
    impl_->trays.push_back(std::move(tray));
    return {};
#endif
}

RunOutcome run_browser(const AppConfig& config, ShellHooks hooks, BrowserOptions options) {
    auto shell = BrowserShell::create(config, std::move(hooks), options);
    if (!shell) return {RunOutcome::Kind::StartFailed, 0, shell.error()};
    return (*shell)->run();
}

}  // namespace velk::platform
