// The real program killed with SIGKILL (TerminateProcess on Windows) at random moments while it saves options.json, the map
// overlays' caches sov_dawn.json and heat_dawn.json and the kill history heat_hist_dawn.json: whatever
// moment the kill lands on, each file left is one whole version the program was asked to save,
// never a mix or a cut, and the next start clears the temporary files a kill left behind.

#include "json_read.hpp"
#include "options.hpp"
#include "services/heat.hpp"
#include "stand_in.hpp"
#include "temp_env.hpp"

#include "process.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;
using Settings = std::vector<std::pair<std::string, std::string>>;

struct Program {
    // Ends with this test, should the test die on the way, instead of running on and holding
    // CTest's output open.
    std::unique_ptr<testing::Running> process;
    int pid = -1;
    int port = 0;
    std::string token;
    // When it did not start: what the start gave, for the failure message.
    std::string failure;
};

// The end of a text file, at most `limit` bytes; "(none)" when it is not there.
std::string tail_of(const fs::path& file, std::size_t limit) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return "(none)";
    const std::string text = testing::TempEnv::read_file(file);
    return text.size() > limit ? "…" + text.substr(text.size() - limit) : text;
}

// What a start that gave no address did: how and when it ended, and what it wrote.
std::string start_failure(Program& p, const fs::path& home, const fs::path& err_file,
                          std::chrono::steady_clock::time_point started, const std::string& line) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::string what;
    if (p.pid <= 0) {
        what = "it could not be started (error " + std::to_string(p.process->start_error()) + ")";
    } else {
        // The line came, or the output ended: the program has ended by now, or it runs on with a
        // line that is not the address.
        const auto status = p.process->wait_for(std::chrono::seconds(5));
        const auto ms = duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count();
        what = status ? "it ended with status " + std::to_string(*status) + " within " + std::to_string(ms) + " ms of its start"
                      : "it still ran " + std::to_string(ms) + " ms after its start";
    }
    return what + "; its standard output: \"" + line + "\"; its standard error: \"" + tail_of(err_file, 2000) +
           "\"; its update.log: \"" + tail_of(home / "appdata" / "eve-scanor" / "update.log", 600) + "\"";
}

// Starts velkscanor in browser mode with APPDATA and the key folder under `home` and the given
// settings in its environment, and waits for its url line.
Program start_program(const fs::path& home, const Settings& settings) {
    Settings all = {{"APPDATA", (home / "appdata").string()},
                    {"XDG_DATA_HOME", (home / "xdg-data").string()},
                    {"HOME", home.string()}};
    all.insert(all.end(), settings.begin(), settings.end());
    Program p;
    const fs::path err_file = home / "stderr.txt";
    fs::create_directories(home);
    const auto started = std::chrono::steady_clock::now();
    p.process = std::make_unique<testing::Running>(std::vector<std::string>{VELKSCANOR_BIN, "--browser", "--no-open"},
                                                   fs::path(), err_file, all);
    p.pid = p.process->pid();
    const std::string line = p.pid > 0 ? p.process->read_line() : std::string();
    // "url: http://127.0.0.1:<port>/?token=<32 hex>", read without std::regex: its locale cache
    // is filled lazily, which four threads starting programs at once turn into a reported race.
    const std::string_view head = "url: http://127.0.0.1:";
    const std::size_t slash = line.find("/?token=");
    if (line.starts_with(head) && slash != std::string::npos && line.size() == slash + 8 + 32) {
        const std::string port = line.substr(head.size(), slash - head.size());
        if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos)
            p.port = std::stoi(port);
        p.token = line.substr(slash + 8);
    }
    if (p.port == 0) p.failure = start_failure(p, home, err_file, started, line);
    return p;
}

// Ends the program at once, with no chance to clean up, and waits for it; again is nothing.
void kill_program(Program& p) {
    if (p.process) p.process->kill();
    p.pid = -1;
}

