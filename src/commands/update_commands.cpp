// Looking for, downloading and installing a newer release through the updater.

#include "app_handle.hpp"
#include "commands/commands.hpp"
#include "paths.hpp"
#include "update/updater.hpp"

namespace velk::commands {
namespace {

// A fresh updater is built from the current settings on every call. A settings failure is returned
// as the call's error.
Result<platform::Updater> make_updater() {
    auto config = platform::updater_config_from_settings();
    if (!config) return std::move(config).take_error();
    return platform::Updater::build(std::move(*config));
}

}  // namespace

// `check` has three outcomes: a failure (logged and rejected), an empty offer (logged as up to
// date and answered with null), or a release.
CommandReply check_update(CommandContext&) {
    auto updater = make_updater();
    if (!updater) return std::move(updater).take_error();
    auto offer = updater->check();
    if (!offer) {
        append_update_log("检查失败：" + offer.error());
        return std::move(offer).take_error();
    }
    if (!*offer) {
        append_update_log("已是最新版本");
        return OrderedJson(nullptr);
    }
    const auto& release = **offer;
    append_update_log("发现新版本 " + release.current + " -> " + release.version);
    OrderedJson reply = OrderedJson::object();
    reply["current"] = release.current;
    reply["version"] = release.version;
    // The page gets `notes` as null when the release has none.
    reply["notes"] = release.notes ? OrderedJson(*release.notes) : OrderedJson(nullptr);
    return reply;
}

// This checks again instead of trusting an earlier `check_update`. An offer that has gone away
// since then rejects the call as already up to date.
CommandReply install_update(CommandContext& ctx) {
    auto updater = make_updater();
    if (!updater) return std::move(updater).take_error();
    auto offer = updater->check();
    if (!offer) return std::move(offer).take_error();
    if (!*offer) return error("已经是最新版本");
    const auto& release = **offer;
    append_update_log("开始安装 " + release.version);

    // The progress callback emits `update-progress` with each chunk and the total, or a null total
    // when it is unknown. Without an app the events are skipped and the download still goes on.
    auto package = updater->download(release, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        if (!ctx.app) return;
        OrderedJson event = OrderedJson::object();
        event["chunk"] = chunk;
        event["total"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
        ctx.app->emit("update-progress", event);
    });
    if (!package) return std::move(package).take_error();
    // Both the package and the module must be downloaded before `install_release` runs. A failure
    // in either stops the call before anything is installed.
    auto module = updater->download_module(release);
    if (!module) return std::move(module).take_error();
    if (auto installed = updater->install_release(*package, *module); !installed) return std::move(installed).take_error();
    append_update_log("安装完成，准备重启");
    // Only comes back when the new program could not be started.
    auto restarted = updater->restart();
    // Whatever `restart` reports becomes the call's rejection.
    return std::move(restarted).take_error();
}

}  // namespace velk::commands
