// The updater and its commands against a stand-in update host on 127.0.0.1, with minisign keys
// and signatures made by the minisign tool itself (on Windows, which has no such tool, made here
// with libsodium in minisign's format; the Linux run checks the reader against the tool).

#include "app_handle.hpp"
#include "base64.hpp"
#include "dispatch.hpp"
#include "platform/executable.hpp"
#include "process_end.hpp"
#include "update/updater.hpp"
#include "process.hpp"
#include "stand_in.hpp"
#include "state.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#ifdef _WIN32
#include "windows/desktop_stand_ins.hpp"

#include <shlobj.h>
#include <sodium.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>


namespace velk {
namespace {

namespace fs = std::filesystem;
using platform::compare_versions;
using velk::testing::StandIn;
using velk::testing::TempEnv;

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

#ifdef _WIN32
// A minisign key pair, and signatures made with it in the tool's file format: key line "Ed" + key
// id + public key; signature line "Ed" (or "ED" over the BLAKE2b-512 of the payload) + key id +
// signature, then the trusted comment and the signature over signature and comment.
class MinisignKeys {
public:
    explicit MinisignKeys(const fs::path&) {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key_, secret_key_);
        randombytes_buf(key_id_, sizeof key_id_);
    }
    // The setting's form: Base64 of the public-key file.
    std::string setting() const {
        const std::string line = base64_encode("Ed" + bytes(key_id_) + bytes(public_key_));
        return base64_encode("untrusted comment: minisign public key\n" + line + "\n");
    }
    enum class Kind { Prehashed, Legacy };
    std::string sign(std::string_view payload, Kind kind = Kind::Prehashed) const {
        std::string signed_bytes(payload);
        if (kind == Kind::Prehashed) {
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(payload.data()),
                               payload.size(), nullptr, 0);
            signed_bytes = bytes(hash);
        }
        const std::string signature = detached(signed_bytes);
        const std::string comment = "velkscanor test";
        return "untrusted comment: signature from minisign secret key\n" +
               base64_encode((kind == Kind::Legacy ? "Ed" : "ED") + bytes(key_id_) + signature) + "\n" +
               "trusted comment: " + comment + "\n" + base64_encode(detached(signature + comment)) + "\n";
    }

private:
    template <std::size_t N>
    static std::string bytes(const unsigned char (&b)[N]) {
        return std::string(reinterpret_cast<const char*>(b), N);
    }
    std::string detached(std::string_view message) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key_);
        return bytes(sig);
    }
    unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
    unsigned char key_id_[8];
};
#else
// A minisign key pair in a folder, and signatures made with it.
class MinisignKeys {
public:
    explicit MinisignKeys(fs::path dir) : dir_(std::move(dir)) {
        fs::create_directories(dir_);
        const std::string cmd = "minisign -G -W -p '" + pub().string() + "' -s '" + sec().string() + "' >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "minisign could not make a key pair";
    }
    fs::path pub() const { return dir_ / "key.pub"; }
    fs::path sec() const { return dir_ / "key.sec"; }
    // The setting's form: Base64 of the public-key file.
    std::string setting() const {
        std::string out;
        const std::string cmd = "base64 -w0 '" + pub().string() + "'";
        FILE* pipe = ::popen(cmd.c_str(), "r");
        char buf[256];
        while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
        if (pipe) ::pclose(pipe);
        return out;
    }
    enum class Kind { Prehashed, Legacy };
    std::string sign(std::string_view payload, Kind kind = Kind::Prehashed) const {
        const fs::path file = dir_ / ("payload-" + std::to_string(counter_++));
        write_file(file, payload);
        const std::string cmd = "minisign -S " + std::string(kind == Kind::Legacy ? "-l " : "") + "-s '" +
                                sec().string() + "' -m '" + file.string() + "' -t 'velkscanor test' >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return TempEnv::read_file(file.string() + ".minisig");
    }

private:
    fs::path dir_;
    mutable int counter_ = 0;
};
#endif

