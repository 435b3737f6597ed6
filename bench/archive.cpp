// What a veteran's archive of old chat logs and game logs costs the real program, in browser mode
// with no page, on Linux and (the Windows build) under Wine:
//
//   1. a player's chat-log folder, found by the program's own discovery (HOME/Documents/EVE/logs/
//      Chatlogs on Linux, the Wine prefix's Documents under Wine), holding N finished logs of
//      earlier sessions (UTF-16LE, a header, 12 lines, dated and stamped up to three years back),
//      today's intel and Local logs; beside it the game-log folder (logs/Gamelogs) with G finished
//      game logs of earlier sessions (UTF-8, a header, 12 lines, markup) and today's;
//   2. bootstrap with the TQ map, then `start` timed; a line written the moment it answers must
//      be read;
//   3. at rest for S seconds, nothing written: the host's CPU (utime + stime over all its threads)
//      and wake-ups (context switches of its threads) per second;
//   4. write → feed: intel lines appended to today's log, to a three-year-old one and to logs
//      created during the watch, K of each with pauses between, timed to their "intel" event;
//   5. write → position: K jump lines appended to today's game log (with game logs) and K Local
//      lines to today's Local log, each to another system, timed to their "position" event.
//
// Under Wine the process measured is the Linux process of velkscanor.exe (found by its command
// line), not the script or Wine's own server.
//
// usage: bench_archive [--platforms linux,wine] [--logs 5,2000,20000] [--gamelogs 0] [--rest-secs 30]
//                      [--samples 20] [--bin velkscanor] [--exe velkscanor.exe] [--wine-run scripts/wine-run]
#include "host.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <random>

extern char** environ;

namespace {

using namespace velk::bench;

struct Args {
    std::vector<std::string> platforms = {"linux"};
    std::vector<int> logs = {5, 2000, 20000};
    int gamelogs = 0;
    int rest_secs = 30;
    int samples = 20;
    std::string bin = VELKSCANOR_BIN;
    std::string exe = VELKSCANOR_EXE;
    std::string wine_run = VELK_SOURCE_DIR "/scripts/wine-run";
    std::string wine_prefix = VELK_SOURCE_DIR "/build-windows/wine";
    unsigned seed = 34;
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

Args parse_args(int argc, char** argv) {
    Args args;
    const char* usage =
        "usage: bench_archive [--platforms linux,wine] [--logs 5,2000,20000] [--gamelogs G] [--rest-secs S] [--samples K] "
        "[--bin P] [--exe P] [--wine-run P] [--wine-prefix P] [--seed N]";
    if (argc % 2 == 0) die(usage);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--platforms") args.platforms = split(value);
        else if (key == "--logs") {
            args.logs.clear();
            for (const std::string& n : split(value)) args.logs.push_back(std::stoi(n));
        } else if (key == "--gamelogs") args.gamelogs = std::stoi(value);
        else if (key == "--rest-secs") args.rest_secs = std::stoi(value);
        else if (key == "--samples") args.samples = std::stoi(value);
        else if (key == "--bin") args.bin = value;
        else if (key == "--exe") args.exe = value;
        else if (key == "--wine-run") args.wine_run = value;
        else if (key == "--wine-prefix") args.wine_prefix = value;
        else if (key == "--seed") args.seed = static_cast<unsigned>(std::stoul(value));
        else die(std::string("unknown option ") + key + "\n" + usage);
    }
    for (const std::string& p : args.platforms)
        if (p != "linux" && p != "wine") die("unknown platform " + p);
    return args;
}

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kThreeYears = 3 * 365 * kDay;
const std::string kListener = "94512370";  // the character id the game puts at the end of each name

// Ten channels a player keeps open; the ones with intel in their names are read as intel.
const char* const kChannels[] = {"Local", "Corp", "Alliance", "Intel.Delve", "Fleet",
                                 "Delve.Scout", "情报频道", "Help", "Trade Hub", "Rookie Help"};

const char* const kChatter[] = {
    "o7", "anyone up for a roam tonight?", "fleet forming at the usual spot, x up", "lol",
    "need a cyno alt in 1DQ", "gf", "ty for the fleet", "brb dinner", "selling 10b of plex cheap",
    "who has a scanner alt", "gate is clear", "docking up, bbl",
};

// A file written in one go with its time stamp set, as a finished log of an earlier session.
void write_log(const fs::path& path, const std::string& bytes, std::int64_t mtime) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot write " + path.string() + ": " + std::strerror(errno));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) die("cannot write " + path.string());
        done += static_cast<std::size_t>(n);
    }
    const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ::futimens(fd, times);
    ::close(fd);
}

