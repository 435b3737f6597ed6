// get_options, set_options and usage_stats.

#include "commands/commands.hpp"

#include "clock.hpp"

namespace velk::commands {

CommandReply get_options(CommandContext& ctx) {
    Options copy = ctx.state.lock()->options;
    return options_for_page(copy);
}

// The page sends back the whole record it was given (secrets blanked, host-owned keys possibly
// stale), so only the keys it edits are taken; the rest keeps what the host holds now.
CommandReply set_options(CommandContext& ctx) {
    auto edited = ctx.args.options("options");
    if (!edited) return std::move(edited).take_error();

    auto shared = ctx.state.lock();
    Options merged = merge_page_edits(shared->options, *edited);
    // Saved under the lock, so no older record can reach the file after this one.
    if (auto saved = save_options(merged); !saved) return std::move(saved).take_error();
    shared->options = std::move(merged);
    return OrderedJson(nullptr);
}

CommandReply usage_stats(CommandContext& ctx) {
    std::uint32_t active_days = 0;
    std::uint64_t total_intel = 0, total_alerts = 0;
    std::int64_t first_run = 0;
    {
        auto shared = ctx.state.lock();
        active_days = shared->options.activeDays;
        total_intel = shared->options.totalIntel;
        total_alerts = shared->options.totalAlerts;
        first_run = shared->options.firstRun;
    }
    OrderedJson out;
    out["activeDays"] = active_days;
    out["totalIntel"] = total_intel;
    out["totalAlerts"] = total_alerts;
    out["firstRun"] = first_run > 0 ? first_run : unix_now();
    return out;
}

}  // namespace velk::commands