TEST(UpdaterVersions, SemanticVersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    for (const Case& c : {
             Case{"1.0.25", "1.0.25", 0},
             Case{"1.0.26", "1.0.25", 1},
             Case{"1.0.9", "1.0.25", -1},
             Case{"1.10.0", "1.9.99", 1},
             Case{"2.0.0", "10.0.0", -1},
             Case{"1.0.26-beta", "1.0.26", -1},
             Case{"1.0.26-beta", "1.0.25", 1},
             Case{"1.0.0-alpha", "1.0.0-alpha.1", -1},
             Case{"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
             Case{"1.0.0-beta.2", "1.0.0-beta.11", -1},
             Case{"1.0.0-rc.1", "1.0.0-beta.11", 1},
             Case{"v1.0.26", "1.0.25", 1},
             Case{"1.0.25+build.7", "1.0.25", 0},
         }) {
        auto got = compare_versions(c.a, c.b);
        ASSERT_TRUE(got) << c.a << " " << c.b << ": " << got.error();
        EXPECT_EQ(*got, c.order) << c.a << " vs " << c.b;
        auto back = compare_versions(c.b, c.a);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, -c.order) << c.b << " vs " << c.a;
    }
    for (const char* bad : {"", "1.0", "1.0.0.0", "1.0.x", "01.0.0", "1.0.0-", "1.0.0-a..b", "latest"}) {
        EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
    }
}

class UpdaterTest : public ::testing::Test {
protected:
    TempEnv env;
    MinisignKeys keys{env.root() / "keys"};
    MinisignKeys other_keys{env.root() / "other-keys"};

    static platform::MinisignKey parsed(const MinisignKeys& k) {
        auto key = platform::parse_minisign_key(base64_decode(k.setting()).value_or(""));
        EXPECT_TRUE(key) << key.error();
        return key ? *key : platform::MinisignKey{};
    }
};

TEST_F(UpdaterTest, MinisignSignaturesOfBothKindsVerify) {
    const std::string payload = "the new program\n";
    const auto key = parsed(keys);
    for (auto kind : {MinisignKeys::Kind::Prehashed, MinisignKeys::Kind::Legacy}) {
        const std::string sig = keys.sign(payload, kind);
        EXPECT_TRUE(platform::verify_minisign(key, sig, payload));
        auto tampered = platform::verify_minisign(key, sig, payload + "!");
        ASSERT_FALSE(tampered);
        EXPECT_EQ(tampered.error(), "更新包签名校验失败：签名与更新包不符");

        // A trusted comment changed after signing breaks the second signature.
        std::string forged = sig;
        const auto at = forged.find("velkscanor test");
        ASSERT_NE(at, std::string::npos);
        forged.replace(at, 15, "velkscanor TEST");
        auto comment = platform::verify_minisign(key, forged, payload);
        ASSERT_FALSE(comment);
        EXPECT_EQ(comment.error(), "更新包签名校验失败：可信注释的签名不符");
    }
    auto wrong_key = platform::verify_minisign(parsed(other_keys), keys.sign(payload), payload);
    ASSERT_FALSE(wrong_key);
    EXPECT_EQ(wrong_key.error(), "更新包签名校验失败：签名所用的密钥与配置的公钥不符");
    for (const char* junk : {"", "untrusted comment: x\n", "a\nb\nc\nd\n"}) {
        EXPECT_FALSE(platform::verify_minisign(key, junk, payload)) << junk;
    }
    EXPECT_FALSE(platform::parse_minisign_key("untrusted comment: x\nnot base64\n"));
}

TEST_F(UpdaterTest, InstallReplacesTheExecutableAndRefusesSystemCopies) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the package is the installer, which replaces the program (HandsOverToTheInstaller)";
#endif
    const fs::path bin = env.root() / "bin";
    fs::create_directories(bin);
    const fs::path exe = bin / "velkscanor";
    write_file(exe, "old");
    fs::permissions(exe, fs::perms::owner_all);

    auto config = platform::UpdaterConfig{"http://127.0.0.1:1/m", keys.setting(), "1.0.25", "linux-x86_64", exe, {}};
    auto updater = platform::Updater::build(config);
    ASSERT_TRUE(updater) << updater.error();
    ASSERT_TRUE(updater->install_release("new program", std::nullopt));
    EXPECT_EQ(TempEnv::read_file(exe), "new program");
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1) << "a temporary file was left";

    // A copy the package manager owns, and a folder nothing can be created in, stay untouched.
    for (const fs::path& target : {fs::path("/usr/bin/velkscanor-not-installed"), fs::path("/proc/velk/velkscanor")}) {
        config.executable = target;
        auto refused = platform::Updater::build(config)->install_release("x", std::nullopt);
        ASSERT_FALSE(refused) << target;
        EXPECT_NE(refused.error().find("软件包管理器"), std::string::npos) << refused.error();
        EXPECT_FALSE(fs::exists(target));
    }
}