// The name the game gives a log: channel, session start (UTC) and the listener's id.
std::string log_name(const std::string& channel, std::int64_t started) {
    return channel + "_" + game_time(static_cast<std::time_t>(started), "%Y%m%d_%H%M%S") + "_" + kListener + ".txt";
}

// A finished log: header and 12 lines over a few minutes after its start.
std::string old_log(const std::string& channel, std::int64_t started, int seed) {
    std::string text = log_header(channel, "Pilot One", game_time(static_cast<std::time_t>(started)), "-" + std::to_string(1000 + seed % 10));
    std::string lines;
    for (int k = 0; k < 12; ++k) {
        lines += "[ " + game_time(static_cast<std::time_t>(started + 37 * (k + 1))) + " ] Pilot " +
                 std::to_string((seed + k) % 23) + " > " + kChatter[(seed + k) % 12] + "\r\n";
    }
    return text + utf16le(lines);
}

// What a game log holds besides the moves, markup and all.
const char* const kGameChatter[] = {
    "(notify) Your ship is warping.",
    "(combat) <color=0xff00ffff><b>148</b> <color=0x77ffffff><font size=10>to</font> <b><color=0xffffffff>Guristas Killer</b>"
    "<font size=10><color=0x77ffffff> - Scourge Heavy Missile - Hits",
    "(bounty) <localized hint=\"Guristas Killer\">Guristas Killer* 已被摧毁，赏金 102,500 星币",
    "(info) Setting course to docking bay",
    "(notify) Requested to dock at <localized hint=\"Jita IV - Moon 4 - Caldari Navy Assembly Plant\">Jita IV - Moon 4 - "
    "Caldari Navy Assembly Plant station",
    "(question) Are you sure you want to &lt;quit&gt; the fleet?",
};

// The name the game gives a game log: session start (UTC) and the listener's id.
std::string game_log_name(std::int64_t started) {
    return game_time(static_cast<std::time_t>(started), "%Y%m%d_%H%M%S") + "_" + kListener + ".txt";
}

// A finished game log: header and 12 lines, among them a jump, over a few minutes after its start.
std::string old_game_log(std::int64_t started, int seed) {
    std::string text = "------------------------------------------------------------\n  Gamelog\n  Listener: Pilot One\n"
                       "  Session Started: " + game_time(static_cast<std::time_t>(started)) +
                       "\n------------------------------------------------------------\n";
    for (int k = 0; k < 12; ++k) {
        const std::string body = k == 6 ? "(None) Jumping from <localized hint=\"Jita\">Jita*</localized> to "
                                          "<localized hint=\"Perimeter\">Perimeter*</localized>"
                                        : kGameChatter[(seed + k) % 6];
        text += "[ " + game_time(static_cast<std::time_t>(started + 37 * (k + 1))) + " ] " + body + "\r\n";
    }
    return text;
}

struct Archive {
    fs::path today_intel;  // the session of today, open in the game
    fs::path old_intel;    // a log of three years ago
    fs::path today_local;  // today's Local log
    fs::path today_game;   // today's game log, when there are game logs
};

