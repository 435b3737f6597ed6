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

}  // namespace velk::commands