// Once the player has quit, an update that comes to its end installs nothing and starts nothing.
TEST_F(UpdaterTest, NothingIsInstalledOrRestartedOnceTheProgramIsEnding) {
#ifdef _WIN32
    GTEST_SKIP() << "the package is the installer, held back at its hand-over (ADownloadEndingAfterQuitHandsNothingOver)";
#else
    const fs::path exe = env.root() / "velkscanor";
    write_file(exe, "old");
    fs::permissions(exe, fs::perms::owner_all);
    auto config = platform::UpdaterConfig{"http://127.0.0.1:1/m", keys.setting(), "1.0.25", "linux-x86_64", exe, {}};
    auto updater = platform::Updater::build(config);
    ASSERT_TRUE(updater) << updater.error();
    // In a process of its own: the end, once begun, is never taken back.
    EXPECT_EXIT(
        {
            begin_end();
            const Status installed = updater->install_release("new program", std::nullopt);
            const Status restarted = updater->restart();
            const bool refused = !installed && installed.error() == "程序正在退出，更新已取消" && !restarted &&
                                 restarted.error() == "程序正在退出，更新已取消";
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(TempEnv::read_file(exe), "old");
#endif
}

// Stand-in for the shell: records the events the commands send.
class RecordingApp : public AppHandle {
public:
    void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), Json::parse(payload.dump()));
    }
    Status notify(std::string_view, std::string_view) override { return {}; }
    Status autostart_enable() override { return {}; }
    Status autostart_disable() override { return {}; }
    Result<bool> autostart_is_enabled() override { return false; }
    void exit(int) override {}

    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
};

struct Answer {
    bool ok = false;
    Json value;
    std::string json;  // as sent, key order kept
};

class UpdateCommandsTest : public UpdaterTest {
protected:
    httplib::Server server;
    std::atomic<int> manifest_requests{0};
    // The manifest changes between calls and the server reads it on its own threads; the socket
    // orders the two, but ThreadSanitizer does not see that, so they take turns under this lock.
    std::mutex served_mutex;
    std::string manifest;
    std::string package = std::string(200'000, 'p');
    std::string module_bytes = "new window module";
    std::string accept_seen;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    Scanor state{initial_shared(Options{})};

    void SetUp() override {
        server.Get("/updates/scanor/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            ++manifest_requests;
            std::lock_guard lock(served_mutex);
            res.set_content(manifest, "application/json");
        });
        server.Get("/pkg", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(served_mutex);
                accept_seen = req.get_header_value("Accept");
            }
            res.set_content(package, "application/octet-stream");
        });
        server.Get("/pkg-chunked", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                if (offset < package.size()) sink.write(package.data() + offset, std::min<size_t>(30'000, package.size() - offset));
                else sink.done();
                return true;
            });
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such package", "text/plain");
        });
        server.Get("/module", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(module_bytes, "application/octet-stream");
        });
    }

    void offer(const std::string& version, std::optional<std::string> notes, const std::string& path,
               const std::string& signature, const std::string& platform = std::string(platform::update_platform_name()),
               std::optional<std::pair<std::string, std::string>> module = std::nullopt) {
        Json m = {{"version", version}, {"platforms", {{platform, {{"url", base + path}, {"signature", signature}}}}}};
        if (notes) m["notes"] = *notes;
        if (module) m["platforms"][platform]["module"] = {{"url", base + module->first}, {"signature", module->second}};
        std::lock_guard lock(served_mutex);
        manifest = m.dump();
    }

    Answer call(const std::string& name) {
        std::promise<Answer> answer;
        const bool handled = dispatch_command(
            state, CommandCall{name, Json::object(),
                               Responder([&](bool ok, std::string json) { answer.set_value({ok, Json::parse(json), json}); }),
                               app});
        EXPECT_TRUE(handled);
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
        return future.get();
    }
    std::string last_log_line() const {
        const std::string log = TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log");
        auto lines = log.substr(0, log.size() - (log.empty() ? 0 : 1));
        return lines.substr(lines.rfind('\n') + 1);
    }

    std::string base;
};

