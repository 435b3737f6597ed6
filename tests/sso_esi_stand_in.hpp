#pragma once
// Stand-ins for a server's sign-on token endpoint and ESI structures request, on one loopback
// server: the replies are set by the test, and every request is kept for it to look at.

#include "options.hpp"
#include "stand_in.hpp"
#include "temp_env.hpp"

#include <httplib.h>

#include <memory>
#include <mutex>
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
    };

    SsoEsiStandIn() {
        server_.Post("/v2/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            tokens_.push_back({req.get_header_value("Authorization"), req.body, "", ""});
            res.status = token_status_;
            res.set_content(token_body_, "application/json");
        });
        server_.Get(R"(/latest/corporations/(-?\d+)/structures/)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        std::lock_guard lock(mutex_);
                        esis_.push_back({req.get_header_value("Authorization"), "", req.get_param_value("datasource"),
                                         req.matches[1]});
                        res.status = esi_status_;
                        res.set_content(esi_body_, "application/json");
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
        token_status_ = token_status;
        token_body_ = std::move(token_body);
        esi_status_ = esi_status;
        esi_body_ = std::move(esi_body);
    }
    void set_esi_body(std::string esi_body) {
        std::lock_guard lock(mutex_);
        esi_body_ = std::move(esi_body);
    }
    std::vector<Seen> tokens() {
        std::lock_guard lock(mutex_);
        return tokens_;
    }
    std::vector<Seen> esis() {
        std::lock_guard lock(mutex_);
        return esis_;
    }
    void forget_requests() {
        std::lock_guard lock(mutex_);
        tokens_.clear();
        esis_.clear();
    }

private:
    httplib::Server server_;
    std::mutex mutex_;
    int token_status_ = 200;
    std::string token_body_ = R"({"access_token":"NEW","refresh_token":"ROTATED","expires_in":1199})";
    int esi_status_ = 200;
    std::string esi_body_ = "[]";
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