// N old logs spread over the last three years, the oldest an intel channel's; today's logs; and
// beside them G old game logs and today's.
Archive write_archive(const fs::path& dir, int n, int n_game, std::int64_t now) {
    fs::create_directories(dir);
    Archive archive;
    for (int i = 0; i < n; ++i) {
        // From a day back to three years back; the last one the oldest.
        const std::int64_t age = n == 1 ? kThreeYears : kDay + (kThreeYears - kDay) * i / (n - 1);
        const std::int64_t started = now - age;
        const std::string channel = i == n - 1 ? "Intel.Delve" : kChannels[i % 10];
        const fs::path path = dir / log_name(channel, started);
        write_log(path, old_log(channel, started, i), started + 12 * 37 + 5);
        if (i == n - 1) archive.old_intel = path;
    }
    const std::int64_t session = now - 3600;
    archive.today_intel = dir / log_name("Intel.Delve", session);
    write_log(archive.today_intel, old_log("Intel.Delve", session, 1), now - 600);
    archive.today_local = dir / log_name("Local", session);
    write_log(archive.today_local, old_log("Local", session, 2), now - 300);
    if (n_game > 0) {
        const fs::path games = dir.parent_path() / "Gamelogs";
        fs::create_directories(games);
        for (int i = 0; i < n_game; ++i) {
            const std::int64_t age = n_game == 1 ? kThreeYears : kDay + (kThreeYears - kDay) * i / (n_game - 1);
            const std::int64_t started = now - age;
            write_log(games / game_log_name(started), old_game_log(started, i), started + 12 * 37 + 5);
        }
        archive.today_game = games / game_log_name(session);
        write_log(archive.today_game, old_game_log(session, 3), now - 200);
    }
    return archive;
}

// This process's environment with `env` set on top.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v(*e);
        bool replaced = false;
        for (const auto& [name, value] : env) replaced = replaced || v.rfind(name + "=", 0) == 0;
        if (!replaced) vars.push_back(v);
    }
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    return vars;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The Linux process that runs velkscanor.exe for this run: its command line names the program and
// its environment carries the run's tag.
pid_t find_wine_process(const std::string& tag) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = read_file(it->path() / "cmdline");
        std::string first = cmdline.substr(0, cmdline.find('\0'));
        std::transform(first.begin(), first.end(), first.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!first.ends_with("velkscanor.exe")) continue;
        const std::string env = read_file(it->path() / "environ");
        if (env.find("VELK_BENCH_RUN=" + tag + '\0') != std::string::npos) return std::stoi(name);
    }
    return -1;
}

// A Unix path as a Windows program under Wine names it.
std::string windows_path(const fs::path& path) {
    std::string out = "Z:" + fs::absolute(path).string();
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// Ends the process of velkscanor.exe (the shell that started it does not end it), bounded.
void stop_wine_process(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (fs::exists("/proc/" + std::to_string(pid)) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fs::exists("/proc/" + std::to_string(pid))) ::kill(pid, SIGKILL);
}

// The user folder of the Wine prefix (the one that is not Public).
fs::path wine_user_dir(const fs::path& prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(prefix / "drive_c" / "users", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != "Public" && it->is_directory()) return it->path();
    }
    die("no user folder in the Wine prefix " + prefix.string() + " (run a Windows test once to make it)");
}

// The logs a line is written to: today's, one of three years ago, one created during the watch.
const char* const kKinds[] = {"today", "3 years old", "new"};
// The lines that move the player: a jump in the game log, and the Local line that follows it.
const std::string kJump = "game-log jump";
const std::string kLocalLine = "Local line";

struct Row {
    std::string platform;
    int logs = 0;
    int gamelogs = 0;
    double start_ms = 0;
    bool line_at_start_read = false;
    double line_at_start_ms = 0;
    double live_after_ms = 0;  // from start's answer until a written line was read
    double cpu_ms_per_s = 0;
    double wakeups_per_s = 0;
    int threads_ended = 0;
    std::map<std::string, std::vector<double>> latency;
    std::map<std::string, int> late;  // seen after the 5 s a sample waits
    std::map<std::string, int> lost;
};

// Whether the feed of a snapshot holds an entry with this text.
bool in_feed(const json& snap, const std::string& text) {
    for (const json& entry : snap["feed"])
        if (entry.value("text", "") == text) return true;
    return false;
}