TEST_F(UpdateCommandsTest, ChecksOffersAndRefusesWhatDoesNotVerify) {
    StandIn stand_in(server);
    base = stand_in.base();
    env.set("VELKSCANOR_UPDATE_HOST", base);
    env.set("VELKSCANOR_UPDATE_PUBKEY", keys.setting());

    offer("1.0.25", "same", "/pkg", keys.sign(package));
    Answer same = call("check_update");
    ASSERT_TRUE(same.ok) << same.value;
    EXPECT_TRUE(same.value.is_null());
    EXPECT_TRUE(last_log_line().ends_with("] 已是最新版本")) << last_log_line();
    Answer nothing = call("install_update");
    EXPECT_FALSE(nothing.ok);
    EXPECT_EQ(nothing.value, "已经是最新版本");

    offer("1.0.26", "修复", "/pkg", keys.sign(package));
    Answer newer = call("check_update");
    ASSERT_TRUE(newer.ok) << newer.value;
    EXPECT_EQ(newer.json, R"({"current":"1.0.25","version":"1.0.26","notes":"修复"})");
    EXPECT_NE(last_log_line().find("发现新版本 1.0.25 -> 1.0.26"), std::string::npos);
    offer("1.0.26", std::nullopt, "/pkg", keys.sign(package));
    EXPECT_TRUE(call("check_update").value["notes"].is_null());

    const std::string here(platform::update_platform_name());
    offer("1.0.26", std::nullopt, "/pkg", keys.sign(package), here == "linux-x86_64" ? "windows-x86_64" : "linux-x86_64");
    Answer other_platform = call("check_update");
    EXPECT_FALSE(other_platform.ok);
    EXPECT_EQ(other_platform.value, "新版本 1.0.26 没有本平台（" + here + "）的安装包");
    EXPECT_NE(last_log_line().find("检查失败：新版本 1.0.26"), std::string::npos);

    // Downloads that fail never reach the executable (this test program itself), nor, on Windows,
    // the temp folder the installer would be saved to.
    const auto exe_before = fs::last_write_time(platform::executable_path());
    const fs::path temp = env.root() / "temp";
    fs::create_directories(temp);
    env.set("TMP", temp.string());
    env.set("TEMP", temp.string());
    offer("1.0.26", std::nullopt, "/missing", keys.sign(package));
    app->events.clear();
    Answer missing = call("install_update");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "Download request failed with status: 404 Not Found");
    // The error page is not reported as download progress.
    EXPECT_TRUE(app->events.empty());
    EXPECT_NE(last_log_line().find("开始安装 1.0.26"), std::string::npos);

    for (const auto& [path, signature, total] :
         {std::tuple<std::string, std::string, Json>{"/pkg", other_keys.sign(package), Json(package.size())},
          std::tuple<std::string, std::string, Json>{"/pkg-chunked", keys.sign("something else"), Json(nullptr)}}) {
        app->events.clear();
        offer("1.0.26", std::nullopt, path, signature);
        Answer refused = call("install_update");
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.value.get<std::string>().find("更新包签名校验失败"), std::string::npos) << refused.value;
        std::uint64_t sum = 0;
        for (const auto& [name, event] : app->events) {
            EXPECT_EQ(name, "update-progress");
            EXPECT_EQ(event["total"], total) << path;
            sum += event["chunk"].get<std::uint64_t>();
        }
        EXPECT_EQ(sum, package.size()) << path;
    }
    {
        std::lock_guard lock(served_mutex);
        EXPECT_EQ(accept_seen, "application/octet-stream");
    }
    EXPECT_EQ(fs::last_write_time(platform::executable_path()), exe_before);
    EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(UpdateCommandsTest, AWindowModuleIsReplacedOnlyWhenItVerifies) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows program has no window module: its window is the page in Edge";
