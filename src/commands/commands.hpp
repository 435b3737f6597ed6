#pragma once
// The bodies of the commands in the dispatcher's table.

#include "dispatch.hpp"

namespace velk::commands {

CommandReply get_options(CommandContext& ctx);
CommandReply set_options(CommandContext& ctx);

CommandReply route(CommandContext& ctx);
CommandReply neighborhood(CommandContext& ctx);
CommandReply universe_map(CommandContext& ctx);
CommandReply set_position(CommandContext& ctx);

CommandReply bootstrap(CommandContext& ctx);
CommandReply start(CommandContext& ctx);
CommandReply stop(CommandContext& ctx);
CommandReply snapshot(CommandContext& ctx);
CommandReply channels(CommandContext& ctx);
CommandReply clear_feed(CommandContext& ctx);
CommandReply switch_server(CommandContext& ctx);
CommandReply test_alert(CommandContext& ctx);
CommandReply get_autostart(CommandContext& ctx);
CommandReply set_autostart(CommandContext& ctx);

CommandReply check_update(CommandContext& ctx);
CommandReply install_update(CommandContext& ctx);

}  // namespace velk::commands
