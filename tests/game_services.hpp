#pragma once
// Stand-ins for the game's web services on 127.0.0.1 (sign-on, ESI, NetEase device registration),
// a fake xdg-open that records what it was asked to open, and the environment that points the
// program at them. The sign-on's authorize page answers the way the real one sends a browser on:
// a redirect to the registered address with a code (code login) or an access token (quick login).

#include "base64.hpp"
#include "command_call.hpp"
#include "dispatch.hpp"
#include "paths.hpp"
#include "platform/executable.hpp"
#include "stand_in.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

// After httplib, which wants winsock2.h before windows.h.
#include "process.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velk::testing {

inline std::string base64url(std::string_view bytes) { return base64_encode(bytes, Base64::UrlSafeNoPad); }

inline std::string s256(std::string_view verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// header.payload.signature with the payload as given.
inline std::string jwt(const std::string& payload_json) {
    return base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64url(payload_json) + ".c2lnbmF0dXJl";
}

// The process's data folder: a temp folder of its own, so that no esi.json of the source tree
// counts. Fixed at first use, as the program fixes it.
inline const std::filesystem::path& test_datas_dir() {
    // Removed with everything in it when the process ends.
    struct Folder {
        std::filesystem::path path = make_temp_dir("velk-datas-");
        Folder() { set_datas_dir_cell(path); }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

#ifdef _WIN32
// On Windows the URL handler is the shell's "open" verb of the address's scheme, found under
// HKEY_CLASSES_ROOT. Here that root is this process's own, in which http and https start the
// recorder velk_fake_open.exe beside this program. The shell does not wait for what it starts,
// so the record is read once every such program has ended, which the job holding this process
// and its children tells.
class FakeOpener {
public:
    explicit FakeOpener(TempEnv& env) : dir_(env.root() / "bin"), record_(env.root() / "opened.txt") {
        std::filesystem::create_directories(dir_);
        env.set("VELK_FAKE_OPEN_RECORD", record_.string());
        env.unset("VELK_FAKE_OPEN_STATUS");
        EXPECT_TRUE(classes_.ok());
        const auto recorder = platform::executable_path().parent_path() / "velk_fake_open.exe";
        const std::wstring command = L"\"" + recorder.wstring() + L"\" \"%1\"";
        for (const std::wstring scheme : {L"http", L"https"}) {
            EXPECT_TRUE(classes_.set(scheme, L"URL Protocol", L""));
            EXPECT_TRUE(classes_.set(scheme + L"\\shell\\open\\command", nullptr, command));
        }
        children();
    }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;
    ~FakeOpener() { wait_for_children(); }

    // Every argument it was started with, in order.
    std::vector<std::string> opened() const {
        wait_for_children();
        std::vector<std::string> lines;
        std::ifstream in(record_, std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    // The job this process joins once; what it starts joins it too.
    static HANDLE children() {
        static const HANDLE job = [] {
            const HANDLE made = CreateJobObjectW(nullptr, nullptr);
            EXPECT_TRUE(made != nullptr && AssignProcessToJobObject(made, GetCurrentProcess()));
            return made;
        }();
        return job;
    }
    static void wait_for_children() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
            const bool known = QueryInformationJobObject(children(), JobObjectBasicAccountingInformation, &info,
                                                         sizeof info, nullptr) != 0;
            // This process counts itself, or the count tells nothing.
            if (!known || info.ActiveProcesses == 0) return ADD_FAILURE() << "the job does not count its processes";
            if (info.ActiveProcesses == 1) return;
            if (std::chrono::steady_clock::now() >= until) {
                return ADD_FAILURE() << "a program started for an address is still running";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    OwnRegistryRoot classes_{HKEY_CLASSES_ROOT, L"classes"};
    std::filesystem::path dir_;
    std::filesystem::path record_;
};
#else
// A fake xdg-open first on PATH: it appends each argument on a line of its own to a record file
// and exits with the status in VELK_FAKE_OPEN_STATUS (0 when unset). The program does not wait
// for the handler, so the record is read once this process has no child left (the kernel lists
// them, reaped or not, per thread); the program reaps a handler only after logging its end.
class FakeOpener {
public:
    explicit FakeOpener(TempEnv& env) : dir_(env.root() / "bin"), record_(env.root() / "opened.txt") {
        std::filesystem::create_directories(dir_);
        const auto script = dir_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$VELK_FAKE_OPEN_RECORD\"; done\n"
                                 "exit \"${VELK_FAKE_OPEN_STATUS:-0}\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        env.set("PATH", dir_.string());
        env.set("VELK_FAKE_OPEN_RECORD", record_.string());
        env.unset("VELK_FAKE_OPEN_STATUS");
    }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;
    ~FakeOpener() { wait_for_children(); }

    // Every argument it was started with, in order.
    std::vector<std::string> opened() const {
        wait_for_children();
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    const std::filesystem::path& dir() const { return dir_; }

    static bool has_children() {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream in(task.path() / "children");
            std::string pid;
            if (in >> pid) return true;
        }
        return false;
    }
    static void wait_for_children() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (has_children()) {
            if (std::chrono::steady_clock::now() >= until) {
                return ADD_FAILURE() << "a program started for an address is still running";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    std::filesystem::path dir_;
    std::filesystem::path record_;
};
#endif

struct Recorded {
    std::string target;  // path and query as sent
    std::map<std::string, std::string> params;
    std::map<std::string, std::string> headers;
    std::string body;
};

// The three services. Each route records its last request; the replies are the tests' to set.
class GameServices {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string type = "application/json";
        bool cut = false;  // the head, then half the body, then the connection dropped
    };

    explicit GameServices(TempEnv& env) {
        test_datas_dir();
        routes();
        sso_stand_in_ = std::make_unique<StandIn>(sso_);
        esi_stand_in_ = std::make_unique<StandIn>(esi_);
        device_stand_in_ = std::make_unique<StandIn>(device_);
        for (const char* name : {"VELKSCANOR_SSO_SERENITY", "VELKSCANOR_SSO_DAWN", "VELKSCANOR_SSO_TQ"})
            env.set(name, sso_base());
        env.set("VELKSCANOR_ESI_NETEASE", esi_base());
        env.set("VELKSCANOR_ESI_TQ", esi_base());
        env.set("VELKSCANOR_DEVICE_REGISTRATION", device_base());
        env.set("VELKSCANOR_ESI_WEB_ORIGIN", "https://esi-web.example");
        env.set("VELKSCANOR_QUICK_CLIENT_ID", kQuickClientId);
        env.set("VELKSCANOR_NETEASE_GAME_ID", kGameId);
    }

    // Stopped before the recorded state goes away.
    ~GameServices() {
        sso_stand_in_.reset();
        esi_stand_in_.reset();
        device_stand_in_.reset();
    }
    GameServices(const GameServices&) = delete;
    GameServices& operator=(const GameServices&) = delete;

    static constexpr const char* kCode = "c0de-Q1";
    static constexpr const char* kQuickClientId = "0123456789abcdef0123456789abcdef";
    static constexpr const char* kGameId = "aecfu6bgiuaaaal2-g-ma79";

    std::string sso_base() const { return sso_stand_in_->base(); }
    std::string esi_base() const { return esi_stand_in_->base(); }
    std::string device_base() const { return device_stand_in_->base(); }

    // The token endpoint's reply; by default tokens for `access_token` once the verifier matches
    // the challenge of the last authorize request.
    void set_token_reply(Reply reply) {
        std::lock_guard lock(mutex_);
        token_reply_ = std::move(reply);
    }
    void set_device_reply(Reply reply) {
        std::lock_guard lock(mutex_);
        device_reply_ = std::move(reply);
    }
    // What the quick login's authorize page appends after the redirect address.
    void set_quick_redirect_suffix(std::string suffix) {
        std::lock_guard lock(mutex_);
        quick_suffix_ = std::move(suffix);
    }
    // /verify replies with this body for every token.
    void set_verify_reply(std::string body) {
        std::lock_guard lock(mutex_);
        verify_body_ = std::move(body);
    }
    // The character record of an id.
    void set_character(std::int64_t id, std::string body) {
        std::lock_guard lock(mutex_);
        characters_[id] = std::move(body);
    }

    std::string access_token = jwt(R"({"sub":"CHARACTER:EVE:90000001","name":"Token Name"})");
    std::string refresh_token = "refresh-secret-R1";

    std::optional<Recorded> last(const std::string& what) const {
        std::lock_guard lock(mutex_);
        const auto it = last_.find(what);
        if (it == last_.end()) return std::nullopt;
        return it->second;
    }
    int count(const std::string& what) const {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(what);
        return it == counts_.end() ? 0 : it->second;
    }

    // Plays the browser on an authorize address: returns where the sign-on sends it.
    std::string follow_authorize(const std::string& url) {
        const auto path = url.substr(sso_base().size());
        httplib::Client client(sso_base());
        auto res = client.Get(path.c_str());
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 302) << res->body;
        return res->get_header_value("Location");
    }

private:
    void record(const std::string& what, const httplib::Request& req) {
        Recorded r;
        r.target = req.target;
        for (const auto& [k, v] : req.params) r.params[k] = v;
        for (const auto& [k, v] : req.headers) r.headers[k] = v;
        r.body = req.body;
        std::lock_guard lock(mutex_);
        last_[what] = std::move(r);
        ++counts_[what];
    }

    static void answer(httplib::Response& res, const Reply& reply) {
        res.status = reply.status;
        if (!reply.cut) return res.set_content(reply.body, reply.type.c_str());
        send_cut_short(res, reply.body, reply.type.c_str());
    }

    void routes() {
        sso_.Get("/v2/oauth/authorize", [this](const httplib::Request& req, httplib::Response& res) {
            record("authorize", req);
            const std::string redirect = req.get_param_value("redirect_uri");
            std::lock_guard lock(mutex_);
            if (req.get_param_value("response_type") == "code") {
                challenge_ = req.get_param_value("code_challenge");
                method_ = req.get_param_value("code_challenge_method");
                res.set_redirect(redirect + "?code=" + kCode + "&state=" + req.get_param_value("state"));
            } else {
                res.set_redirect(redirect + quick_suffix_);
            }
        });
        sso_.Post("/v2/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
            record("token", req);
            std::lock_guard lock(mutex_);
            if (token_reply_) return answer(res, *token_reply_);
            // A verifier that does not hash to the challenge is refused the way the sign-on does.
            if (method_ != "S256" || s256(req.get_param_value("code_verifier")) != challenge_ ||
                req.get_param_value("code") != kCode) {
                return answer(res, {400, R"({"error":"invalid_grant"})"});
            }
            answer(res, {200, nlohmann::json{{"access_token", access_token},
                                              {"expires_in", 1199},
                                              {"token_type", "Bearer"},
                                              {"refresh_token", refresh_token}}
                                  .dump()});
        });
        esi_.Get("/verify", [this](const httplib::Request& req, httplib::Response& res) {
            record("verify", req);
            std::lock_guard lock(mutex_);
            answer(res, {200, verify_body_});
        });
        esi_.Get(R"(/latest/characters/(\d+)/)", [this](const httplib::Request& req, httplib::Response& res) {
            record("character", req);
            std::lock_guard lock(mutex_);
            const auto it = characters_.find(std::stoll(req.matches[1].str()));
            if (it == characters_.end()) return answer(res, {404, R"({"error":"Character not found"})"});
            answer(res, {200, it->second});
        });
        device_.Get("/device/init", [this](const httplib::Request& req, httplib::Response& res) {
            record("device", req);
            std::lock_guard lock(mutex_);
            answer(res, device_reply_);
        });
    }

    httplib::Server sso_, esi_, device_;
    std::unique_ptr<StandIn> sso_stand_in_, esi_stand_in_, device_stand_in_;

    mutable std::mutex mutex_;
    std::map<std::string, Recorded> last_;
    std::map<std::string, int> counts_;
    std::optional<Reply> token_reply_;
    Reply device_reply_{200, R"({"device":{"id":"dev-42/x"}})"};
    std::string quick_suffix_;
    std::string verify_body_ = R"({"error":"invalid token"})";
    std::map<std::int64_t, std::string> characters_{
        {90000001, R"({"name":"Record Name","corporation_id":98000001,"birthday":"2015-03-24T11:37:00Z"})"}};
    std::string challenge_, method_;
};

// Under load Wine now and then fails to create the process that ShellExecuteW starts (the internal
// error of CreateProcessW, which its shell answers as 11) before the program could run. A call
// that met it is made once more, noted like every second start under Wine (process.hpp), so that a
// run can count them; anywhere else, and for any other answer, the first answer stands.
template <class Call>
auto opened_once_more_if_wine_failed_the_start(Call call) {
    auto answer = call();
#ifdef _WIN32
    constexpr std::string_view kWineFailedStart = "打开浏览器失败（ShellExecute=11）";
    const bool failed = [&] {
        if constexpr (std::is_same_v<decltype(answer), Answer>) {
            return !answer.ok && nlohmann::json::parse(answer.json) == std::string(kWineFailedStart);
        } else {
            return !answer && answer.error() == kWineFailedStart;
        }
    }();
    if (failed && detail::under_wine()) {
        detail::note_second_start("the URL handler", "ShellExecute=11", 0);
        answer = call();
    }
#endif
    return answer;
}

}  // namespace velk::testing
