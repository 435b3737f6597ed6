/*
 * Declares the command bodies the dispatcher calls. Each takes a CommandContext, reads its
 * arguments from ctx.args, reaches the shared state through ctx.state, and returns a CommandReply
 * that is either JSON or an error. The bodies live in several source files, one per group:
 * options, map, jump bridges, scanning, maps, updates and structures, and account.
 * insert_manual_structure takes the state and the time in milliseconds directly, so it can be
 * called without a command context.
 */
#pragma once
// The bodies of the commands in the dispatcher's table.

#include "dispatch.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::commands {

CommandReply get_options(CommandContext& ctx);
CommandReply set_options(CommandContext& ctx);
CommandReply usage_stats(CommandContext& ctx);

// route plans from the optional `from` text, or else from the followed position, and counts the
// server's jump bridges unless `bridges` is false.
CommandReply route(CommandContext& ctx);
CommandReply neighborhood(CommandContext& ctx);
CommandReply universe_map(CommandContext& ctx);
// set_position keeps the matched system's own name, not the typed text. A failed settings write is
// ignored, so the position still changes.
CommandReply set_position(CommandContext& ctx);
CommandReply suggest_systems(CommandContext& ctx);
// system_names refuses more than 500 ids in one call and skips ids the star index does not know.
// With no index loaded it gives an empty array.
CommandReply system_names(CommandContext& ctx);

// Each bridge command writes the file before it changes the list in memory.
CommandReply jump_bridges(CommandContext& ctx);
CommandReply set_jump_bridges(CommandContext& ctx);
CommandReply remove_jump_bridge(CommandContext& ctx);
CommandReply clear_jump_bridges(CommandContext& ctx);

CommandReply bootstrap(CommandContext& ctx);
CommandReply start(CommandContext& ctx);
CommandReply stop(CommandContext& ctx);
CommandReply snapshot(CommandContext& ctx);
CommandReply channels(CommandContext& ctx);
CommandReply clear_feed(CommandContext& ctx);
CommandReply switch_server(CommandContext& ctx);
// The page picks the character it follows, or forgets one: `name`.
CommandReply focus_character(CommandContext& ctx);
CommandReply drop_character(CommandContext& ctx);
CommandReply test_alert(CommandContext& ctx);
CommandReply get_autostart(CommandContext& ctx);
CommandReply set_autostart(CommandContext& ctx);

CommandReply sov_map(CommandContext& ctx);
CommandReply heat_map(CommandContext& ctx);
CommandReply heat_trends(CommandContext& ctx);

CommandReply check_update(CommandContext& ctx);
CommandReply install_update(CommandContext& ctx);
CommandReply manual_structures(CommandContext& ctx);
CommandReply add_manual_structure(CommandContext& ctx);
CommandReply remove_manual_structure(CommandContext& ctx);
CommandReply esi_structures(CommandContext& ctx);
CommandReply start_fuel_watch(CommandContext& ctx);
// The body of add_manual_structure with the clock given: appends the entry, saves and gives the
// whole list after the change.
Result<std::vector<ManualStructure>> insert_manual_structure(const Scanor& state, std::string_view name,
                                                             std::string_view system,
                                                             const std::optional<std::string>& note,
                                                             const std::optional<std::string>& fuel,
                                                             std::int64_t now_ms);
// Account and sign-on (esi_commands.cpp).
CommandReply esi_status(CommandContext& ctx);
CommandReply esi_save_client(CommandContext& ctx);
CommandReply esi_logout(CommandContext& ctx);
CommandReply esi_open_logoff(CommandContext& ctx);
CommandReply open_external(CommandContext& ctx);
CommandReply esi_auth_url(CommandContext& ctx);
CommandReply esi_auth_complete(CommandContext& ctx);
CommandReply esi_quick_url(CommandContext& ctx);
CommandReply esi_quick_complete(CommandContext& ctx);

}  // namespace velk::commands
