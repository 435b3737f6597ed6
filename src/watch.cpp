#include "watch.hpp"

#include "alerts.hpp"
#include "characters.hpp"
#include "clock.hpp"
#include "failure_hook.hpp"
#include "local_line.hpp"
#include "message_copies.hpp"
#include "paths.hpp"
#include "platform/change_watch.hpp"
#include "platform/thread_name.hpp"

#include <rod_aru/discover.hpp>
#include <rod_aru/gamelog.hpp>
#include <rod_aru/tail.hpp>
#include <zid_orize/dict.hpp>
#include <zid_orize/fusion.hpp>
#include <zid_orize/parse.hpp>
#include <zid_orize/utf8.hpp>

#include <fmt/format.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <future>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace velk {

namespace fs = std::filesystem;
using zid_orize::IntelSide;

namespace {

std::atomic<std::uint64_t> g_watch_generation{0};

constexpr std::int64_t kRediscoverSecs = 10;
constexpr std::int64_t kSaveSecs = 60;
constexpr std::uint8_t kMaxJumps = 255;
// A folder changed this close to its listing may change again within the same timestamp tick,
// so its listing is not trusted until its time stamp is older than this.
constexpr auto kListingRaceWindow = std::chrono::seconds(2);
// A log that grew this recently is looked at on every pass, whatever the notification says: the
// game's open logs are where the lines come, and some systems report a write to an open file
// only once it reaches the disk.
constexpr auto kHotFor = std::chrono::hours(1);

// A pause before each folder listing, set only by tests that need a folder slow to list (a network
// drive): VELKSCANOR_TEST_SLOW_LISTING_MS, at most 30 s.
std::chrono::milliseconds slow_listing_for_tests() {
    const char* text = std::getenv("VELKSCANOR_TEST_SLOW_LISTING_MS");
    if (text == nullptr) return std::chrono::milliseconds(0);
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    if (end == text || ms <= 0) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::min(ms, 30'000L));
}

std::string format_time(const rod_aru::ChatTime& t) {
    return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
}

void emit_ignoring_failure(AppHandle& app, std::string_view name, const OrderedJson& payload) {
    try {
        app.emit(name, payload);
    } catch (const std::exception&) {
        // A page that cannot be reached does not hold up the watch.
    }
}

}  // namespace

std::string local_date_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[16];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return std::string(buffer, n);
}

void count_active_day(ScanorShared& shared, const std::string& today) {
    if (today == shared.options.lastActiveDay) return;
    shared.options.lastActiveDay = today;
    ++shared.options.activeDays;
}

// A tracked chat log or game log with the folder it was found in, so that its length can be
// looked up relative to that folder.
struct Watched {
    rod_aru::TrackedLog log;
    std::size_t dir = 0;
    fs::path::string_type name;  // the file name within the folder
    // The channel name its header gave last, and whether that name makes it an intel channel:
    // lower-casing the name is only done again when the name changes.
    std::string channel;
    bool intel_by_name = false;
    // The file was longer than the part the name is read from when it was last read: the log only
    // grows, so the name cannot change until the file is read again from its start.
    bool channel_settled = false;
    // When a read last found it longer; the clock's epoch when none has in this watch.
    std::chrono::steady_clock::time_point grew_at{};
    bool hot = false;  // in the list of logs looked at every pass
    CharacterRef who;  // the character whose log it is: its header's listener, its file name's id
    bool game = false;  // a game log: only the moves it tells are taken from it
    std::optional<rod_aru::GameLogCharacter> game_who;  // a game log's character, once a move told it

};

// The length of a file in an opened folder; none when it cannot be measured.
std::optional<std::uint64_t> length_in(int dir_fd, const fs::path& path, const fs::path::string_type& name) {
#ifndef _WIN32
    struct stat st {};
    if (dir_fd >= 0) {
        if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }
#endif
    (void)dir_fd;
    (void)name;
    const std::optional<rod_aru::ChatlogFile> file = rod_aru::chatlog_file(path);
    if (!file) return std::nullopt;
    return file->length;
}