// Under ThreadSanitizer only options.json is saved, by one caller: the web server library (the
// system's, built without the sanitizer) fills a lazily built static in one worker that others
// then read, both in the program and in the stand-in ESI, which the sanitizer reports as a race
// once requests arrive on several connections at once. The other builds drive every file.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// One kind of save the program is kept busy with in every round, and what may be on disk after
// a kill. Versions count up from 1; `acked` is the newest whose save the program answered, and
// nothing newer than `upto()` was ever asked for, so the file on disk must hold a version between.
class Saving {
public:
    virtual ~Saving() = default;
    virtual std::string command() const = 0;
    // The arguments of the next call.
    virtual std::string next_call() = 0;
    // The value the program answered a call with.
    virtual void answered(const Json& value) = 0;
    // The newest version that may have reached the program, read once it is dead.
    virtual int upto() = 0;
    // The file check after a kill: the problem, or empty when the files are as they may be.
    virtual std::string check(const fs::path& dir) = 0;
    // The files it saves, whose temporary files a start must clear.
    virtual std::vector<std::string> files() const = 0;

    int acked = 0;
};

std::string outside(int v, int acked, int upto) {
    return "version " + std::to_string(v) + " outside [" + std::to_string(acked) + ", " + std::to_string(upto) + "]";
}

// options.json through set_options; the cooldown tells the versions apart.
class OptionsSaving : public Saving {
public:
    static Options version(int v) {
        Options o;
        o.cooldownSecs = static_cast<decltype(o.cooldownSecs)>(v);
        o.intelChannels = {"Intel.Alpha", "情报." + std::to_string(v)};
        return o;
    }

    std::string command() const override { return "set_options"; }
    std::string next_call() override {
        sent_ = ++next_;
        return R"({"options":)" + write_options(version(sent_)) + "}";
    }
    void answered(const Json&) override { acked = sent_; }
    int upto() override { return sent_; }
    std::string check(const fs::path& dir) override {
        const std::string text = testing::TempEnv::read_file(dir / "options.json");
        auto read = parse_options_file(text);
        if (!read) return "options.json does not read: " + read.error() + "\n" + text;
        const int v = static_cast<int>(read->cooldownSecs);
        if (v < acked || v > sent_) return "options.json: " + outside(v, acked, sent_);
        if (text != options_file_text(version(v)).value())
            return "options.json: version " + std::to_string(v) + " is not the whole file it was saved as";
        return {};
    }
    std::vector<std::string> files() const override { return {"options.json"}; }

private:
    int next_ = 0;
    int sent_ = 0;
};

// What the stand-in ESI serves as version v, and the records the program must make of it: files
// of some kilobytes, small enough that checking every kill stays cheap under the sanitizers.
constexpr int kSovSystems = 350;
constexpr int kAlliances = 50;
constexpr int kHeatSystems = 100;
constexpr std::int64_t kFirstSystem = 30000000;

// Every seventh system is held by a faction numbered v, the others by alliance v * 100 + i % 50.
std::int64_t sov_alliance(int v, int i) { return i % 7 == 0 ? 0 : std::int64_t{v} * 100 + i % kAlliances; }

std::string sov_rows(int v) {
    Json rows = Json::array();
    for (int i = 0; i < kSovSystems; ++i) {
        if (i % 7 == 0) rows.push_back({{"system_id", kFirstSystem + i}, {"faction_id", v}});
        else rows.push_back({{"system_id", kFirstSystem + i}, {"alliance_id", sov_alliance(v, i)}});
    }
    return rows.dump();
}

std::string alliance_name(std::int64_t id) { return "联盟" + std::to_string(id) + " Alliance"; }

Json sov_record(int v, const Json& updated) {
    Json systems = Json::object();
    Json alliances = Json::object();
    for (int i = 0; i < kSovSystems; ++i) {
        const std::int64_t a = sov_alliance(v, i);
        if (a == 0) {
            systems[std::to_string(kFirstSystem + i)] = {{"a", 0}, {"n", "NPC 势力"}, {"f", v}};
        } else {
            systems[std::to_string(kFirstSystem + i)] = {{"a", a}, {"n", alliance_name(a)}, {"f", 0}};
            alliances[std::to_string(a)] = alliance_name(a);
        }
    }
    return {{"updated", updated}, {"systems", systems}, {"alliances", alliances}};
}

