// The watch and status commands: bootstrap, start, stop, snapshot, channels, clear_feed,
// switch_server, test_alert, get_autostart and set_autostart.

#include "commands/commands.hpp"

#include "alerts.hpp"
#include "characters.hpp"
#include "app_handle.hpp"
#include "clock.hpp"
#include "paths.hpp"
#include "snapshot.hpp"
#include "watch.hpp"

#include <eve_sde/star_map.hpp>
#include <rod_aru/discover.hpp>
#include <zid_orize/dict.hpp>

#include <fmt/format.h>

#include <chrono>

namespace velk::commands {
namespace {

// Without a shell (or when it cannot tell) start at log-on counts as not registered.
bool autostart_registered(AppHandle* app) {
    // A null app answers false, and so does a failed `autostart_is_enabled` query.
    if (!app) return false;
    auto enabled = app->autostart_is_enabled();
    return enabled ? *enabled : false;
}

// Installs a freshly loaded map in place of the previous one, failed loads included.
// The server's jump bridges come along when the list held is another server's.
void install_map(ScanorShared& shared, eve_sde::StarMap map, eve_sde::Server server) {
    // This installs whatever was loaded, a null index included. `bootstrap` relies on that, while
    // `switch_server` refuses a failed load before calling here.
    shared.star_index = std::move(map.index);
    install_stargates(shared, std::move(map.graph), server);
    shared.desc = std::move(map.desc);
}

// What clear_feed and a server switch start afresh.
void reset_intel(ScanorShared& shared) {
    // Channel lines are not cleared here. `clear_feed` keeps them, and `switch_server` clears them
    // itself.
    shared.feed.clear();
    shared.fusion = zid_orize::IntelFusion{};
    shared.stats = WatchStats{};
    shared.alert_cooldown.clear();
    shared.alert_channels.clear();
}

// `start` refuses with this text while no star index is loaded.
constexpr std::string_view kNoMapText = "没有找到地图库（datas/map_*.sqlite），无法解析情报";
constexpr std::string_view kTestToastTitle = "⚠ 敌情：马上到";
constexpr std::string_view kTestToastBody = "3-DMQT · 2 跳 · 30 人（测试）";

// The values are fixed and match the toast text: the same system, jump count and head count.
AlertEvent test_alert_event() {
    return AlertEvent{
        .channel = "情报",
        .system = "3-DMQT",
        .systemId = 0,
        .count = 30,
        .jumps = 2,
        .level = "critical",
        .text = "这是一条测试警报",
        .from = std::nullopt,
    };
}

}  // namespace

// `sde` is an optional server key. A key that does not parse falls back silently to the current
// server instead of failing.
CommandReply bootstrap(CommandContext& ctx) {
    auto sde = ctx.args.optional_text("sde");
    if (!sde) return std::move(sde).take_error();

    // Held throughout, map load and folder search included, so the watch sees one consistent switch.
    auto shared = ctx.state.lock();
    eve_sde::Server server = shared->server;
    if (*sde) server = eve_sde::parse_server_key(**sde).value_or(server);

    // A failed load is still installed, and its `desc` reaches the page through the reply. The
    // server is recorded only after the map is in place.
    install_map(*shared, eve_sde::open_star_map(find_datas_dir(), server), server);
    shared->server = server;
    restore_positions(*shared, unix_now());

    // `firstRun` is set only once, while it is still 0. A failed save is ignored, so the value
    // lives in memory until a later save.
    if (shared->options.firstRun == 0) {
        shared->options.firstRun = unix_now();
        (void)save_options(shared->options);
    }

    // The chat-log folders are searched afresh on each bootstrap, and their count is written to
    // the update log.
    const auto dirs = rod_aru::find_chatlog_dirs();
    append_update_log(fmt::format("bootstrap: 日志目录 {} 个, 词典 {}", dirs.size(), shared->desc));

    OrderedJson servers = OrderedJson::array();
    // Every server known from the data folder is listed together with whether its map is
    // available.
    for (const eve_sde::ServerRow& row : eve_sde::list_servers(find_datas_dir())) {
        OrderedJson item = OrderedJson::object();
        item["key"] = row.key;
        item["label"] = row.label;
        item["available"] = row.available;
        servers.push_back(std::move(item));
    }

    OrderedJson reply = OrderedJson::object();
    reply["dirs"] = eve_sde::dirs_to_strings(dirs);
    reply["servers"] = std::move(servers);
    reply["desc"] = shared->desc;
    reply["running"] = shared->running;
    reply["position"] = position_label_json(*shared);
    reply["positionId"] = position_id_json(*shared);
    add_characters_json(reply, *shared, unix_now());
    reply["server"] = std::string(eve_sde::server_key(server));
    reply["serverLabel"] = std::string(eve_sde::server_label(server));
    reply["options"] = options_for_page(shared->options);
    // The autostart state is asked from the shell, not taken from `options.autostart`.
    reply["autostart"] = autostart_registered(ctx.app.get());
    return reply;
}

// A second start while running answers null and spawns nothing. `running` is set under the lock
// before the spawn, so two overlapping starts cannot both get past the check.
CommandReply start(CommandContext& ctx) {
    auto dir = ctx.args.optional_text("dir");
    if (!dir) return std::move(dir).take_error();
    auto at = ctx.args.optional_text("at");
    if (!at) return std::move(at).take_error();

    {
        auto shared = ctx.state.lock();
        if (shared->running) return OrderedJson(nullptr);
        if (!shared->star_index) return error(std::string(kNoMapText));
        shared->running = true;
        // The active day is counted at each start that gets past the checks, using the local date.
        count_active_day(*shared, local_date_today());
        // `at` picks the first matching system. When nothing matches, the position is left
        // unchanged and no error is raised.
        if (*at) {
            const auto hits = zid_orize::match_systems(shared->star_index->dictionary, **at);
            if (!hits.empty()) set_focused_position(*shared, hits.front().system_id, **at, unix_now());
        }
    }

    // An explicit `dir` makes the watch use only that folder; otherwise every discovered chat-log
    // folder is used.
    WatchInputs inputs{.app = ctx.app, .dirs = {}, .explicit_dir = dir->has_value(), .state = ctx.state, .on_started = {}};
    if (*dir) inputs.dirs.emplace_back(**dir);
    else inputs.dirs = rod_aru::find_chatlog_dirs();
    // A watch that could not be started is reported rather than answered as running.
    if (auto spawned = spawn_intel_watch(std::move(inputs)); !spawned) return std::move(spawned).take_error();
    return OrderedJson(nullptr);
}

CommandReply stop(CommandContext& ctx) {
    // This only clears the flag; nothing here waits for the watch to end.
    ctx.state.lock()->running = false;
    return OrderedJson(nullptr);
}

CommandReply snapshot(CommandContext& ctx) {
    // The optional `feedVersion` is handed to `snapshot_reply` as it came.
    auto page_version = ctx.args.optional_u64("feedVersion");
    if (!page_version) return std::move(page_version).take_error();
    auto shared = ctx.state.lock();
    return snapshot_reply(*shared, unix_now(), *page_version);
}

CommandReply channels(CommandContext& ctx) {
    // The lock lives only through `channel_rows`, so the JSON is built without holding it.
    std::vector<ChannelRow> rows = channel_rows(*ctx.state.lock());
    OrderedJson out = OrderedJson::array();
    for (const ChannelRow& row : rows) out.push_back(channel_row_json(row));
    return out;
}

CommandReply clear_feed(CommandContext& ctx) {
    reset_intel(*ctx.state.lock());
    return OrderedJson(nullptr);
}

// An unknown server key is refused before any map is opened.
CommandReply switch_server(CommandContext& ctx) {
    auto text = ctx.args.text("server");
    if (!text) return std::move(text).take_error();
    const auto server = eve_sde::parse_server_key(*text);
    if (!server) return error("未知服务器：" + *text);

    // Loaded without the lock; a failed load leaves the previous server and map in use.
    eve_sde::StarMap map = eve_sde::open_star_map(find_datas_dir(), *server);
    // When the load fails, the map's `desc` becomes the error text.
    if (!map.index) return error(std::move(map.desc));

    {
        auto shared = ctx.state.lock();
        // Under one lock, the server, map, intel, channel lines, positions and saved option change
        // together. A failed save is ignored.
        shared->server = *server;
        install_map(*shared, std::move(map), *server);
        reset_intel(*shared);
        shared->channel_lines.clear();
        restore_positions(*shared, unix_now());
        shared->options.server = *server;
        (void)save_options(shared->options);
    }

    // The event is emitted after the lock is released. The snapshot is then taken under a fresh
    // lock, without the page's feed version.
    if (ctx.app) ctx.app->emit("server", OrderedJson(std::string(eve_sde::server_key(*server))));
    return snapshot_reply(*ctx.state.lock(), unix_now());
}

namespace {

// What a change of characters answers: the position followed and the characters.
OrderedJson characters_reply(const ScanorShared& shared, std::int64_t now) {
    // `characters` and `focused` are preset, so the reply carries both keys even if
    // `add_characters_json` fills neither.
    OrderedJson reply = OrderedJson::object();
    reply["position"] = position_label_json(shared);
    reply["positionId"] = position_id_json(shared);
    reply["characters"] = OrderedJson::array();
    reply["focused"] = nullptr;
    add_characters_json(reply, shared, now);
    return reply;
}

// Runs a change of the characters by name and keeps it in the settings.
CommandReply change_character(CommandContext& ctx, Status (*change)(ScanorShared&, const std::string&, std::int64_t)) {
    // A single `now` is used for the change and for the reply, so both see the same instant.
    auto name = ctx.args.text("name");
    if (!name) return std::move(name).take_error();
    auto shared = ctx.state.lock();
    const std::int64_t now = unix_now();
    if (auto changed = change(*shared, *name, now); !changed) return std::move(changed).take_error();
    (void)save_options(shared->options);  // the change holds even when the file cannot be written
    return characters_reply(*shared, now);
}

}  // namespace

// `focus_character` and `drop_character` differ only in the change function they pass in.
CommandReply focus_character(CommandContext& ctx) { return change_character(ctx, &velk::focus_character); }

CommandReply drop_character(CommandContext& ctx) { return change_character(ctx, &velk::drop_character); }

CommandReply test_alert(CommandContext& ctx) {
    // The option is read under a short lock. The sound plays even without an app, while the toast
    // and the event need one.
    const bool sound = ctx.state.lock()->options.sound;
    if (sound) play_alarm_sound();
    if (ctx.app) {
        (void)ctx.app->notify(kTestToastTitle, kTestToastBody);
        (void)emit_alert_event(*ctx.app, test_alert_event());
    }
    return OrderedJson(nullptr);
}

CommandReply get_autostart(CommandContext& ctx) { return OrderedJson(autostart_registered(ctx.app.get())); }

CommandReply set_autostart(CommandContext& ctx) {
    auto enabled = ctx.args.boolean("enabled");
    if (!enabled) return std::move(enabled).take_error();
    // Without the shell there is nothing to change, so the call fails before the settings are
    // touched.
    if (!ctx.app) return error("autostart service unavailable");

    // The shell is changed first, and the setting is recorded only after the shell succeeds.
    Status changed = *enabled ? ctx.app->autostart_enable() : ctx.app->autostart_disable();
    if (!changed) return std::move(changed).take_error();

    auto shared = ctx.state.lock();
    shared->options.autostart = *enabled;
    (void)save_options(shared->options);
    // The answer is what the shell reads back. When that read fails, the requested value is
    // answered instead.
    auto now_enabled = ctx.app->autostart_is_enabled();
    return OrderedJson(now_enabled ? *now_enabled : *enabled);
}

}  // namespace velk::commands