// The folders of one pass opened once, so that measuring each log does not walk its whole path.
class OpenFolders {
public:
    // Opens each folder when a log in it is first measured: a pass that measures nothing opens none.
    explicit OpenFolders(const std::vector<fs::path>& dirs) : dirs_(dirs), fds_(dirs.size(), kUnopened) {}
    OpenFolders(const OpenFolders&) = delete;
    OpenFolders& operator=(const OpenFolders&) = delete;
    ~OpenFolders() {
#ifndef _WIN32
        for (const int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
#endif
    }
    int fd(std::size_t i) {
        if (i >= fds_.size()) return -1;
#ifndef _WIN32
        if (fds_[i] == kUnopened) fds_[i] = ::open(dirs_[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
        fds_[i] = -1;
#endif
        return fds_[i];
    }

private:
    static constexpr int kUnopened = -2;
    const std::vector<fs::path>& dirs_;
    std::vector<int> fds_;  // -1: could not be opened
};

// What one folder's last listing found out, so that an unchanged folder need not be listed again.
struct FolderScan {
    std::optional<std::int64_t> trusted_mtime;  // ns since 1970; none: list it on the next pass
    bool game = false;  // a game-log folder: only the logs of current sessions are tracked
};

// The settings that decide what one message raises, taken together so that a change made while a
// message is handled applies to the next message as a whole.
struct AlertRules {
    bool intel = false;
    bool only_hostile = true;
    std::uint8_t critical_jumps = 0;
    std::uint8_t warn_jumps = 0;
    std::int64_t cooldown_secs = 0;
};

AlertRules alert_rules(const Options& o) {
    AlertRules rules;
    rules.only_hostile = o.onlyHostile;
    rules.critical_jumps = o.criticalJumps;
    rules.warn_jumps = o.warnJumps;
    rules.cooldown_secs = o.cooldownSecs;
    return rules;
}

// The level of the alert a threat `jumps` away raises now, or none: the ranges give the level, and
// within the cooldown only a threat nearer than at its last alert alerts again. A raised alert is
// noted in the cooldowns and the counters.
const char* raise_alert(ScanorShared& s, const AlertRules& rules, std::uint32_t system, std::uint8_t jumps,
                        std::int64_t now) {
    const char* level = jumps <= rules.critical_jumps ? "critical" : jumps <= rules.warn_jumps ? "warn" : nullptr;
    if (!level) return nullptr;
    AlertMark last{0, 255};
    if (const auto it = s.alert_cooldown.find(system); it != s.alert_cooldown.end()) last = it->second;
    if (now - last.at < rules.cooldown_secs && jumps >= last.jumps) return nullptr;
    s.alert_cooldown[system] = AlertMark{now, jumps};
    ++s.stats.alerts;
    ++s.options.totalAlerts;
    return level;
}

std::uint64_t claim_watch_generation() {
    return g_watch_generation.fetch_add(1) + 1;
}

struct IntelWatch::Impl {
    WatchInputs in;
    std::uint64_t generation = 0;

    std::vector<fs::path> dirs;
    std::vector<FolderScan> scans;  // one per folder
    std::vector<Watched> tracked;
    std::unordered_map<fs::path::string_type, std::size_t> tracked_index;  // listed path → its place in `tracked`
    std::vector<std::vector<std::size_t>> logs_of_dir;  // per folder, its logs' places in `tracked`
    std::unordered_map<fs::path::string_type, std::size_t> dir_index;  // folder path → its place in `dirs`
    std::int64_t last_rediscovery = 0;
    bool changes_named = false;  // this pass knows which files changed: `changed_files`
    std::vector<fs::path::string_type> changed_files;
    std::vector<std::size_t> to_read;   // named as changed: read
    std::vector<std::size_t> to_look;   // not named: read when their length moved
    std::vector<std::size_t> hot_logs;  // grew within kHotFor
    // The sweep: while the notification names the changes, every log is still looked at once per
    // period, a few on each pass, so that a change it never reported is read within the period.
    std::chrono::milliseconds sweep_period = kWatchSweepPeriod;
    std::size_t sweep_next = 0;
    std::chrono::steady_clock::time_point last_sweep = std::chrono::steady_clock::now();
    double sweep_owed = 0;  // logs the sweep is behind by, the fraction of one included
    std::vector<std::uint64_t> looked_at;  // per log, the last pass that looked at it
    std::uint64_t pass_count = 0;
    std::time_t today_at = -1;  // the second `today` was worked out for
    std::string today;
    std::int64_t last_save = 0;
    // How many of the tracked logs were looked at for a read-back of where their characters are,
    // and the server whose characters that was done for.
    std::size_t read_back_seen = 0;
    std::optional<eve_sde::Server> read_back_for;
    std::unique_ptr<platform::ChangeWatch> changes = platform::make_change_watch();
    MessageCopies copies;

    // Per pass.
    std::uint64_t line_count = 0;
    std::uint64_t noise_count = 0;
    std::optional<std::string> pending_position;
    bool position_lost = false;  // the pass ended in no system of the map
    std::vector<FeedEntry> new_entries;
    std::vector<AlertEvent> pending_alerts;

    Impl(WatchInputs inputs, std::uint64_t gen) : in(std::move(inputs)), generation(gen) {
        for (const fs::path& dir : in.dirs) add_dir(dir, false);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { tell_started(); }

    void tell_started() {
        if (!in.on_started) return;
        auto started = std::move(in.on_started);
        in.on_started = nullptr;
        started();
    }

    void add_dir(const fs::path& dir, bool game) {
        if (std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) return;
        dirs.push_back(dir);
        scans.push_back(FolderScan{std::nullopt, game});
        logs_of_dir.emplace_back();
        dir_index.emplace(dir.native(), dirs.size() - 1);
    }

    bool still_wanted() {
        auto s = in.state.lock();
        return s->running && g_watch_generation.load() == generation;
    }

    // Chat-log folders are searched for unless one was given; game-log folders are those the
    // search finds, or the one beside a chat-log folder given.
    void rediscover(std::int64_t now) {
        if (now - last_rediscovery < kRediscoverSecs) return;
        last_rediscovery = now;
        if (in.explicit_dir) {
            for (const fs::path& dir : in.dirs) {
                if (const std::optional<fs::path> games = rod_aru::gamelog_dir_beside(dir)) add_dir(*games, true);
            }
            return;
        }
        const rod_aru::LogDirs found = rod_aru::find_log_dirs();
        for (const fs::path& dir : found.chatlogs) add_dir(dir, false);
        for (const fs::path& dir : found.gamelogs) add_dir(dir, true);
    }

    // Tracks the logs that appeared since the folder was last listed. A folder whose changes
    // the notification names is listed once: after that its new files come by name. Any other
    // folder is listed again when its time stamp moved since its last trusted listing.
    void track_new_files() {
        OpenFolders folders(dirs);
        const std::int64_t now = unix_now();  // what makes a game log's session a current one
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            FolderScan& scan = scans[i];
            if (changes_named && scan.trusted_mtime && changes->names_changes_in(dirs[i])) continue;
            const std::optional<std::int64_t> mtime = rod_aru::folder_changed_at(dirs[i]);
            if (mtime && scan.trusted_mtime == mtime) continue;
            if (const auto pause = slow_listing_for_tests(); pause.count() > 0) std::this_thread::sleep_for(pause);
            const std::int64_t listed_at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch()).count();
            bool all_tracked = true;
            bool listed = false;
            std::vector<rod_aru::ChatlogFile> files;
            if (scan.game) {
                // Older sessions' logs are never read: they are not even tracked.
                std::optional<std::vector<rod_aru::ChatlogFile>> current = rod_aru::list_game_logs_measured(dirs[i], now);
                listed = current.has_value();
                if (current) files = std::move(*current);
            } else {
                files = rod_aru::list_chatlog_files_measured(dirs[i]);
                // An empty listing is also what a folder that could not be read gives: list it again.
                listed = !files.empty();
            }
            for (const rod_aru::ChatlogFile& file : files) {
                if (!track(i, file, folders)) all_tracked = false;  // tried again on the next pass
            }
            const bool settled = mtime && listed &&
                                 *mtime + std::chrono::nanoseconds(kListingRaceWindow).count() < listed_at;
            scan.trusted_mtime = all_tracked && settled ? mtime : std::nullopt;
        }
        if (!changes_named) return;
        for (const fs::path::string_type& name : changed_files) {
            if (tracked_index.count(name)) continue;
            const fs::path path(name);
            const auto dir = dir_index.find(path.parent_path().native());
            if (dir == dir_index.end()) continue;
            const std::optional<rod_aru::ChatlogFile> file =
                scans[dir->second].game ? rod_aru::game_log_file(path, now) : rod_aru::chatlog_file(path);
            if (file) track(dir->second, *file, folders);
        }
    }

    // Starts tracking a chat log of the folder at its length now, unless it is tracked already;
    // false when it could not be measured. The file itself is opened when it first grows.
    bool track(std::size_t dir, const rod_aru::ChatlogFile& file, OpenFolders& folders) {
        if (tracked_index.count(file.path.native())) return true;
        Watched w{rod_aru::TrackedLog{}, dir, file.path.filename().native(), {}, false, false, {}, false,
                  CharacterRef{{}, rod_aru::log_character_id(file.path)}, scans[dir].game, {}};
        const std::optional<std::uint64_t> length = file.length ? file.length : length_in(folders.fd(dir), file.path, w.name);
        if (!length) return false;
        w.log = rod_aru::track_log_at(file.path, *length);
        tracked_index.emplace(file.path.native(), tracked.size());
        logs_of_dir[dir].push_back(tracked.size());
        tracked.push_back(std::move(w));
        looked_at.push_back(0);
        return true;
    }

    // A log whose last lines tell where its character is now: a current session's game log or
    // Local log.
    static bool tells_position(const Watched& w, std::int64_t now) {
        if (w.game) return rod_aru::is_current_game_log(w.log.path, now);
        const std::optional<rod_aru::ChatLogName> name = rod_aru::parse_chat_log_name(w.log.path);
        return name && is_local_channel(name->channel) && rod_aru::is_current_session(name->started, now);
    }

    // Where the characters stand when the watch starts, when a log of a current session appears,
    // and when another server's characters are wanted: read back from the end of each log that
    // tells it, up to where the log is tailed from, as if those lines had come live. A game log
    // gives its last move; a Local log its last change line, and with its latest line whether the
    // character still counts. Intel is never read back. Done after `start` has its answer.
    void read_back_positions() {
        {
            auto s = in.state.lock();
            if (read_back_for != s->server) read_back_seen = 0;
            read_back_for = s->server;
        }
        if (read_back_seen == tracked.size()) return;
        const std::int64_t now = unix_now();
        std::vector<std::size_t> read_back;
        for (; read_back_seen < tracked.size(); ++read_back_seen) {
            if (tells_position(tracked[read_back_seen], now)) read_back.push_back(read_back_seen);
        }
        for (const std::size_t i : read_back) {
            Watched& w = tracked[i];
            if (w.game) {
                const auto move = rod_aru::last_game_log_move(w.log.path, w.log.offset, w.game_who);
                if (move && move.value()) learn_game_log_move(*move.value());
                continue;
            }
            const rod_aru::ChatHeader header = rod_aru::read_chat_header(w.log.path);
            if (!is_local_channel(header.channel)) continue;
            w.who.name = header.listener;
            std::optional<std::int64_t> latest;
            std::optional<LocalChange> change;
            std::int64_t changed_at = 0;
            (void)rod_aru::read_messages_backwards(w.log.path, w.log.offset, [&](const rod_aru::ChatLine& m) {
                const std::int64_t at = line_unix_time(m.date, m.time.hour, m.time.minute, m.time.second);
                if (!latest) latest = at;
                change = read_local_change(header.channel, m.speaker, m.text);
                changed_at = at;
                return !change;
            });
            auto s = in.state.lock();
            if (latest) saw_line(*s, w.who, *latest);
            if (change) learn_move(*s, w.who, change->system, changed_at, alert_rules(s->options));
        }
    }

    void handle_message(const rod_aru::ChatLine& m, const Watched& w) {
        const std::string& channel = w.channel;
        const std::int64_t line_time = line_unix_time(m.date, m.time.hour, m.time.minute, m.time.second);
        // Each listening character's log holds a copy: the character wrote a line, but the
        // message is taken once.
        const bool copy = copies.is_copy(channel, m, static_cast<std::size_t>(&w - tracked.data()));
        AlertRules rules;
        {
            auto s = in.state.lock();
            saw_line(*s, w.who, line_time);
            if (!copy) {
                ++line_count;
                ++s->channel_lines[channel];
            }
            const Options& o = s->options;
            rules = alert_rules(o);
            rules.intel = o.alertAllChannels || w.intel_by_name ||
                          std::find(o.intelChannels.begin(), o.intelChannels.end(), channel) != o.intelChannels.end();
        }
        const bool intel = rules.intel;

        // Every character's own Local log tells where that character is, copy or not.
        if (const std::optional<LocalChange> change = read_local_change(channel, m.speaker, m.text)) {
            auto s = in.state.lock();
            learn_move(*s, w.who, change->system, line_time, rules);
        }
        if (copy) return;
        if (zid_orize::is_noise_message(m.speaker, m.text)) {
            ++noise_count;
            return;
        }

        auto s = in.state.lock();
        if (!s->star_index) return;
        const std::int64_t now = unix_now();
        const std::vector<zid_orize::IntelReport> reports = zid_orize::parse_intel(m.text, s->star_index->dictionary);
        // The positions cannot change while the lock is held, so one search from every counting
        // character, ended once it has found the systems named, serves every report.
        SourceDistances distances;
        if (!reports.empty()) {
            std::vector<zid_orize::SystemId> named;
            for (const zid_orize::IntelReport& r : reports) named.push_back(r.system_id);
            distances = distances_from_sources(*s, named, kMaxJumps, now);
        }
        for (const zid_orize::IntelReport& r : reports) {
            const IntelSide side = r.side == IntelSide::Unknown && intel ? IntelSide::Hostile : r.side;
            zid_orize::update_fusion(s->fusion, r, side, m.speaker, now);

            std::optional<std::uint8_t> jumps;
            std::optional<std::string> from;
            if (const auto it = distances.nearest.find(r.system_id); it != distances.nearest.end()) {
                jumps = it->second.jumps;
                from = distance_from(distances.sources, it->second.start);
            }
            const std::string label = eve_sde::system_label(s->star_index.get(), r.system_id);

            if (intel && (side == IntelSide::Hostile || !rules.only_hostile)) {
                s->alert_channels[r.system_id] = channel;
                const char* level = jumps ? raise_alert(*s, rules, r.system_id, *jumps, now) : nullptr;
                if (level) {
                    pending_alerts.push_back(AlertEvent{channel, label, r.system_id, r.count, *jumps, level, m.text, from});
                }
            }

            FeedEntry entry;
            entry.at = format_time(m.time);
            entry.channel = channel;
            entry.speaker = m.speaker;
            entry.text = m.text;
            entry.system = label;
            entry.systemId = r.system_id;
            entry.count = r.count;
            if (side != IntelSide::Unknown) entry.hostile = side == IntelSide::Hostile;
            entry.action = std::string(zid_orize::category_label(r.category));
            entry.confidence = r.confidence;
            entry.jumps = jumps;
            entry.from = std::move(from);
            new_entries.push_back(std::move(entry));
            ++s->stats.hits;
            ++s->options.totalIntel;
        }
    }

    // The position the page follows moved: it is sent at the end of the pass.
    void note_position(const ScanorShared& s) {
        if (s.position) {
            pending_position = eve_sde::system_label(s.star_index.get(), *s.position);
            position_lost = false;
        } else {
            pending_position.reset();
            position_lost = true;
        }
    }

    // A character's move (a Local line or a game-log jump, live or read back) moves it; a standing
    // threat it brought nearer and within the alert ranges alerts as a report on it would, saying
    // that the player came near. A move away, or one that changes no distance, alerts nothing.
    void learn_move(ScanorShared& s, const CharacterRef& who, const std::optional<std::string>& named,
                    std::int64_t line_time, const AlertRules& rules) {
        const std::int64_t now = unix_now();
        std::vector<zid_orize::SystemId> threats;
        std::erase_if(s.alert_channels, [&](const auto& entry) {
            const auto it = s.fusion.systems.find(entry.first);
            if (it == s.fusion.systems.end() || !zid_orize::is_live_hostile(it->second, now)) return true;
            threats.push_back(entry.first);
            return false;
        });
        const std::uint8_t reach = std::max(rules.critical_jumps, rules.warn_jumps);
        SourceDistances before;
        if (!threats.empty()) before = distances_from_sources(s, threats, reach, now);
        if (learn_position(s, who, named, line_time)) note_position(s);
        if (threats.empty()) return;
        const SourceDistances after = distances_from_sources(s, threats, reach, now);
        std::vector<std::pair<zid_orize::SystemId, zid_orize::NearestStart>> nearer;
        for (const zid_orize::SystemId system : threats) {
            const auto near = after.nearest.find(system);
            if (near == after.nearest.end()) continue;
            const auto was = before.nearest.find(system);
            if (was == before.nearest.end() || near->second.jumps < was->second.jumps) nearer.emplace_back(*near);
        }
        // The farthest first, so that the nearest is the alert the banner is left showing.
        std::sort(nearer.begin(), nearer.end(), [](const auto& a, const auto& b) {
            return a.second.jumps != b.second.jumps ? a.second.jumps > b.second.jumps : a.first < b.first;
        });
        for (const auto& [system, near] : nearer) {
            const std::uint8_t jumps = near.jumps;
            const char* level = raise_alert(s, rules, system, jumps, now);
            if (!level) continue;
            const std::optional<std::uint32_t> count = s.fusion.systems.at(system).count;
            const std::optional<std::string> from = distance_from(after.sources, near.start);
            const std::string label = eve_sde::system_label(s.star_index.get(), system);
            std::string text = fmt::format("{}已进入 {} {} 跳范围", from ? *from + " " : std::string("你"), label,
                                           static_cast<unsigned>(jumps));
            if (count) text += fmt::format(" · {} 人", *count);
            pending_alerts.push_back(
                AlertEvent{s.alert_channels.at(system), label, system, count, jumps, level, std::move(text), from});
        }
    }

    // A character's jump or undock, from its game log: moves that character as a Local line does.
    // The markup's English name is tried first; the shown name (in the client's language, with a
    // star after it) stands in where the line had no markup or the map does not know the English name.
    void learn_game_log_move(const rod_aru::GameLogMove& move) {
        const std::string_view shown = drop_stars(move.system_shown);
        const std::int64_t line_time = line_unix_time(move.date, move.time.hour, move.time.minute, move.time.second);
        const CharacterRef who{move.listener, move.character_id};
        auto s = in.state.lock();
        if (!s->star_index) return;
        for (const std::string_view name : {std::string_view(move.system_hint), shown}) {
            if (name.empty() || zid_orize::match_systems(s->star_index->dictionary, name).empty()) continue;
            learn_move(*s, who, std::string(name), line_time, alert_rules(s->options));
            return;
        }
    }

    // Reads what was added to a log; its header is read only when there is something new to name.
    void read_log(Watched& w) {
        if (w.game) {
            read_game_log(w);
            return;
        }
        rod_aru::TrackedLog& log = w.log;
        const std::uint64_t read_before = log.offset;
        rod_aru::Result<std::vector<rod_aru::ChatLine>> messages = rod_aru::read_new_messages(log);
        // Only a file found shorter than what was read makes the reader start over.
        if (log.offset < read_before) w.channel_settled = false;
        if (log.offset != read_before) mark_grown(w);
        if (!messages || messages->empty()) return;
        if (!w.channel_settled) {
            // Measured before the header is read: it holds at least this much by then.
            const bool settled = log.offset >= rod_aru::kChannelHeaderBytes;
            rod_aru::ChatHeader header = rod_aru::read_chat_header(log.path);
            if (header.channel != w.channel || header.channel.empty()) {
                w.intel_by_name = is_intel_channel_name(header.channel);
                w.channel = std::move(header.channel);
            }
            w.who.name = std::move(header.listener);
            w.channel_settled = settled;
        }
        for (const rod_aru::ChatLine& m : messages.value()) handle_message(m, w);
    }

    // Only the moves a game log tells do anything; its other lines are not counted or parsed.
    void read_game_log(Watched& w) {
        const std::uint64_t read_before = w.log.offset;
        rod_aru::Result<std::vector<rod_aru::GameLogMove>> moves = rod_aru::read_new_game_log_moves(w.log, w.game_who);
        if (w.log.offset != read_before) mark_grown(w);
        if (!moves) return;
        for (const rod_aru::GameLogMove& move : moves.value()) learn_game_log_move(move);
    }

    void mark_grown(Watched& w) {
        w.grew_at = std::chrono::steady_clock::now();
        if (w.hot) return;
        w.hot = true;
        hot_logs.push_back(static_cast<std::size_t>(&w - tracked.data()));
    }

    // Reads a log that was not named as changed when its length says it grew; an idle one costs
    // one look at its length.
    void look_at(std::size_t i, OpenFolders& folders) {
        Watched& w = tracked[i];
        const std::optional<std::uint64_t> length = length_in(folders.fd(w.dir), w.log.path, w.name);
        if (length && *length != w.log.offset) read_log(w);
    }

    // Every tracked log: the notification cannot say what changed.
    void read_all_logs() {
        OpenFolders folders(dirs);
        for (std::size_t i = 0; i < tracked.size(); ++i) look_at(i, folders);
    }

    // The logs named as changed, read; and looked at: the logs that grew lately, those of folders
    // whose changes the notification may not hear, and the sweep's share. Each once, in the order
    // of `tracked`.
    void read_changed_logs() {
        ++pass_count;
        to_read.clear();
        for (const fs::path::string_type& file : changed_files) {
            if (const auto it = tracked_index.find(file); it != tracked_index.end()) take(to_read, it->second);
        }

        to_look.clear();
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(hot_logs, [&](std::size_t i) {
            Watched& w = tracked[i];
            if (now - w.grew_at < kHotFor) return false;
            w.hot = false;
            return true;
        });
        for (const std::size_t i : hot_logs) take(to_look, i);
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            if (changes->names_changes_in(dirs[d])) continue;
            for (const std::size_t i : logs_of_dir[d]) take(to_look, i);
        }
        sweep(now);

        std::sort(to_read.begin(), to_read.end());
        std::sort(to_look.begin(), to_look.end());
        OpenFolders folders(dirs);
        auto named = to_read.begin();
        for (const std::size_t i : to_look) {
            for (; named != to_read.end() && *named < i; ++named) read_log(tracked[*named]);
            look_at(i, folders);
        }
        for (; named != to_read.end(); ++named) read_log(tracked[*named]);
    }

    // Adds a log to this pass's reading or looking unless it already has a place in the pass.
    void take(std::vector<std::size_t>& into, std::size_t i) {
        if (looked_at[i] == pass_count) return;
        looked_at[i] = pass_count;
        into.push_back(i);
    }

    // The sweep's share of this pass: as many logs as the time since the last pass is of the
    // period, so every log is looked at within the period however often passes come.
    void sweep(std::chrono::steady_clock::time_point now) {
        if (tracked.empty()) return;
        const double elapsed = std::chrono::duration<double>(now - last_sweep).count();
        last_sweep = now;
        const double period = std::max(std::chrono::duration<double>(sweep_period).count(), 1e-3);
        sweep_owed = std::min(sweep_owed + static_cast<double>(tracked.size()) * elapsed / period,
                              static_cast<double>(tracked.size()));
        for (; sweep_owed >= 1; sweep_owed -= 1) {
            if (sweep_next >= tracked.size()) sweep_next = 0;
            take(to_look, sweep_next++);
        }
    }

    // The local date, worked out again only when the second has moved on.
    const std::string& local_date() {
        const std::time_t now = std::time(nullptr);
        if (now != today_at) {
            today = local_date_today();
            today_at = now;
        }
        return today;
    }

    bool run_pass() {
        if (!still_wanted()) return false;
        rediscover(unix_now());
        // Watched before they are listed and read, so that what is written meanwhile ends the
        // next wait at once.
        for (const fs::path& dir : dirs) changes->watch_folder(dir);
        // A change that comes after the take ends the next wait, so none slips between the two.
        changes_named = changes->take_changed_files(changed_files);
        track_new_files();
        tell_started();

        line_count = 0;
        noise_count = 0;
        pending_position.reset();
        position_lost = false;
        new_entries.clear();
        pending_alerts.clear();

        read_back_positions();
        if (changes_named) {
            read_changed_logs();
        } else {
            read_all_logs();
        }

        std::vector<FeedEntry> added;
        {
            auto s = in.state.lock();
            s->stats.linesSeen += line_count;
            s->stats.noise += noise_count;
            added = dedup_feed_entries(std::move(new_entries), s->feed.rows());
            s->feed.append(added);
            count_active_day(*s, local_date());
            const std::int64_t now = unix_now();
            // Which characters count moves with the clock, and the page follows one that does.
            if (refresh_focus(*s, now)) note_position(*s);
            if (pending_position || position_lost || now - last_save >= kSaveSecs) {
                (void)save_options(s->options);  // a failed save is tried again later
                last_save = now;
            }
        }
        new_entries.clear();

        AppHandle* app = in.app.get();
        if (app && !added.empty()) emit_ignoring_failure(*app, "intel", feed_entries_json(added));
        if (app && pending_position) emit_ignoring_failure(*app, "position", OrderedJson(*pending_position));
        if (app && position_lost) emit_ignoring_failure(*app, "position", OrderedJson(nullptr));

        for (const AlertEvent& alert : pending_alerts) {
            bool sound = false;
            bool toast = false;
            {
                auto s = in.state.lock();
                sound = s->options.sound;
                toast = s->options.toast;
            }
            if (sound) play_alarm_sound();
            if (app && toast) (void)show_alert_toast(*app, alert);
            if (app) (void)emit_alert_event(*app, alert);
        }
        return true;
    }
};

IntelWatch::IntelWatch(WatchInputs inputs, std::uint64_t generation)
    : impl_(std::make_unique<Impl>(std::move(inputs), generation)) {}
IntelWatch::IntelWatch(IntelWatch&&) noexcept = default;
IntelWatch& IntelWatch::operator=(IntelWatch&&) noexcept = default;
IntelWatch::~IntelWatch() = default;

bool IntelWatch::run_pass() {
    return impl_->run_pass();
}

void IntelWatch::set_sweep_period(std::chrono::milliseconds period) {
    impl_->sweep_period = period;
}

bool IntelWatch::wait_for_change(std::chrono::milliseconds longest) {
    return impl_->changes->wait(longest);
}

void run_intel_watch(WatchInputs inputs, std::uint64_t generation) {
    ensure_signal_stack();
    platform::name_thread(pthread_self(), "velk-watch");
    IntelWatch watch(std::move(inputs), generation);
    while (watch.run_pass()) {
        (void)watch.wait_for_change(std::chrono::milliseconds(kWatchPassSleepMs));
    }
}

Status spawn_intel_watch(WatchInputs inputs, std::chrono::milliseconds wait) {
    const std::uint64_t generation = claim_watch_generation();
    Scanor state = inputs.state;
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> listed = started->get_future();
    inputs.on_started = [started, earlier = std::move(inputs.on_started)] {
        if (earlier) earlier();
        started->set_value();
    };
    try {
        std::thread(run_intel_watch, std::move(inputs), generation).detach();
    } catch (const std::system_error& e) {
        // No thread: the watch is off again rather than reported on without anyone watching.
        {
            auto s = state.lock();
            if (g_watch_generation.load() == generation) s->running = false;
        }
        append_update_log(fmt::format("watch: cannot start the watch thread: {}", e.what()));
        return error(fmt::format("无法启动监视线程：{}", e.what()));
    }
    if (listed.wait_for(wait) != std::future_status::ready) {
        // A folder that is slow to list (a network drive) must not hold the caller for long.
        append_update_log(fmt::format("watch: the chat-log folders were not listed within {} ms; "
                                      "lines written until then count as there before the start",
                                      wait.count()));
    }
    return {};
}

}  // namespace velk