#endif
    StandIn stand_in(server);
    base = stand_in.base();
    const fs::path dir = env.root() / "bin";
    fs::create_directories(dir);
    write_file(dir / "velkscanor-gtk.so", "old");
    platform::UpdaterConfig config{base + "/updates/scanor/latest.json", keys.setting(), "1.0.25", "linux-x86_64",
                                   dir / "velkscanor", dir / "velkscanor-gtk.so"};
    auto updater = platform::Updater::build(config);
    ASSERT_TRUE(updater) << updater.error();

    offer("1.0.26", std::nullopt, "/pkg", keys.sign(package), "linux-x86_64",
          std::pair{std::string("/module"), other_keys.sign(module_bytes)});
    auto offered = updater->check();
    ASSERT_TRUE(offered && *offered);
    auto refused = updater->download_module(**offered);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "更新包签名校验失败：签名所用的密钥与配置的公钥不符");

    offer("1.0.26", std::nullopt, "/pkg", keys.sign(package), "linux-x86_64",
          std::pair{std::string("/module"), keys.sign(module_bytes)});
    offered = updater->check();
    auto module = updater->download_module(**offered);
    ASSERT_TRUE(module && *module);
    // An executable that may not be replaced refuses the whole release before the module is
    // touched, so the old executable never meets a new module.
    for (const fs::path& exe : {fs::path("/usr/bin/velkscanor-not-installed"), fs::path("/proc/velk/velkscanor")}) {
        auto refusing = config;
        refusing.executable = exe;
        auto refused_install = platform::Updater::build(refusing)->install_release(package, **module);
        ASSERT_FALSE(refused_install) << exe;
        EXPECT_NE(refused_install.error().find("软件包管理器"), std::string::npos) << refused_install.error();
        EXPECT_EQ(TempEnv::read_file(dir / "velkscanor-gtk.so"), "old") << exe;
    }
    ASSERT_TRUE(updater->install_release(package, **module));
    EXPECT_EQ(TempEnv::read_file(dir / "velkscanor-gtk.so"), module_bytes);
    EXPECT_EQ(TempEnv::read_file(dir / "velkscanor"), package);

    // A copy without a module installed takes none, and a release without one gives none.
    config.module.clear();
    EXPECT_FALSE(*platform::Updater::build(config)->download_module(**offered));
    offer("1.0.26", std::nullopt, "/pkg", keys.sign(package));
    offered = updater->check();
    EXPECT_FALSE(*updater->download_module(**offered));
}

TEST_F(UpdateCommandsTest, MissingSettingsFetchNothing) {
    StandIn stand_in(server);
    base = stand_in.base();
    offer("9.0.0", std::nullopt, "/pkg", keys.sign(package));
    env.unset("VELKSCANOR_UPDATE_HOST");
    env.set("VELKSCANOR_UPDATE_PUBKEY", keys.setting());
    for (const char* name : {"check_update", "install_update"}) {
        Answer a = call(name);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, "更新服务器地址未设置：请设置环境变量 VELKSCANOR_UPDATE_HOST");
    }
    env.set("VELKSCANOR_UPDATE_HOST", base);
    env.unset("VELKSCANOR_UPDATE_PUBKEY");
    EXPECT_EQ(call("check_update").value, "更新签名公钥未设置：请设置环境变量 VELKSCANOR_UPDATE_PUBKEY");
    env.set("VELKSCANOR_UPDATE_PUBKEY", "bm90IGEga2V5");
    EXPECT_EQ(call("check_update").value, "更新签名公钥无效");
    EXPECT_EQ(manifest_requests.load(), 0);
}

