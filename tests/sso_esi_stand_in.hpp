#pragma once
// Stand-ins for a server's sign-on token endpoint and ESI structures request, on one loopback
// server: the replies are set by the test, and every request is kept for it to look at.

#include "options.hpp"
#include "stand_in.hpp"
#include "temp_env.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace velk::testing {

inline constexpr std::string_view kQuickClientId = "0123456789abcdef0123456789abcdef";

class SsoEsiStandIn {
public:
    struct Seen {
        std::string authorization;
        std::string body;
        std::string datasource;
        std::string corporation;
        std::string page;  // the page parameter, "" when none was sent
    };
    // One reply; `cut` sends the head and then ends the connection half-way through the body.
    struct Reply {
        int status = 200;
        std::string body;
        bool cut = false;
    };

    SsoEsiStandIn() {
        server_.Post("/v2/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            if (holding_) ++overlapping_;
            tokens_.push_back({req.get_header_value("Authorization"), req.body, "", "", ""});
            changed_.notify_all();
            if (rotating_) {
                rotate(req, res);
            } else {
                answer(res, token_);
            }
            if (hold_next_) hold_reply(lock);
        });
        server_.Get(R"(/latest/corporations/(-?\d+)/structures/)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        std::lock_guard lock(mutex_);
                        const std::string page = req.get_param_value("page");
                        esis_.push_back({req.get_header_value("Authorization"), "", req.get_param_value("datasource"),
                                         req.matches[1], page});
                        const std::size_t index = page.empty() ? 0 : std::stoul(page) - 1;
                        if (index >= pages_.size()) return answer(res, {404, R"({"error":"no such page"})"});
                        if (!x_pages_.empty()) res.set_header("X-Pages", x_pages_);
                        answer(res, pages_[index]);
                    });
        stand_in_ = std::make_unique<StandIn>(server_);
    }

    std::string base() const { return stand_in_->base(); }

    // Points tq's sign-on and ESI at this server and sets the quick-login client id.
    void serve_tq(TempEnv& env) const {
        env.set("VELKSCANOR_SSO_TQ", base());
        env.set("VELKSCANOR_ESI_TQ", base());
        env.set("VELKSCANOR_QUICK_CLIENT_ID", std::string(kQuickClientId));
    }

    // The server's threads read these, so they are changed and read under the mutex.
    void set_replies(int token_status, std::string token_body, int esi_status, std::string esi_body) {
        std::lock_guard lock(mutex_);
        token_ = {token_status, std::move(token_body)};
        pages_ = {{esi_status, std::move(esi_body)}};
        x_pages_.clear();
    }
    void set_esi_body(std::string esi_body) {
        std::lock_guard lock(mutex_);
        pages_ = {{200, std::move(esi_body)}};
        x_pages_.clear();
    }
    void set_token_reply(Reply reply) {
        std::lock_guard lock(mutex_);
        token_ = std::move(reply);
    }
    // The structures list as pages 1, 2, …, each announcing `x_pages` (no header when empty).
    void set_esi_pages(std::vector<Reply> pages, std::string x_pages) {
        std::lock_guard lock(mutex_);
        pages_ = std::move(pages);
        x_pages_ = std::move(x_pages);
    }
    // A strict sign-on that rotates: it takes only the refresh token it last handed out (first
    // `first`) and answers each refresh with a new one, retiring the old. A retired token coming
    // back is taken for a stolen one: the whole grant is revoked and every later refresh refused.
    void rotate_refresh_tokens(std::string first) {
        std::lock_guard lock(mutex_);
        rotating_ = true;
        revoked_ = false;
        live_refresh_token_ = std::move(first);
    }
    std::string live_refresh_token() { return locked(live_refresh_token_); }
    bool revoked() { return locked(revoked_); }
    // The next refresh is answered (its token rotated at once, as a sign-on does on arrival), but
    // its reply is held back until another refresh request comes in, the hold is released, or
    // `bound` has passed: a second refresh sent meanwhile meets the first one under way.
    void hold_next_refresh_reply(std::chrono::milliseconds bound) {
        std::lock_guard lock(mutex_);
        hold_next_ = true;
        hold_released_ = false;
        hold_bound_ = bound;
    }
    void release_hold() {
        std::lock_guard lock(mutex_);
        hold_released_ = true;
        changed_.notify_all();
    }
    bool holding() { return locked(holding_); }
    // Refresh requests that came in while a held one was still unanswered.
    int overlapping_refreshes() { return locked(overlapping_); }
    // Waits until n refresh requests have come in; false when the time runs out first.
    bool wait_for_refreshes(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return tokens_.size() >= n; });
    }
    std::vector<Seen> tokens() { return locked(tokens_); }
    std::vector<Seen> esis() { return locked(esis_); }
    void forget_requests() {
        std::lock_guard lock(mutex_);
        tokens_.clear();
        esis_.clear();
    }

private:
    // A copy of a field the server's threads change, taken under the mutex.
    template <class T>
    T locked(const T& field) {
        std::lock_guard lock(mutex_);
        return field;
    }

    static void answer(httplib::Response& res, const Reply& reply) {
        res.status = reply.status;
        if (!reply.cut) return res.set_content(reply.body, "application/json");
        send_cut_short(res, reply.body, "application/json");
    }

    void rotate(const httplib::Request& req, httplib::Response& res) {
        const std::string sent = req.get_param_value("refresh_token");
        if (retired_.contains(sent)) revoked_ = true;
        if (revoked_ || sent != live_refresh_token_) {
            return answer(res, {400, R"({"error":"invalid_grant","error_description":"Invalid refresh token"})"});
        }
        retired_.insert(live_refresh_token_);
        live_refresh_token_ = "ROT-" + std::to_string(++rotations_);
        answer(res, {200, nlohmann::json{{"access_token", "AT-" + std::to_string(rotations_)},
                                         {"expires_in", 1199},
                                         {"token_type", "Bearer"},
                                         {"refresh_token", live_refresh_token_}}
                              .dump()});
    }

    // Called with the mutex held; waits with it released, so other requests are served meanwhile.
    void hold_reply(std::unique_lock<std::mutex>& lock) {
        hold_next_ = false;
        holding_ = true;
        const std::size_t seen = tokens_.size();
        changed_.wait_for(lock, hold_bound_, [&] { return hold_released_ || tokens_.size() > seen; });
        holding_ = false;
    }

    httplib::Server server_;
    std::mutex mutex_;
    Reply token_{200, R"({"access_token":"NEW","refresh_token":"ROTATED","expires_in":1199})"};
    std::vector<Reply> pages_{{200, "[]"}};
    std::string x_pages_;
    std::condition_variable changed_;
    bool rotating_ = false;
    bool revoked_ = false;
    std::string live_refresh_token_;
    std::set<std::string> retired_;
    int rotations_ = 0;
    bool hold_next_ = false;
    bool hold_released_ = false;
    bool holding_ = false;
    int overlapping_ = 0;
    std::chrono::milliseconds hold_bound_{0};
    std::vector<Seen> tokens_, esis_;
    std::unique_ptr<StandIn> stand_in_;  // last: stops before the members its handlers use go
};

// A binding that refreshes: a refresh token, a corporation and the given client.
inline EsiBinding refreshing_binding(std::string client_id = "myapp", std::string secret = "s3cret") {
    EsiBinding b;
    b.refresh_token = "R+1/x";
    b.access_token = "OLD";
    b.access_exp = 1;
    b.character_id = 90000001;
    b.corporation_id = 98000001;
    b.client_id = std::move(client_id);
    b.client_secret = std::move(secret);
    return b;
}

}  // namespace velk::testing