// Ship kills v and pod kills i: system i has v + i player kills and i % 3 NPC kills.
std::string heat_rows(int v) {
    Json rows = Json::array();
    for (int i = 0; i < kHeatSystems; ++i)
        rows.push_back({{"system_id", kFirstSystem + i}, {"ship_kills", v}, {"pod_kills", i}, {"npc_kills", i % 3}});
    return rows.dump();
}

Json heat_record(int v, const Json& updated) {
    Json systems = Json::object();
    for (int i = 0; i < kHeatSystems; ++i) systems[std::to_string(kFirstSystem + i)] = {{"pvp", v + i}, {"npc", i % 3}};
    return {{"updated", updated}, {"server", "dawn"}, {"systems", systems}};
}

// Whether a history snapshot is the one of version v, every system at v + i.
bool is_heat_snapshot(const services::HeatSnap& snap, int v) {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int i = 0; i < kHeatSystems; ++i) k.push_back(std::to_string(kFirstSystem + i));
        return k;
    }();
    if (snap.s.size() != keys.size()) return false;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (snap.s[i].first != keys[i] || snap.s[i].second != static_cast<std::uint32_t>(v) + i) return false;
    return true;
}

// The version a cache text holds when it is exactly one record `make` builds; 0 otherwise. The
// version is read from the first system, whose entry carries it whole.
int version_of(std::string_view text, Json (*make)(int, const Json&), const char* key) {
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object() || !parsed->contains("updated") || !(*parsed)["updated"].is_number_integer())
        return 0;
    const Json* first = nullptr;
    if (auto systems = parsed->find("systems"); systems != parsed->end() && systems->is_object())
        if (auto entry = systems->find(std::to_string(kFirstSystem)); entry != systems->end() && entry->is_object())
            if (auto v = entry->find(key); v != entry->end() && v->is_number_integer()) first = &*v;
    if (first == nullptr || *first < 1 || *first > 1000000) return 0;
    const int v = first->get<int>();
    return *parsed == make(v, (*parsed)["updated"]) ? v : 0;
}

// The stand-in ESI of one program: each sovereignty map and each kill list it serves is the next
// version of its kind, and the alliance names are those of the ids asked for.
class VersionedEsi {
public:
    VersionedEsi() {
        server_.Get("/latest/sovereignty/map/", [this](const httplib::Request&, httplib::Response& res) {
            int v = 0;
            {
                std::lock_guard lock(mutex_);
                v = ++sov_;
            }
            res.set_content(sov_rows(v), "application/json");
        });
        server_.Post("/latest/universe/names/", [](const httplib::Request& req, httplib::Response& res) {
            Json rows = Json::array();
            for (const auto& id : Json::parse(req.body)) rows.push_back({{"id", id}, {"name", alliance_name(id.get<std::int64_t>())}});
            res.set_content(rows.dump(), "application/json");
        });
        server_.Get("/latest/universe/system_kills/", [this](const httplib::Request&, httplib::Response& res) {
            int v = 0;
            {
                std::lock_guard lock(mutex_);
                v = ++heat_;
            }
            res.set_content(heat_rows(v), "application/json");
        });
        stand_in_ = std::make_unique<testing::StandIn>(server_);
    }

    // NetEase's ESI serves dawn, the server selected, both layers; tq's is there all the same.
    Settings settings() const {
        return {{"VELKSCANOR_ESI_TQ", stand_in_->base()}, {"VELKSCANOR_ESI_NETEASE", stand_in_->base()}};
    }
    int sov_served() {
        std::lock_guard lock(mutex_);
        return sov_;
    }
    int heat_served() {
        std::lock_guard lock(mutex_);
        return heat_;
    }

private:
    httplib::Server server_;
    std::mutex mutex_;
    int sov_ = 0;
    int heat_ = 0;
    std::unique_ptr<testing::StandIn> stand_in_;  // last: stops before the members its handlers use go
};