// The real program, copied into a folder of its own, installs a signed package over itself and
// starts it again with its own arguments.
#ifndef _WIN32
TEST_F(UpdateCommandsTest, TheProgramReplacesItselfAndRestarts) {
    const fs::path bin = env.root() / "bin";
    fs::create_directories(bin);
    const fs::path exe = bin / "velkscanor";
    fs::copy_file(VELKSCANOR_BIN, exe);
    // The window module of this copy, in the installed layout's library folder.
    const fs::path module = env.root() / "lib" / "velkscanor" / "velkscanor-gtk.so";
    fs::create_directories(module.parent_path());
    write_file(module, "old window module");
    const fs::path marker = env.root() / "restarted.txt";
    package = "#!/bin/sh\necho \"$0 $*\" > \"$VELK_TEST_MARKER\"\n";

    StandIn stand_in(server);
    base = stand_in.base();
    offer("1.0.26", std::nullopt, "/pkg", keys.sign(package), "linux-x86_64",
          std::pair{std::string("/module"), keys.sign(module_bytes)});
    env.set("HOME", env.root().string());
    env.set("VELKSCANOR_UPDATE_HOST", base);
    env.set("VELKSCANOR_UPDATE_PUBKEY", keys.setting());
    env.set("VELK_TEST_MARKER", marker.string());

    testing::Running app({exe.string(), "--browser", "--no-open", "--port", "0"});
    const std::string line = app.read_line();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(url: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))")))
        << line;

    httplib::Client client("127.0.0.1", std::stoi(m[1]));
    client.set_read_timeout(60, 0);
    // The process is replaced before it answers, so the call ends without a reply.
    auto reply = client.Post("/ipc/install_update", {{"X-Velk-Token", m[2].str()}}, "{}", "application/json");
    if (reply) ADD_FAILURE() << "install_update answered: " << reply->body;

    EXPECT_EQ(app.wait(), 0);
    EXPECT_EQ(TempEnv::read_file(exe), package);
    EXPECT_EQ(TempEnv::read_file(module), module_bytes);
    EXPECT_EQ(TempEnv::read_file(marker), exe.string() + " --browser --no-open --port 0\n");
    const std::string log = TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log");
    EXPECT_NE(log.find("开始安装 1.0.26"), std::string::npos);
    EXPECT_NE(log.find("安装完成，准备重启"), std::string::npos);
}
#endif

#ifdef _WIN32
const wchar_t* const kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\velkscanor";

fs::path shell_folder(int csidl) {
    wchar_t path[MAX_PATH];
    return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path)) ? fs::path(path) : fs::path();
}

std::optional<std::string> installed_version() {
    wchar_t value[64];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return platform::win::narrow(value);
}

std::string joined(const std::set<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "" : " | ") + t;
    return out;
}

// Ends the processes started from `exe`; answers how many there were.
int end_processes_of(const fs::path& exe) {
    int ended = 0;
    for (const DWORD pid : testing::processes_of(exe)) {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!process) continue;
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10'000);
        CloseHandle(process);
        ++ended;
    }
    return ended;
}

// "退出" while an update downloads: the download that completes after it starts no installer, so
// nothing is installed and no program is started in this one's place. The package is a program that
// notes its start. In a process of its own, since the end is never taken back; it ends with its own
// status, as a hand-over would end it with 0.
TEST_F(UpdateCommandsTest, ADownloadEndingAfterQuitHandsNothingOver) {
    package = TempEnv::read_file(platform::executable_path().parent_path() / "velk_fake_open.exe");
    ASSERT_FALSE(package.empty());
    const fs::path temp = env.root() / "temp";
    fs::create_directories(temp);
    env.set("TMP", temp.string());
    env.set("TEMP", temp.string());
    const fs::path started = env.root() / "started.txt";
    env.set("VELK_FAKE_OPEN_RECORD", started.string());
    // The package is sent once the player has chosen "退出".
    std::atomic<bool> asked{false};
    std::promise<void> quit;
    std::shared_future<void> quit_chosen = quit.get_future().share();
    server.Get("/pkg-after-quit", [&](const httplib::Request&, httplib::Response& res) {
        asked = true;
        quit_chosen.wait_for(std::chrono::seconds(30));
        res.set_content(package, "application/octet-stream");
    });
    StandIn stand_in(server);
    base = stand_in.base();
    env.set("VELKSCANOR_UPDATE_HOST", base);
    env.set("VELKSCANOR_UPDATE_PUBKEY", keys.setting());
    offer("1.0.26", std::nullopt, "/pkg-after-quit", keys.sign(package));

    constexpr int kRefused = 7;
    EXPECT_EXIT(
        {
            auto answer = std::async(std::launch::async, [&] { return call("install_update"); });
            const bool downloading = testing::eventually([&] { return asked.load(); });
            begin_end();  // what "退出" does before it ends the loop
            quit.set_value();
            const Answer refused = answer.get();
            std::string wrong;
            if (!downloading) wrong += "the package was never asked for; ";
            if (refused.ok || refused.value != "程序正在退出，更新已取消") wrong += "answered " + refused.json + "; ";
            if (!fs::is_empty(temp)) wrong += "the installer was saved; ";
            if (fs::exists(started)) wrong += "the installer was started; ";
            std::fputs(wrong.c_str(), stderr);
            std::error_code ec;
            fs::remove_all(env.root(), ec);  // the child's own folder, which its end would leave
            std::_Exit(wrong.empty() ? kRefused : 1);
        },
        ::testing::ExitedWithCode(kRefused), "^$");
}

