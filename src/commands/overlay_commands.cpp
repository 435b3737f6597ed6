// The map overlays: sovereignty, kill activity and its trends.

#include "commands/commands.hpp"
#include "services/heat.hpp"
#include "services/sov.hpp"

namespace velk::commands {

// A missing or null `force` counts as false, and a value that is not a boolean fails the call.
// Only the server is read under the lock, because the lock is a temporary that ends with its
// statement. `services::sov_map` therefore runs unlocked, on a worker, since the table marks this
// command Async.
CommandReply sov_map(CommandContext& ctx) {
    auto force = ctx.args.optional_boolean("force");
    if (!force) return std::move(force).take_error();
    const auto server = ctx.state.lock()->server;
    auto text = services::sov_map(server, force->value_or(false));
    if (!text) return std::move(text).take_error();
    return OrderedJson(std::move(*text));
}

// Same pattern as `sov_map`: a missing or null `force` means false, and only the server is read
// under the lock.
CommandReply heat_map(CommandContext& ctx) {
    auto force = ctx.args.optional_boolean("force");
    if (!force) return std::move(force).take_error();
    const auto server = ctx.state.lock()->server;
    auto text = services::heat_map(server, force->value_or(false));
    if (!text) return std::move(text).take_error();
    return OrderedJson(std::move(*text));
}

CommandReply heat_trends(CommandContext& ctx) {
    auto minutes = ctx.args.optional_i64("minutes");
    if (!minutes) return std::move(minutes).take_error();
    // `minutes` is passed on as an optional, so an absent value reaches `trend_window_secs`
    // unchanged.
    const std::int64_t window = services::trend_window_secs(*minutes);

    // The lock is held throughout, the file read included, so the rows match the map they name.
    auto shared = ctx.state.lock();
    OrderedJson reply = OrderedJson::array();
    const auto path = services::heat_history_path(shared->server);
    // A missing history path or an unreadable file answers an empty array, not an error.
    if (!path) return reply;
    const auto text = services::read_whole_file(*path);
    if (!text) return reply;
    const eve_sde::StarIndex* index = shared->star_index.get();
    // The label callback uses the star index read under the lock still held, so a server switch
    // cannot swap the index mid-loop.
    for (const auto& row : services::heat_trends_from(*text, window, [&](std::uint32_t id) {
             return eve_sde::system_label(index, id);
         })) {
        OrderedJson item = OrderedJson::object();
        item["id"] = row.id;
        item["name"] = row.name;
        item["now"] = row.now;
        item["before"] = row.before;
        item["delta"] = row.delta;
        reply.push_back(std::move(item));
    }
    return reply;
}

}  // namespace velk::commands