// A forced overlay fetch: the answer is the record's text, which names the version it holds.
class OverlaySaving : public Saving {
public:
    std::string next_call() override { return R"({"force":true})"; }
    // Kept as it came; read once the round is over, to spare the CPU while the program runs.
    void answered(const Json& value) override { answer_ = value.is_string() ? value.get<std::string>() : value.dump(); }

protected:
    virtual int version(std::string_view text) const = 0;

    // The cache holds one whole version in range; the answered one, if that, byte for byte.
    std::string check_cache(const fs::path& file) {
        const std::string name = file.filename().string();
        if (!answer_.empty()) {
            acked = version(answer_);
            if (acked == 0) return name + ": the answer is not one whole record served:\n" + answer_.substr(0, 300);
            acked_text_ = std::move(answer_);
            answer_.clear();
        }
        const std::string text = testing::TempEnv::read_file(file);
        // Most kills land after the answer of the last save: then the file is that answer.
        if (acked > 0 && text == acked_text_) return {};
        const int v = version(text);
        if (v == 0) return name + " is not one whole record served:\n" + text.substr(0, 300);
        if (v < acked || v > upto()) return name + ": " + outside(v, acked, upto());
        if (v == acked && text != acked_text_) return name + ": version " + std::to_string(v) + " differs from its answer";
        return {};
    }

    std::string answer_;
    std::string acked_text_;
};

class SovSaving : public OverlaySaving {
public:
    explicit SovSaving(VersionedEsi& esi) : esi_(esi) {}
    std::string command() const override { return "sov_map"; }
    int upto() override { return esi_.sov_served(); }
    std::string check(const fs::path& dir) override { return check_cache(dir / "sov_dawn.json"); }
    std::vector<std::string> files() const override { return {"sov_dawn.json"}; }

private:
    int version(std::string_view text) const override { return version_of(text, sov_record, "f"); }
    VersionedEsi& esi_;
};

// The kill cache, and the history that each fetch extends by its snapshot before the cache is
// written: a run of whole snapshots of rising versions that carries on the one seen last time.
class HeatSaving : public OverlaySaving {
public:
    explicit HeatSaving(VersionedEsi& esi) : esi_(esi) {}
    std::string command() const override { return "heat_map"; }
    int upto() override { return esi_.heat_served(); }
    std::string check(const fs::path& dir) override {
        if (auto problem = check_cache(dir / "heat_dawn.json"); !problem.empty()) return problem;
        const std::string text = testing::TempEnv::read_file(dir / "heat_hist_dawn.json");
        auto history = services::parse_heat_history(text);
        if (!history) return "heat_hist_dawn.json does not read:\n" + text.substr(0, 300);
        std::vector<int> versions;
        for (const auto& snap : *history) {
            const int v = snap.s.empty() ? 0 : static_cast<int>(snap.s.front().second);
            if (v < 1 || !is_heat_snapshot(snap, v)) return "heat_hist_dawn.json holds a snapshot that was not served";
            if (!versions.empty() && v <= versions.back()) return "heat_hist_dawn.json: versions out of order";
            versions.push_back(v);
        }
        if (versions.empty() || versions.back() < acked || versions.back() > upto())
            return "heat_hist_dawn.json: newest " + outside(versions.empty() ? 0 : versions.back(), acked, upto());
        // The snapshots seen last time that are not older than the oldest now, all still there.
        std::vector<int> kept;
        for (const int v : seen_) if (v >= versions.front()) kept.push_back(v);
        if (kept.size() > versions.size() || !std::equal(kept.begin(), kept.end(), versions.begin()))
            return "heat_hist_dawn.json lost snapshots it had";
        seen_ = std::move(versions);
        return {};
    }
    std::vector<std::string> files() const override { return {"heat_dawn.json", "heat_hist_dawn.json"}; }

private:
    int version(std::string_view text) const override { return version_of(text, heat_record, "pvp"); }
    VersionedEsi& esi_;
    std::vector<int> seen_;
};