// The real program, where the installer puts it, takes a signed release whose package is the real
// installer: it verifies the package, saves it to the temp folder, starts it in its passive mode
// and ends at once, taking its tray icon along; the installer shows its progress, replaces the
// program once it has ended, writes its uninstall entry, starts the new program and closes itself.
TEST_F(UpdateCommandsTest, TheProgramHandsOverToTheInstaller) {
    const fs::path dir = shell_folder(CSIDL_LOCAL_APPDATA) / "Programs" / "Velkscanor";
    const fs::path shortcut = shell_folder(CSIDL_PROGRAMS) / "Velkscanor.lnk";
    auto clean_up = [&] {
        end_processes_of(dir / "velkscanor.exe");
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove(shortcut, ec);
        RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
    };
    clean_up();
    fs::create_directories(dir);
    const fs::path exe = dir / "velkscanor.exe";
    fs::copy_file(VELKSCANOR_BIN, exe);
    // The old copy differs from the one the installer carries, so the replacement shows.
    std::ofstream(exe, std::ios::binary | std::ios::app) << "old copy";
    package = TempEnv::read_file(VELK_INSTALLER);
    ASSERT_FALSE(package.empty());
    const std::string new_exe = TempEnv::read_file(VELK_INSTALLER_STAGE "/velkscanor.exe");
    ASSERT_FALSE(new_exe.empty());

    const fs::path temp = env.root() / "temp";
    fs::create_directories(temp);
    env.set("TMP", temp.string());
    env.set("TEMP", temp.string());
    StandIn stand_in(server);
    base = stand_in.base();
    env.set("VELKSCANOR_UPDATE_HOST", base);
    env.set("VELKSCANOR_UPDATE_PUBKEY", keys.setting());

    // Asks the program started from `exe` to install; the answer, if it gave one.
    auto install = [&](testing::Running& app) -> std::optional<std::string> {
        const std::string line = app.read_line();
        std::smatch m;
        if (!std::regex_match(line, m, std::regex(R"(url: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))"))) {
            ADD_FAILURE() << "no url line: " << line;
            return std::nullopt;
        }
        httplib::Client client("127.0.0.1", std::stoi(m[1]));
        client.set_read_timeout(120, 0);
        auto res = client.Post("/ipc/install_update", {{"X-Velk-Token", m[2].str()}}, "{}", "application/json");
        return res ? std::optional<std::string>(res->body) : std::nullopt;
    };

    // A package signed with another key is refused: nothing saved, started or ended.
    offer("1.0.26", std::nullopt, "/pkg", other_keys.sign(package));
    {
        testing::Running app({exe.string(), "--browser", "--no-open", "--port", "0"});
        auto refused = install(app);
        ASSERT_TRUE(refused);
        const Json reply = Json::parse(*refused);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_NE(reply["error"].get<std::string>().find("更新包签名校验失败"), std::string::npos) << reply;
        EXPECT_TRUE(fs::is_empty(temp));
    }

    offer("1.0.26", std::nullopt, "/pkg", keys.sign(package));
    testing::StandInTaskbar taskbar;
    ASSERT_TRUE(taskbar.ok());
    testing::Running app({exe.string(), "--browser", "--no-open", "--port", "0"});
    const DWORD old_pid = static_cast<DWORD>(app.pid());
    // The program ends before it answers.
    if (auto reply = install(app)) ADD_FAILURE() << "install_update answered: " << *reply;
    EXPECT_EQ(app.wait(), 0);
    const auto icon = taskbar.from(old_pid);
    ASSERT_FALSE(icon.empty());
    EXPECT_EQ(icon.front().message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(icon.back().message, static_cast<DWORD>(NIM_DELETE)) << "the icon outlived the program";
    // Wine may leave files of its own in the temporary folder: only the program's count.
    std::vector<fs::path> saved;
    std::string listed;
    for (const auto& entry : fs::directory_iterator(temp)) {
        listed += " " + entry.path().filename().string();
        if (entry.path().filename().string().starts_with("velkscanor")) saved.push_back(entry.path());
    }
    ASSERT_EQ(saved.size(), 1u) << "in the temporary folder:" << listed;
    EXPECT_TRUE(std::regex_match(saved[0].filename().string(), std::regex("velkscanor-setup-[0-9a-f]{16}\\.exe")))
        << saved[0];
    EXPECT_EQ(TempEnv::read_file(saved[0]), package);

    // The installer waits for the old program's file for up to 30 s. Passive, it shows its progress
    // page while it works (silent, it would show nothing) and closes itself when done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int started = 0;
    bool progress_shown = false;
    std::set<std::string> page_texts;
    while (std::chrono::steady_clock::now() < deadline && started == 0) {
        const auto setup = testing::processes_of(saved[0]);
        for (const HWND window : testing::windows_of([&](DWORD pid) {
                 return std::find(setup.begin(), setup.end(), pid) != setup.end();
             })) {
            if (!IsWindowVisible(window)) continue;
            progress_shown = true;
            for (auto& text : testing::window_texts(window)) page_texts.insert(std::move(text));
        }
        if (installed_version()) started = end_processes_of(exe);
        if (started == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(started, 1) << "the installer did not start the new program";
    EXPECT_TRUE(progress_shown) << "the installer showed no progress";
    // Its page speaks Chinese: the title, and the stock button of NSIS's Simplified Chinese.
    auto shows = [](const std::set<std::string>& texts, std::string_view wanted) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(wanted) != t.npos; });
    };
    EXPECT_TRUE(shows(page_texts, "Velkscanor 安装") && page_texts.count("取消(&C)"))
        << "the installer's page: " << joined(page_texts);
    EXPECT_TRUE(testing::eventually([&] { return testing::processes_of(saved[0]).empty(); }))
        << "the installer did not close itself";
    EXPECT_EQ(installed_version(), std::optional<std::string>(VELK_PROJECT_VERSION));
    EXPECT_TRUE(TempEnv::read_file(exe) == new_exe) << "the program was not replaced";
    EXPECT_TRUE(fs::is_regular_file(dir / "datas" / "map_tq.sqlite"));
    // No completion is logged at the hand-over: the installer has not run by then.
    const std::string log = TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log");
    EXPECT_NE(log.find("] 开始安装 1.0.26\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("安装完成"), std::string::npos) << log;

    // The uninstaller, started as from the list of programs, removes the program on a page that
    // speaks Chinese too, and stays on it until closed.
    end_processes_of(exe);
    testing::Running uninstall({(dir / "uninstall.exe").string()});
    std::set<std::string> uninstall_texts;
    HWND uninstall_page = nullptr;
    // Its close button, as NSIS's Simplified Chinese names it, once it is done.
    HWND close = nullptr;
    EXPECT_TRUE(testing::eventually([&] {
        for (const HWND window : testing::windows_of([](DWORD) { return true; })) {
            if (!IsWindowVisible(window) || !testing::window_text(window).starts_with("Velkscanor 卸载")) continue;
            uninstall_page = window;
            for (auto& text : testing::window_texts(window)) uninstall_texts.insert(std::move(text));
            EnumChildWindows(
                window,
                [](HWND child, LPARAM arg) -> BOOL {
                    if (testing::window_text(child) != "关闭(&L)" || !IsWindowEnabled(child)) return TRUE;
                    *reinterpret_cast<HWND*>(arg) = child;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&close));
        }
        return close != nullptr && !fs::exists(exe) && !installed_version();
    })) << "the uninstaller's page: " << joined(uninstall_texts);
    ASSERT_NE(close, nullptr);
    PostMessageW(close, BM_CLICK, 0, 0);
    EXPECT_TRUE(testing::eventually([&] { return !IsWindow(uninstall_page); })) << "the uninstaller did not close";
    clean_up();
}
#endif

}  // namespace
}  // namespace velk