Row run(const Args& args, const std::string& platform, int n_logs, std::mt19937& rng) {
    Row row;
    row.platform = platform;
    row.logs = n_logs;
    row.gamelogs = args.gamelogs;
    const bool wine = platform == "wine";
    std::string tmpl = (fs::temp_directory_path() / "velk-bench-archive-XXXXXX").string();
    const fs::path root = ::mkdtemp(tmpl.data());
    const std::string tag = root.filename().string();

    fs::path eve;  // the folder made for the run, removed after it
    fs::path logs;
    if (wine) {
        eve = wine_user_dir(args.wine_prefix) / "Documents" / "EVE";
        if (fs::exists(eve)) die(eve.string() + " is there already: another run's, or a test's; move it away first");
    } else {
        eve = root / "home" / "Documents" / "EVE";
    }
    logs = eve / "logs" / "Chatlogs";

    const auto made = Clock::now();
    const Archive archive = write_archive(logs, n_logs, args.gamelogs, static_cast<std::int64_t>(std::time(nullptr)));
    std::fprintf(stderr, "%s %d: %d logs and %d game logs written in %.0f ms\n", platform.c_str(), n_logs, n_logs + 2,
                 args.gamelogs > 0 ? args.gamelogs + 1 : 0, ms_since(made));

    Host host;
    pid_t measured = -1;
    if (wine) {
        // Wine sets APPDATA and LOCALAPPDATA from the prefix whatever the Unix side says, so a
        // command shell sets them to the run's own folders (through Wine's drive for the Unix root)
        // and starts the program.
        host = start_host({"/bin/bash", args.wine_run, "cmd", "/c", "set", "APPDATA=" + windows_path(root / "appdata") + "&&",
                           "set", "LOCALAPPDATA=" + windows_path(root / "local-appdata") + "&&", windows_path(args.exe),
                           "--browser", "--no-open", "--port", "0"},
                          environment_with({{"WINEPREFIX", args.wine_prefix}, {"VELK_BENCH_RUN", tag}}));
        measured = find_wine_process(tag);
        if (measured <= 0) die("no process of velkscanor.exe with this run's tag");
    } else {
        host = start_host({args.bin, "--browser", "--no-open", "--port", "0"},
                          {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                           "HOME=" + (root / "home").string(), "APPDATA=" + (root / "appdata").string(),
                           "XDG_CONFIG_HOME=" + (root / "config").string(),
                           "XDG_DATA_HOME=" + (root / "data").string(), "LANG=C.UTF-8"});
        measured = host.pid;
    }
    std::string comm = read_file("/proc/" + std::to_string(measured) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::fprintf(stderr, "%s %d: measuring pid %d (%s); load average %s", platform.c_str(), n_logs, measured, comm.c_str(),
                 read_file("/proc/loadavg").c_str());

    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(120, 0);
    const json boot = call(client, host, "bootstrap", {{"sde", "tq"}});
    json options = boot["options"];
    options["sound"] = false;
    options["toast"] = false;
    call(client, host, "set_options", {{"options", options}});
    call(client, host, "set_position", {{"name", "EI-O0O"}});
    const json near = call(client, host, "neighborhood", {{"radius", 15}});
    std::vector<std::string> systems;
    for (const json& node : near["nodes"]) {
        const std::string name = node["name"];
        // Null-sec names (like "J5A-IX") read as nothing but themselves.
        if (!node["isMe"].get<bool>() && std::regex_match(name, std::regex("[A-Z0-9]{1,5}-[A-Z0-9]{1,5}")))
            systems.push_back(name);
    }
    std::shuffle(systems.begin(), systems.end(), rng);
    const std::size_t wanted = static_cast<std::size_t>(5 * args.samples) + 64;
    if (systems.size() < wanted) die("only " + std::to_string(systems.size()) + " systems near the player");
    std::size_t next_system = 0;
    int line_no = 0;
    auto intel_line = [&](const std::string& what) {
        const std::string text = systems[next_system++ % systems.size()] + " " + std::to_string(2 + line_no % 20) + "红 " +
                                 what + " " + std::to_string(line_no);
        ++line_no;
        return text;
    };
    auto write_intel = [&](const fs::path& log, const std::string& text) {
        append_line(log, "[ " + stamp() + " ] Scout Two > " + text + "\r\n");
    };

    // `start` with discovery, as the page calls it; then at once a line, as the game may write one.
    const auto start_at = Clock::now();
    call(client, host, "start", json::object());
    const auto answered = Clock::now();
    const std::string at_start = intel_line("as start answers");
    write_intel(archive.today_intel, at_start);
    row.start_ms = ms_since(start_at, answered);

    // Until the watch reads what is written: the line of the start, or else one written every 2 s
    // (a watch still listing the folder counts lines written before its listing as old).
    std::vector<std::string> probes;
    auto last_probe = answered;
    const auto live_limit = answered + std::chrono::seconds(180);
    bool live = false;
    while (!live && Clock::now() < live_limit) {
        const json snap = call(client, host, "snapshot", json::object());
        if (in_feed(snap, at_start)) {
            row.line_at_start_read = true;
            row.line_at_start_ms = ms_since(answered);
            live = true;
        }
        for (const std::string& p : probes) live = live || in_feed(snap, p);
        if (live) break;
        if (Clock::now() - last_probe >= std::chrono::seconds(2)) {
            probes.push_back(intel_line("probe"));
            write_intel(archive.today_intel, probes.back());
            last_probe = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!live) die("no line written after start was read within 180 s");
    row.live_after_ms = ms_since(answered);
    if (!row.line_at_start_read) {
        // Read late rather than lost: looked for once more now that the watch reads.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        row.line_at_start_read = in_feed(call(client, host, "snapshot", json::object()), at_start);
    }

    // At rest: nothing written, no page; the host sampled once a second for the threads it has.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu_before = cpu_secs(measured);
    WakeupCount wakeups(measured);
    const auto rest_start = Clock::now();
    for (int s = 0; s < args.rest_secs; ++s) {
        std::this_thread::sleep_until(rest_start + std::chrono::seconds(s + 1));
        wakeups.sample();
    }
    const double rest_secs = ms_since(rest_start) / 1000.0;
    row.cpu_ms_per_s = (cpu_secs(measured) - cpu_before) * 1000.0 / rest_secs;
    row.wakeups_per_s = static_cast<double>(wakeups.total()) / rest_secs;
    row.threads_ended = wakeups.ended();

    // Write → feed, each kind in turn with pauses between.
    auto events = std::make_shared<EventLog>();
    auto connected = std::make_shared<std::atomic<bool>>(false);
    std::thread([events, connected, port = host.port, token = host.token] {
        read_events(port, token, *events, *connected);
    }).detach();
    for (int i = 0; i < 500 && !*connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!*connected) die("no /events stream");
    std::uniform_int_distribution<int> pause_ms(200, 1200);
    std::map<std::string, std::vector<std::string>> missed_texts;
    for (int i = 0; i < args.samples; ++i) {
        for (const std::string kind : kKinds) {
            fs::path log = kind == "today" ? archive.today_intel : archive.old_intel;
            if (kind == "new") {
                // A channel joined during the watch: its header first, its first line a while later.
                const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
                log = logs / log_name("Intel.Joined" + std::to_string(i), now);
                append_bytes(log, log_header("Intel.Joined" + std::to_string(i), "Pilot One",
                                             game_time(static_cast<std::time_t>(now))));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
            const std::string text = intel_line(kind);
            const auto written = Clock::now();
            write_intel(log, text);
            if (const auto seen = events->wait_for(text, std::chrono::seconds(5))) {
                row.latency[kind].push_back(ms_since(written, *seen));
            } else {
                missed_texts[kind].push_back(text);
            }
        }
    }
    // Write → position: each move to a system the player is not in, in the game log named as the
    // game's markup names it (the code-named systems have no other name to show), in the Local
    // log as the English client writes it.
    std::vector<std::pair<std::string, std::string>> missed_moves;  // kind, system
    std::string last_move = "EI-O0O";
    std::vector<std::string> move_kinds = {kLocalLine};
    if (args.gamelogs > 0) move_kinds.insert(move_kinds.begin(), kJump);
    for (int i = 0; i < args.samples; ++i) {
        for (const std::string& kind : move_kinds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
            const std::string to = systems[next_system++ % systems.size()];
            const auto written = Clock::now();
            if (kind == kJump) {
                append_bytes(archive.today_game, "[ " + stamp() + " ] (None) Jumping from <localized hint=\"" + last_move +
                                                     "\">" + last_move + "*</localized> to <localized hint=\"" + to + "\">" +
                                                     to + "*</localized>\r\n");
            } else {
                append_line(archive.today_local, "[ " + stamp() + " ] EVE System > Channel changed to Local : " + to + "\r\n");
            }
            last_move = to;
            if (const auto seen = events->wait_for("position " + to, std::chrono::seconds(5))) {
                row.latency[kind].push_back(ms_since(written, *seen));
            } else {
                missed_moves.emplace_back(kind, to);
            }
        }
    }
    if (!missed_moves.empty()) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (const auto& [kind, to] : missed_moves) {
            ++(events->wait_for("position " + to, std::chrono::milliseconds(0)) ? row.late : row.lost)[kind];
        }
    }

    // A line not seen within its bound: read late, or lost (in the feed at no time).
    if (!missed_texts.empty()) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const json snap = call(client, host, "snapshot", json::object());
        for (const auto& [kind, texts] : missed_texts) {
            for (const std::string& text : texts) ++(in_feed(snap, text) ? row.late : row.lost)[kind];
        }
    }

    if (wine) stop_wine_process(measured);
    stop_host(host);
    std::error_code ec;
    fs::remove_all(eve, ec);
    fs::remove_all(root, ec);
    return row;
}

void print_header() {
    std::printf("| platform | old logs | old game logs | `start` | line written as `start` answers | at rest CPU | at rest wake-ups |");
    for (const char* kind : kKinds) std::printf(" write → feed, %s log: p50 / p95 / max |", kind);
    std::printf(" write → position, game-log jump: p50 / p95 / max | write → position, Local line: p50 / p95 / max |");
    std::printf("\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
}

void print_row(const Row& r) {
    std::printf("| %s | %d | %d | %.0f ms | %s after %.0f ms (watch reads after %.0f ms) | %.1f ms/s | %.1f /s (%d threads ended) |",
                r.platform == "wine" ? "Wine" : "Linux", r.logs, r.gamelogs, r.start_ms, r.line_at_start_read ? "read" : "LOST",
                r.line_at_start_ms, r.live_after_ms, r.cpu_ms_per_s, r.wakeups_per_s, r.threads_ended);
    std::vector<std::string> kinds(std::begin(kKinds), std::end(kKinds));
    kinds.push_back(kJump);
    kinds.push_back(kLocalLine);
    for (const std::string& kind : kinds) {
        if (kind == kJump && r.gamelogs == 0) {
            std::printf(" – |");
            continue;
        }
        const auto found = r.latency.find(kind);
        const std::vector<double> values = found == r.latency.end() ? std::vector<double>{} : found->second;
        std::printf(" %.0f / %.0f / %.0f ms", percentile(values, 0.5), percentile(values, 0.95), percentile(values, 1.0));
        if (const auto late = r.late.find(kind); late != r.late.end()) std::printf(", %d later than 5 s", late->second);
        if (const auto lost = r.lost.find(kind); lost != r.lost.end()) std::printf(", %d LOST", lost->second);
        std::printf(" |");
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    g_bench_name = "bench_archive";
    const Args args = parse_args(argc, argv);
    std::mt19937 rng(args.seed);
    std::printf("at rest %d s, nothing written, no page; %d write → feed samples per kind; the host process only\n\n",
                args.rest_secs, args.samples);
    print_header();
    bool all_read = true;
    for (const std::string& platform : args.platforms) {
        for (const int n : args.logs) {
            const Row row = run(args, platform, n, rng);
            print_row(row);
            all_read = all_read && row.line_at_start_read && row.late.empty() && row.lost.empty();
        }
    }
    return all_read ? 0 : 2;
}