// Calls the saving's command as fast as the program answers until the kill, or in the first round
// until one save is answered (a few tries, should a loopback connection fail on a busy machine);
// answers whether any call was answered as a success.
bool keep_saving(Saving& saving, const Program& p, const std::atomic<bool>& killed, bool once) {
    httplib::Client client("127.0.0.1", p.port);
    client.set_read_timeout(10, 0);
    const std::string path = "/ipc/" + saving.command();
    bool any = false;
    for (int tries = 1;; ++tries) {
        auto res = client.Post(path, {{"X-Velk-Token", p.token}}, saving.next_call(), "application/json");
        if (res) {
            auto reply = parse_json_strict(res->body);
            if (res->status == 200 && reply && (*reply)["ok"] == true) {
                saving.answered((*reply)["value"]);
                any = true;
            }
        }
        if (once ? any || tries == 3 : !res || killed) break;
    }
    return any;
}

// One folder, `kills` rounds: start, keep every saving busy at once, kill the program after a
// random moment, check the files. Failures are collected as text so threads can report them.
void run_rounds(const fs::path& home, int kills, unsigned seed, std::vector<std::string>& failures) {
    std::mt19937 rng(seed);
    const fs::path dir = home / "appdata" / "eve-scanor";
    VersionedEsi esi;
    OptionsSaving options;
    SovSaving sov(esi);
    HeatSaving heat(esi);
    const std::vector<Saving*> savings =
        kUnderThreadSanitizer ? std::vector<Saving*>{&options} : std::vector<Saving*>{&options, &sov, &heat};
    for (int round = 0; round < kills; ++round) {
        const std::string where = "round " + std::to_string(round) + ": ";
        Program p = start_program(home, esi.settings());
        if (p.pid <= 0 || p.port == 0) {
            failures.push_back(where + "the program did not start: " + p.failure);
            kill_program(p);
            return;
        }
        // The first round saves each file once before any kill, so that an old one is always there.
        const bool first = round == 0;
        std::atomic<bool> killed{false};
        std::vector<char> saved(savings.size(), 0);
        std::vector<std::thread> callers;
        for (std::size_t i = 0; i < savings.size(); ++i)
            callers.emplace_back([&, i] { saved[i] = keep_saving(*savings[i], p, killed, first); });
        if (!first) {
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
            kill_program(p);
            killed = true;
        }
        for (auto& c : callers) c.join();
        kill_program(p);

        for (std::size_t i = 0; i < savings.size(); ++i) {
            if (first && !saved[i]) {
                failures.push_back(where + savings[i]->command() + " did not save before any kill");
                return;
            }
            if (auto problem = savings[i]->check(dir); !problem.empty()) {
                failures.push_back(where + problem);
                return;
            }
        }
    }

    // One clean start takes away what the kills left half written beside the files.
    // Asked to stop (SIGTERM) and waited for; Windows has no such request for a program without a
    // window, so there it is ended.
    start_program(home, esi.settings()).process.reset();
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        for (const Saving* s : savings)
            for (const auto& file : s->files())
                if (name.starts_with("." + file + ".")) failures.push_back("left behind: " + name);
    }
}

TEST(CrashSafety, KilledWhileSavingLeavesWholeVersions) {
    testing::TempEnv env;
    // 200 kills, each landing on all three saves, in four folders side by side so that the run
    // stays short. Under Wine a start of the program takes about a second, so there it is 100.
    constexpr int kFolders = 4;
#ifdef _WIN32
    constexpr int kKillsEach = 25;
#else
    constexpr int kKillsEach = 50;
#endif
    std::vector<std::vector<std::string>> failures(kFolders);
    std::vector<std::thread> workers;
    const unsigned seed = std::random_device{}();
    for (int i = 0; i < kFolders; ++i) {
        workers.emplace_back([&, i] {
            run_rounds(env.root() / ("home" + std::to_string(i)), kKillsEach, seed + static_cast<unsigned>(i),
                       failures[static_cast<std::size_t>(i)]);
        });
    }
    for (auto& w : workers) w.join();
    for (const auto& list : failures)
        for (const auto& f : list) ADD_FAILURE() << f << " (seed " << seed << ")";
}

}  // namespace
}  // namespace velk
